/*
 * Cleans the pictures that follow a JPEG's primary image while keeping what applies their gain
 * map, and reduces the primary's XMP to match. Planning an appended picture walks its header and
 * collects the bytes the copy writes before the SOS; the image data stays in the source and is
 * described by offsets. The primary's XMP needs the output sizes of the kept pictures, so those
 * have to be planned first. The parameter listing runs the full plan and reads properties from the
 * packets that plan kept.
 */
#include "formats/jpeg/gain_map_jpeg.h"

#include <algorithm>
#include <charconv>

#include "base/format_error.h"
#include "formats/common/xmp/xmp_filter.h"
#include "formats/common/xmp/xmp_tree.h"
#include "formats/jpeg/all_metadata_strip.h"
#include "formats/jpeg/markers.h"
#include "formats/jpeg/multi_picture.h"

namespace pixelvane {

namespace {

using namespace jpeg_marker;

constexpr std::string_view start_of_image("\xFF\xD8", 2);
// The explicit length keeps the two zero bytes; built from the bare literal, the view would end at
// the first zero.
constexpr std::string_view exif_signature("Exif\0\0", 6);
constexpr std::string_view apple_maker_note_signature("Apple iOS\0", 10);
constexpr std::string_view primary_semantic = "Primary";
constexpr std::string_view motion_photo_words[] = {"MotionPhoto", "MicroVideo"};
constexpr std::string_view camera_namespace = "http://ns.google.com/photos/1.0/camera/";
constexpr std::string_view list_separator = ", ";
constexpr std::size_t length_field_size = 2;
// The 16-bit length field counts its own two bytes, which leaves 65533 for the payload.
constexpr std::size_t max_payload = 0xFFFF - 2;

bool holds_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

// The length is written high byte first and includes the length field: a payload of 300 bytes
// gives 302, stored as 01 2E. A larger payload than the field can express throws rather than being
// cut.
std::string segment_bytes(std::uint8_t marker, std::string_view payload) {
    if (payload.size() > max_payload) fail_format("a kept segment does not fit in one segment");
    const std::size_t length = payload.size() + length_field_size;
    return std::string{char(fill), char(marker), char(length >> 8), char(length & 0xFF)} + std::string(payload);
}

const std::vector<std::string>& gain_map_namespaces() {
    static const std::vector<std::string> uris{std::string(gain_map_namespace), std::string(apple_gain_map_namespace),
                                               std::string(apple_pixel_data_namespace)};
    return uris;
}

// Looks at direct children and takes the first match; an absent child and an empty one both give
// an empty string.
std::string child_text(const XmlElement& element, std::string_view ns, std::string_view local) {
    for (const XmlElement& child : element.children)
        if (child.name->is(ns, local)) return child.text;
    return {};
}

// Item:Semantic and Item:Length of one Container:Item, as attribute or
// element.
struct DirectoryItem {
    std::string semantic;
    // Unset means the item states no length at all, which differs from an empty one: unset items
    // are passed over when the new lengths are listed.
    std::optional<std::string> length;
};

// Walks depth first, so items come out in document order, which the pairing of lengths with kept
// sizes relies on. An item is not searched for further items inside it.
void collect_items(const XmlElement& element, std::vector<DirectoryItem>& items) {
    if (element.name->is(container_namespace, "Item")) {
        DirectoryItem item;
        if (const XmlAttribute* a = element.attribute(container_item_namespace, "Semantic"))
            item.semantic = a->value;
        else
            item.semantic = child_text(element, container_item_namespace, "Semantic");
        if (const XmlAttribute* a = element.attribute(container_item_namespace, "Length")) item.length = a->value;
        // A Length child without children of its own takes precedence over the attribute, since it
        // is assigned afterwards.
        for (const XmlElement& child : element.children)
            if (child.name->is(container_item_namespace, "Length") && child.children.empty()) item.length = child.text;
        items.push_back(std::move(item));
        return;
    }
    for (const XmlElement& child : element.children) collect_items(child, items);
}

// Reads leading digits and ignores what follows, so "12abc" gives 12. Text that does not start
// with a number, or a value that overflows, leaves v at 0.
std::int64_t number_or_zero(std::string_view text) {
    std::int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// A property's value: its text, or the items of its list joined.
std::string property_value(const XmlElement& property) {
    // Items sit two levels down, inside the list element: a list holding 1.0 and 2.0 becomes "1.0,
    // 2.0".
    if (property.children.empty()) return property.text;
    std::string out;
    for (const XmlElement& list : property.children)
        for (const XmlElement& item : list.children) {
            if (!out.empty()) out += list_separator;
            out += item.text;
        }
    return out;
}

bool is_gain_map_property(const XmlName& name) {
    const std::vector<std::string>& uris = gain_map_namespaces();
    return std::find(uris.begin(), uris.end(), name.ns) != uris.end();
}

// The packet's gain-map properties as name and value.
void add_properties(std::string_view packet, std::vector<std::pair<std::string, std::string>>& out) {
    const XmlElement root = parse_xmp_tree(packet);
    for (const XmlElement* node : rdf_nodes(root)) {
        for (const XmlAttribute& a : node->attributes)
            if (is_property_attribute(*a.name) && is_gain_map_property(*a.name))
                out.emplace_back(a.name->qualified(), a.value);
        for (const XmlElement& property : node->children)
            if (is_gain_map_property(*property.name))
                out.emplace_back(property.name->qualified(), property_value(property));
    }
}

}  // namespace

bool is_iso_gain_map_segment(std::uint8_t marker, std::string_view payload) {
    return marker == app2 && payload.starts_with(iso_gain_map_signature);
}

// Apple's pixel data namespace alone does not make a packet a gain map's, although its properties
// are kept once one of these two namespaces is found.
bool is_gain_map_xmp(std::uint8_t marker, std::string_view payload) {
    return marker == app1 && payload.starts_with(xmp_app1_signature) &&
           holds_any(payload, {gain_map_namespace, apple_gain_map_namespace});
}

// The window begins at this picture's SOI, so the walk and the end search work with offsets
// relative to start. The header grows in segment order, beginning with the SOI that the walk does
// not hand over as a segment.
AppendedPicture plan_appended_picture(ByteSource& src, std::int64_t start) {
    AppendedPicture picture{.start = start, .header = std::string(start_of_image)};
    SourceWindow window(src, start, src.size() - start);
    SegmentClassifier classifier;
    const std::int64_t sos = walk_header(window, [&](const HeaderSegment& s) {
        const std::string_view p = s.payload();
        const SegmentVerdict v = classifier.classify(s);
        // The gain-map tests come before the verdict is applied, because these segments are kept
        // even where the classifier would drop them.
        if (is_iso_gain_map_segment(s.marker, p)) {
            picture.gain_map = true;
            picture.header += s.bytes;
            return;
        }
        if (is_gain_map_xmp(s.marker, p)) {
            picture.gain_map = true;
            const std::string packet = xmp_with_only(p.substr(xmp_app1_signature.size()), gain_map_namespaces());
            if (!packet.empty()) {
                const std::string kept = xmp_segment(packet);
                // A packet that was already reduced comes back byte for byte the same and counts
                // as no loss; otherwise an already stripped picture would be reported as having
                // metadata to remove.
                if (kept != s.bytes) picture.removed |= v.kinds;
                picture.header += kept;
                picture.xmp = packet;
            }
            return;
        }
        picture.removed |= v.kinds;
        if (!v.keep) return;
        picture.header += v.jfif ? jfif_without_thumbnail(s) : std::string(s.bytes);
    });
    // Back to source offsets: a picture starting at 5000 with its SOS 600 bytes in has sos 5600.
    picture.sos = start + sos;
    const ImageEnd end = find_image_end(window, sos);
    picture.image_end = {start + end.end, end.eoi};
    return picture;
}

std::string xmp_segment(std::string_view packet) {
    return segment_bytes(app1, std::string(xmp_app1_signature) + std::string(packet));
}

// Works in two passes: the packet is first cut down to the three namespaces, then the directory of
// the reduced packet is read to list the new lengths. Both the list and the rewrite refer to the
// reduced text, so their items correspond.
std::string primary_gain_map_xmp(std::string_view packet, const std::vector<std::int64_t>& kept_sizes) {
    const std::vector<std::string> uris{std::string(gain_map_namespace), std::string(container_namespace),
                                        std::string(container_item_namespace)};
    std::string reduced = xmp_with_only(packet, uris);
    // A container directory without the gain-map namespace is not worth keeping, so the result is
    // empty then too.
    if (reduced.empty() || reduced.find(gain_map_namespace) == std::string::npos) return {};
    std::vector<DirectoryItem> items;
    const XmlElement root = parse_xmp_tree(reduced);
    for (const XmlElement* node : rdf_nodes(root))
        for (const XmlElement& property : node->children)
            if (property.name->is(container_namespace, "Directory")) collect_items(property, items);
    std::vector<std::int64_t> lengths;
    std::size_t next = 0;
    // The list gets one entry per item that states a length. With items Primary "0", GainMap "100"
    // and kept_sizes {2048}, it becomes {0, 2048}. An item without a length is skipped and uses up
    // no kept size, so later items pair with the next unused one.
    for (const DirectoryItem& item : items) {
        if (!item.length) continue;
        if (item.semantic == primary_semantic)
            lengths.push_back(number_or_zero(*item.length));
        else
            lengths.push_back(next < kept_sizes.size() ? kept_sizes[next++] : 0);
    }
    return lengths.empty() ? reduced : xmp_with_item_lengths(reduced, lengths);
}

// Requires a namespace as well as a word, so a packet that merely mentions one of the words in
// other text does not match.
bool names_motion_photo(std::string_view packet) {
    if (packet.find(camera_namespace) == packet.npos && packet.find(container_namespace) == packet.npos) return false;
    return std::any_of(std::begin(motion_photo_words), std::end(motion_photo_words),
                       [&](std::string_view w) { return packet.find(w) != packet.npos; });
}

bool holds_apple_maker_note(std::string_view payload) {
    return payload.starts_with(exif_signature) && payload.find(apple_maker_note_signature) != payload.npos;
}

std::vector<std::pair<std::string, std::string>> gain_map_parameters(ByteSource& src) {
    const FullStripPlan plan = plan_full_strip(src);
    std::vector<std::pair<std::string, std::string>> out;
    // Gain-map XMP in the primary alone is not enough: without a kept gain-map picture the list
    // stays empty.
    if (std::none_of(plan.pictures.begin(), plan.pictures.end(), [](const AppendedPicture& p) { return p.gain_map; }))
        return out;
    if (!plan.primary_xmp.empty()) add_properties(plan.primary_xmp, out);
    for (const AppendedPicture& picture : plan.pictures) {
        if (!picture.gain_map) continue;
        if (!picture.xmp.empty()) add_properties(picture.xmp, out);
        SourceWindow window(src, picture.start, src.size() - picture.start);
        // The plan holds ISO segments merely as part of the header bytes, so the picture's header
        // is walked again in the source to find their sizes. They follow the same picture's XMP
        // properties in the list.
        walk_header(window, [&](const HeaderSegment& s) {
            if (is_iso_gain_map_segment(s.marker, s.payload()))
                out.emplace_back("ISO 21496-1 gain map metadata", std::to_string(s.payload().size()) + " bytes");
        });
    }
    return out;
}

}  // namespace pixelvane
