#include "formats/heif/heif_meta.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

#include "base/format_error.h"

namespace pixelvane::heif {

namespace {

// The items that are metadata, by item type and (for MIME content) content
// type; an empty content type matches any. Entries of iinf versions 0 and 1
// have no item type (0 here) and are MIME content. First match first.
struct MetadataItemRow {
    FourCC type;
    std::string_view content_type;
    ItemKind kind;
};
// clang-format off
constexpr MetadataItemRow metadata_item_rows[] = {
    {.type = item::exif, .content_type = "",                    .kind = ItemKind::exif},
    {.type = item::mime, .content_type = "application/rdf+xml", .kind = ItemKind::xmp},
    {.type = item::mime, .content_type = "",                    .kind = ItemKind::other_metadata},
    {.type = item::uri,  .content_type = "",                    .kind = ItemKind::other_metadata},
    {.type = 0,          .content_type = "application/rdf+xml", .kind = ItemKind::xmp},
    {.type = 0,          .content_type = "",                    .kind = ItemKind::other_metadata},
};
// clang-format on
static_assert(std::size(metadata_item_rows) == 6);

// A content type without its parameters, blanks and case ("Application/RDF+XML;
// charset=utf-8" is "application/rdf+xml").
std::string media_type(std::string_view content_type) {
    content_type = content_type.substr(0, content_type.find(';'));
    std::string out;
    for (const char c : content_type)
        if (c != ' ' && c != '\t') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

ItemKind classify(FourCC type, std::string_view content_type) {
    const std::string media = media_type(content_type);
    for (const MetadataItemRow& row : metadata_item_rows)
        if (row.type == type && (row.content_type.empty() || row.content_type == media)) return row.kind;
    return ItemKind::kept;
}

// Widths allowed for the offset, length, base offset and index fields of iloc.
bool valid_iloc_width(unsigned width) { return width == 0 || width == 4 || width == 8; }

// The most extents one iloc box may declare, over all its items. An extent
// whose fields are all of width 0 takes no bytes, so the box's size alone
// does not bound them.
constexpr std::uint64_t max_iloc_extents = std::uint64_t(1) << 16;

// The bytes one extent takes in an iloc box of format f.
unsigned extent_width(const IlocFormat& f) {
    return (f.version >= 1 ? f.index_size : 0) + f.offset_size + f.length_size;
}

// Refuses an extent count that the rest of the box cannot hold (an extent
// of width 0 counts as 1 byte) or that takes the box past max_iloc_extents.
void check_extent_count(const ItemLocation& loc, std::uint64_t count, std::size_t left, unsigned width,
                        std::uint64_t& declared) {
    if (count > left / std::max(1u, width))
        fail_structure("item " + std::to_string(loc.item_id) +
                       " declares more extents than its item location box holds");
    declared += count;
    if (declared > max_iloc_extents)
        fail_structure("an item location box of more than " + std::to_string(max_iloc_extents) + " extents");
}

// pitm: item id, 16 bits in version 0, 32 bits after.
std::uint32_t read_primary(std::string_view payload) {
    BoxReader r(payload, box::pitm);
    const auto h = r.full_header();
    return h.version == 0 ? r.u16() : r.u32();
}

// infe, versions 0 and 1: item id (2), protection index (2), item name,
// content type, content encoding (strings). Versions 2 and 3: item id (2 or
// 4), protection index (2), item type (4), item name, then for 'mime' the
// content type and encoding, for 'uri ' the URI type.
ItemInfo read_item_info(std::string_view bytes, const BoxHeader& b) {
    BoxReader r(box_payload(bytes, b), box::infe);
    const auto h = r.full_header();
    if (h.version > 3) fail_structure("an item info entry of version " + std::to_string(h.version));
    ItemInfo info;
    info.box = b;
    info.id = h.version == 3 ? r.u32() : r.u16();
    r.u16();  // protection index
    if (h.version >= 2) {
        info.type = r.u32();
        r.c_string();  // item name
        if (info.type == item::mime) info.content_type = std::string(r.c_string());
    } else {
        r.c_string();  // item name
        info.content_type = std::string(r.c_string());
    }
    info.kind = classify(info.type, info.content_type);
    return info;
}

// iinf: entry count (2 in version 0, 4 after), then the infe boxes.
void read_item_infos(MetaBox& m, const BoxHeader& b) {
    BoxReader r(box_payload(m.bytes, b), box::iinf);
    const auto h = r.full_header();
    m.iinf_version = h.version;
    m.iinf_flags = h.flags;
    const std::uint32_t count = h.version == 0 ? r.u16() : r.u32();
    const std::int64_t entries_at = b.payload() + std::int64_t(r.position());
    std::uint32_t found = 0;
    for (const BoxHeader& e : walk_boxes(m.bytes, entries_at, b.end(), "iinf")) {
        if (e.type != box::infe) continue;
        m.items.push_back(read_item_info(m.bytes, e));
        ++found;
    }
    if (found < count) fail_structure("the item info box lists more entries than it holds");
}

// iloc: offset size and length size (4 bits each), base offset size and (in
// versions 1 and 2) index size (4 bits each), item count (2, or 4 in version
// 2), then per item: id (2, or 4 in version 2), construction method (the low
// 4 bits of 2 bytes, versions 1 and 2 only), data reference index (2), base
// offset, extent count (2), and per extent: index (versions 1 and 2 with an
// index size), offset, length.
void read_item_locations(MetaBox& m, const BoxHeader& b) {
    BoxReader r(box_payload(m.bytes, b), box::iloc);
    const auto h = r.full_header();
    if (h.version > 2) fail_structure("an item location box of version " + std::to_string(h.version));
    IlocFormat& f = m.iloc;
    f.version = h.version;
    f.flags = h.flags;
    const std::uint8_t sizes = r.u8();
    const std::uint8_t more_sizes = r.u8();
    f.offset_size = sizes >> 4;
    f.length_size = sizes & 0x0F;
    f.base_offset_size = more_sizes >> 4;
    f.index_size = f.version >= 1 ? more_sizes & 0x0F : 0;
    if (!valid_iloc_width(f.offset_size) || !valid_iloc_width(f.length_size) || !valid_iloc_width(f.base_offset_size) ||
        !valid_iloc_width(f.index_size))
        fail_structure("an item location box with a field width other than 0, 4 or 8");
    const std::uint32_t count = f.version < 2 ? r.u16() : r.u32();
    std::uint64_t declared = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        ItemLocation loc;
        loc.item_id = f.version < 2 ? r.u16() : r.u32();
        if (f.version >= 1) {
            const unsigned method = r.u16() & 0x0F;
            if (method == unsigned(Construction::item_offset))
                fail_structure("item " + std::to_string(loc.item_id) +
                               " is built from another item's bytes, which is not supported");
            if (method > unsigned(Construction::item_offset))
                fail_structure("item " + std::to_string(loc.item_id) + " has an unknown construction method");
            loc.construction = Construction(method);
        }
        loc.data_reference_index = r.u16();
        loc.base_offset = r.field(f.base_offset_size);
        const std::uint16_t extents = r.u16();
        check_extent_count(loc, extents, r.left(), extent_width(f), declared);
        for (std::uint16_t e = 0; e < extents; ++e) {
            Extent x;
            if (f.version >= 1 && f.index_size > 0) x.index = r.field(f.index_size);
            x.offset = r.field(f.offset_size);
            x.length = r.field(f.length_size);
            loc.extents.push_back(x);
        }
        m.locations.push_back(std::move(loc));
    }
}

// iref: item ids of 2 bytes (version 0) or 4 (version 1). Each child box is
// named after its reference type and holds: from id, count (2), to ids.
void read_item_references(MetaBox& m, const BoxHeader& b) {
    BoxReader head(box_payload(m.bytes, b), box::iref);
    const auto h = head.full_header();
    if (h.version > 1) fail_structure("an item reference box of version " + std::to_string(h.version));
    m.iref_version = h.version;
    m.iref_flags = h.flags;
    for (const BoxHeader& c : walk_boxes(m.bytes, b.payload() + 4, b.end(), "iref")) {
        BoxReader r(box_payload(m.bytes, c), c.type);
        ItemReference ref;
        ref.type = c.type;
        ref.from = h.version == 0 ? r.u16() : r.u32();
        const std::uint16_t count = r.u16();
        for (std::uint16_t i = 0; i < count; ++i) ref.to.push_back(h.version == 0 ? r.u16() : r.u32());
        m.references.push_back(std::move(ref));
    }
}

// ipma: entry count (4), then per item: id (2 in version 0, 4 after),
// association count (1), associations of 1 byte, or 2 when flag 1 is set.
AssociationTable read_associations(std::string_view payload) {
    constexpr std::uint32_t wide_indices = 1;
    BoxReader r(payload, box::ipma);
    const auto h = r.full_header();
    AssociationTable t{h.version, h.flags, {}};
    const std::uint32_t count = r.u32();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t start = r.position();
        ItemAssociations a;
        a.item_id = h.version < 1 ? r.u16() : r.u32();
        const std::uint8_t n = r.u8();
        r.take(std::size_t(n) * ((h.flags & wide_indices) ? 2 : 1));
        a.bytes = std::string(payload.substr(start, r.position() - start));
        t.entries.push_back(std::move(a));
    }
    return t;
}

void read_properties(MetaBox& m, const BoxHeader& b) {
    for (const BoxHeader& c : walk_boxes(m.bytes, b.payload(), b.end(), "iprp")) {
        if (c.type == box::ipco) {
            if (m.ipco) fail_structure("two item property boxes");
            m.ipco = c;
        } else if (c.type == box::ipma) {
            m.associations.push_back(read_associations(box_payload(m.bytes, c)));
        }
    }
}

// grpl: entity groups, each a FullBox: group id (4), entity count (4),
// entity ids (4 each), then what the group type adds.
void read_groups(MetaBox& m, const BoxHeader& b) {
    for (const BoxHeader& c : walk_boxes(m.bytes, b.payload(), b.end(), "grpl")) {
        BoxReader r(box_payload(m.bytes, c), c.type);
        r.full_header();
        r.u32();  // group id
        const std::uint32_t count = r.u32();
        for (std::uint32_t i = 0; i < count; ++i) m.group_entities.push_back(r.u32());
    }
}

}  // namespace

// dref: entry count (4), then entries, each a FullBox whose flag 1 says the
// data is in this same file.
void check_data_references(std::string_view bytes, const BoxHeader& dinf) {
    constexpr std::uint32_t same_file = 1;
    for (const BoxHeader& d : walk_boxes(bytes, dinf.payload(), dinf.end(), "dinf")) {
        if (d.type != box::dref) continue;
        const std::int64_t entries_at = d.payload() + 8;
        if (entries_at > d.end()) fail_structure("the 'dref' box is cut short");
        for (const BoxHeader& e : walk_boxes(bytes, entries_at, d.end(), "dref")) {
            BoxReader r(box_payload(bytes, e), e.type);
            if (!(r.full_header().flags & same_file)) fail_structure("data in another file is named");
        }
    }
}

const char* item_kind_name(ItemKind kind) {
    switch (kind) {
        case ItemKind::exif:
            return "Exif";
        case ItemKind::xmp:
            return "XMP";
        case ItemKind::other_metadata:
            return "other metadata items";
        case ItemKind::kept:
            break;
    }
    return nullptr;
}

bool is_item_meta(std::string_view payload) {
    // A QuickTime meta box starts with the size and type of its handler box.
    return payload.size() >= 8 && payload.substr(4, 4) != "hdlr";
}

MetaBox parse_meta(std::string bytes, std::int64_t file_offset) {
    MetaBox m;
    m.bytes = std::move(bytes);
    m.file_offset = file_offset;
    const std::vector<BoxHeader> self = walk_boxes(m.bytes, 0, std::int64_t(m.bytes.size()), {});
    if (self.size() != 1 || self[0].type != box::meta) fail_structure("the meta box cannot be read");
    BoxReader r(box_payload(m.bytes, self[0]), box::meta);
    const auto h = r.full_header();
    m.version = h.version;
    m.flags = h.flags;
    m.children = walk_boxes(m.bytes, self[0].payload() + 4, self[0].end(), "meta");
    std::set<FourCC> seen;
    for (const BoxHeader& c : m.children) {
        const bool single = c.type == box::pitm || c.type == box::iinf || c.type == box::iloc || c.type == box::iref ||
                            c.type == box::iprp || c.type == box::idat;
        if (single && !seen.insert(c.type).second) fail_structure("two '" + fourcc_text(c.type) + "' boxes in meta");
        if (c.type == box::pitm) {
            m.primary = read_primary(box_payload(m.bytes, c));
        } else if (c.type == box::iinf) {
            read_item_infos(m, c);
        } else if (c.type == box::iloc) {
            m.has_iloc = true;
            read_item_locations(m, c);
        } else if (c.type == box::iref) {
            m.has_iref = true;
            read_item_references(m, c);
        } else if (c.type == box::iprp) {
            read_properties(m, c);
        } else if (c.type == box::idat) {
            m.idat = c;
        } else if (c.type == box::grpl) {
            read_groups(m, c);
        } else if (c.type == box::dinf) {
            check_data_references(m.bytes, c);
        }
    }
    std::set<std::uint32_t> ids;
    for (const ItemInfo& i : m.items)
        if (!ids.insert(i.id).second) fail_structure("item " + std::to_string(i.id) + " is described twice");
    ids.clear();
    for (const ItemLocation& l : m.locations)
        if (!ids.insert(l.item_id).second) fail_structure("item " + std::to_string(l.item_id) + " is located twice");
    return m;
}

const ItemInfo* MetaBox::find_item(std::uint32_t id) const {
    const auto it = std::find_if(items.begin(), items.end(), [id](const ItemInfo& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
}

const ItemLocation* MetaBox::find_location(std::uint32_t id) const {
    const auto it =
        std::find_if(locations.begin(), locations.end(), [id](const ItemLocation& l) { return l.item_id == id; });
    return it == locations.end() ? nullptr : &*it;
}

std::string_view MetaBox::idat_payload() const { return idat ? box_payload(bytes, *idat) : std::string_view(); }

std::string_view MetaBox::properties() const { return ipco ? box_payload(bytes, *ipco) : std::string_view(); }

std::string MetaBox::associations_of(std::uint32_t id) const {
    std::string out;
    for (const AssociationTable& t : associations)
        for (const ItemAssociations& a : t.entries)
            if (a.item_id == id) out += a.bytes;
    return out;
}

ByteRange resolve_extent(const MetaBox& meta, const ItemLocation& loc, const Extent& extent, std::int64_t file_size) {
    const std::int64_t space =
        loc.construction == Construction::idat_offset ? std::int64_t(meta.idat_payload().size()) : file_size;
    const std::string where = loc.construction == Construction::idat_offset ? "the idat box" : "the file";
    const std::uint64_t start = loc.base_offset + extent.offset;
    if (start < loc.base_offset || start > std::uint64_t(space))
        fail_structure("item " + std::to_string(loc.item_id) + " starts outside " + where);
    const std::uint64_t length = extent.length == 0 ? std::uint64_t(space) - start : extent.length;
    if (length > std::uint64_t(space) - start)
        fail_structure("item " + std::to_string(loc.item_id) + " runs past the end of " + where);
    return {std::int64_t(start), std::int64_t(start + length)};
}

std::vector<ByteRange> item_file_ranges(const MetaBox& meta, const ItemLocation& loc, std::int64_t file_size) {
    const std::int64_t shift =
        loc.construction == Construction::idat_offset && meta.idat ? meta.file_offset + meta.idat->payload() : 0;
    std::vector<ByteRange> out;
    for (const Extent& e : loc.extents) {
        const ByteRange r = resolve_extent(meta, loc, e, file_size);
        out.push_back({r.from + shift, r.to + shift});
    }
    return out;
}

}  // namespace pixelvane::heif
