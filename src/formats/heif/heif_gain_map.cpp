#include "formats/heif/heif_gain_map.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/format_error.h"
#include "formats/common/xmp/xmp_filter.h"
#include "formats/common/xmp/xmp_tree.h"
#include "formats/heif/heif_file.h"

namespace pixelvane::heif {

namespace {

inline constexpr FourCC auxiliary_type_property = fourcc("auxC");

// clang-format off
constexpr std::string_view gain_map_urns[] = {
    "urn:com:apple:photo:2020:aux:hdrgainmap",
    "urn:com:photo:aux:hdrgainmap",
};
constexpr std::string_view gain_map_parameter_namespaces[] = {
    gain_map_namespace,
    "http://ns.apple.com/HDRGainMap/1.0/",
    "http://ns.apple.com/pixeldatainfo/1.0/",
};
// clang-format on

// auxC: version and flags (4), then the auxiliary type as a C string.
constexpr std::size_t full_box_fields = 4;
// An ipma entry: item id (2 in version 0, 4 after), association count (1),
// then associations of 1 byte (flag 1 clear) or 2; the low 7 or 15 bits are
// a 1-based index into ipco.
constexpr std::size_t association_count_size = 1;
constexpr unsigned wide_associations_flag = 1;
constexpr unsigned narrow_index_mask = 0x7F;
constexpr unsigned wide_index_mask = 0x7FFF;

bool is_gain_map_urn(std::string_view payload) {
    if (payload.size() < full_box_fields) return false;
    std::string_view urn = payload.substr(full_box_fields);
    urn = urn.substr(0, urn.find('\0'));
    return std::find(std::begin(gain_map_urns), std::end(gain_map_urns), urn) != std::end(gain_map_urns);
}

// The 1-based indexes of ipco's auxC boxes that name a gain map.
std::set<unsigned> gain_map_properties(const MetaBox& meta) {
    std::set<unsigned> out;
    if (!meta.ipco) return out;
    const std::vector<BoxHeader> boxes = walk_boxes(meta.bytes, meta.ipco->payload(), meta.ipco->end(), "ipco");
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].type == auxiliary_type_property && is_gain_map_urn(box_payload(meta.bytes, boxes[i])))
            out.insert(unsigned(i + 1));
    return out;
}

std::set<std::uint32_t> gain_map_images(const MetaBox& meta) {
    std::set<std::uint32_t> out;
    const std::set<unsigned> properties = gain_map_properties(meta);
    if (properties.empty()) return out;
    for (const AssociationTable& table : meta.associations) {
        const std::size_t id_size = table.version < 1 ? 2 : 4;
        const bool wide = table.flags & wide_associations_flag;
        for (const ItemAssociations& entry : table.entries) {
            const std::string_view b = entry.bytes;
            for (std::size_t at = id_size + association_count_size; at + (wide ? 2 : 1) <= b.size();
                 at += wide ? 2 : 1) {
                const unsigned index =
                    wide ? (unsigned(std::uint8_t(b[at])) << 8 | std::uint8_t(b[at + 1])) & wide_index_mask
                         : std::uint8_t(b[at]) & narrow_index_mask;
                if (properties.contains(index)) out.insert(entry.item_id);
            }
        }
    }
    return out;
}

bool is_parameter(const XmlName& name) {
    return std::find(std::begin(gain_map_parameter_namespaces), std::end(gain_map_parameter_namespaces), name.ns) !=
           std::end(gain_map_parameter_namespaces);
}

// True when the packet's properties are all gain-map parameters, and there
// is one at least.
bool holds_only_parameters(std::string_view packet) {
    try {
        const XmlElement root = parse_xmp_tree(packet);
        bool any = false;
        for (const XmlElement* node : rdf_nodes(root)) {
            for (const XmlAttribute& a : node->attributes) {
                if (!is_property_attribute(*a.name)) continue;
                if (!is_parameter(*a.name)) return false;
                any = true;
            }
            for (const XmlElement& property : node->children) {
                if (!is_parameter(*property.name)) return false;
                any = true;
            }
        }
        return any;
    } catch (const format_error&) {
        // A packet that does not parse is not kept.
        return false;
    }
}

}  // namespace

std::set<std::uint32_t> gain_map_xmp_items(ByteSource& src, const MetaBox& meta) {
    std::set<std::uint32_t> out;
    const std::set<std::uint32_t> images = gain_map_images(meta);
    if (images.empty()) return out;
    for (const ItemInfo& item : meta.items) {
        if (item.kind != ItemKind::xmp) continue;
        const bool describes_gain_map =
            std::any_of(meta.references.begin(), meta.references.end(), [&](const ItemReference& r) {
                return r.type == ref::cdsc && r.from == item.id &&
                       std::any_of(r.to.begin(), r.to.end(), [&](std::uint32_t to) { return images.contains(to); });
            });
        if (!describes_gain_map) continue;
        const ItemLocation* loc = meta.find_location(item.id);
        if (!loc) continue;
        try {
            if (holds_only_parameters(read_item(src, meta, *loc))) out.insert(item.id);
        } catch (const format_error&) {
            // An item whose bytes cannot be found goes with the metadata.
        }
    }
    return out;
}

}  // namespace pixelvane::heif
