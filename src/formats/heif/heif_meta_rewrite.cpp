/*
 * Builds the meta box of a cleaned copy: the source's items without the dropped ones and, if
 * given, one new Exif item. The constructor does the checks on references and groups, sorts the
 * items' byte ranges into dropped and kept, fixes the layout of the new idat payload and picks the
 * Exif item's id. render then walks the source's children in order, rebuilding the tables that
 * name items and copying the rest as they are. Offsets in the location table are translated
 * through the caller's file layout or through that idat layout. The location field widths and
 * version are state shared between render calls.
 */
#include "formats/heif/heif_meta_rewrite.h"

#include <algorithm>

#include "base/format_error.h"

namespace pixelvane::heif {

namespace {

constexpr std::uint32_t max_u16 = 0xFFFF;
// Flag bit of an infe box marking an item that is not meant to be displayed; the new Exif item
// carries it.
constexpr std::uint32_t hidden_item = 1;
constexpr unsigned narrow_field = 4;
constexpr unsigned wide_field = 8;
// iloc versions: 0 has no construction method, 2 has 32-bit item ids.
constexpr std::uint8_t iloc_with_method = 1;
constexpr std::uint8_t iloc_with_wide_ids = 2;

// The narrowest of 0, 4 and 8 bytes at least as wide as width that holds v.
unsigned widened(unsigned width, std::uint64_t v) {
    // With width 0, a value of 300 gives 4; with width 4, a value of 0x100000000 gives 8. A width
    // never shrinks, even where a smaller one would do.
    if (fits_field(v, width)) return width;
    return fits_field(v, narrow_field) ? narrow_field : wide_field;
}

// An extent of the copy: where it starts in its space and its length.
struct NewExtent {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct NewLocation {
    std::uint32_t item_id = 0;
    Construction construction = Construction::file_offset;
    std::uint16_t data_reference_index = 0;
    std::uint64_t base_offset = 0;
    std::vector<NewExtent> extents;
};

}  // namespace

// Keeps a pointer to meta, so the MetaBox must outlive this object.
MetaRewrite::MetaRewrite(const MetaBox& meta, const std::set<std::uint32_t>& dropped_items,
                         std::optional<std::string> exif_item, std::int64_t file_size)
    : meta_(&meta), dropped_(dropped_items), exif_item_(std::move(exif_item)), file_size_(file_size), iloc_(meta.iloc) {
    if (meta.primary && dropped_.contains(*meta.primary)) fail_structure("the primary item is a metadata item");
    for (const ItemReference& r : meta.references) {
        const bool involved =
            dropped(r.from) || std::any_of(r.to.begin(), r.to.end(), [this](std::uint32_t id) { return dropped(id); });
        // A cdsc reference only ties metadata to what it describes, and render_iref can take the
        // dropped id out of it. Another type touching a dropped item at either end could leave a
        // kept item depending on something that is gone, so the copy is refused.
        if (involved && r.type != ref::cdsc)
            fail_structure("a '" + fourcc_text(r.type) + "' reference names a metadata item");
    }
    for (const std::uint32_t id : meta.group_entities)
        if (dropped(id)) fail_structure("an entity group names metadata item " + std::to_string(id));

    // The idat ranges are used up here, while the file ranges stay in members. Idat bytes that
    // belong to no kept item go too: with kept ranges [0, 10) and [30, 50), the new payload has 30
    // bytes and old position 30 becomes 10.
    std::vector<ByteRange> idat_cuts;
    std::vector<ByteRange> idat_kept;
    for (const ItemLocation& loc : meta.locations) {
        const bool idat = loc.construction == Construction::idat_offset;
        for (const Extent& e : loc.extents) {
            // Resolving every extent here, those of dropped items included, refuses an extent
            // outside its space before anything is rendered.
            const ByteRange r = resolve_extent(meta, loc, e, file_size);
            auto& into =
                dropped(loc.item_id) ? (idat ? idat_cuts : dropped_ranges_) : (idat ? idat_kept : kept_ranges_);
            into.push_back(r);
        }
    }
    idat_kept = merge_ranges(std::move(idat_kept));
    if (ranges_overlap(merge_ranges(std::move(idat_cuts)), idat_kept))
        fail_structure("a metadata item shares its idat bytes with an item that stays");
    dropped_ranges_ = merge_ranges(std::move(dropped_ranges_));
    kept_ranges_ = merge_ranges(std::move(kept_ranges_));
    // idat keeps only the bytes of the items that stay.
    for (const ByteRange& r : idat_kept) idat_layout_.copy(r.from, r.to);

    if (exif_item_) {
        // render_iref relies on this check when it reads the primary id as the target of the new
        // item's reference.
        if (!meta.primary) fail_structure("there is no primary item to attach Exif to");
        // Above every id the copy names anywhere, so that no stray reference
        // or association falls on the new item. The dropped items' ids are
        // named nowhere in the copy: a copy cleaned again with the same Exif
        // gives its new item the same id, and comes out the same.
        std::uint32_t top = *meta.primary;
        const auto named = [this, &top](std::uint32_t id) {
            if (!dropped(id)) top = std::max(top, id);
        };
        for (const ItemInfo& i : meta.items) named(i.id);
        for (const ItemLocation& l : meta.locations) named(l.item_id);
        for (const ItemReference& r : meta.references) {
            // render_iref leaves out this whole reference, so its targets are not named in the
            // copy through it and need not raise top.
            if (dropped(r.from)) continue;
            named(r.from);
            for (const std::uint32_t id : r.to) named(id);
        }
        for (const AssociationTable& t : meta.associations)
            for (const ItemAssociations& a : t.entries) named(a.item_id);
        for (const std::uint32_t id : meta.group_entities) named(id);
        // Adding 1 to the highest 32-bit id would wrap to 0. Otherwise, kept ids 1, 2 and 5 with a
        // dropped item 9 give the new item id 6.
        if (top == 0xFFFFFFFF) fail_structure("no item id is left for the Exif item");
        exif_id_ = top + 1;
    }
}

// Locations are looked at as well as item entries, because an item can have a location without
// being described in iinf.
bool MetaRewrite::keeps_items() const {
    if (exif_item_) return true;
    return std::any_of(meta_->items.begin(), meta_->items.end(),
                       [this](const ItemInfo& i) { return !dropped(i.id); }) ||
           std::any_of(meta_->locations.begin(), meta_->locations.end(),
                       [this](const ItemLocation& l) { return !dropped(l.item_id); });
}

// --- The boxes -------------------------------------------------------------------

std::string MetaRewrite::render_iinf() const {
    std::string entries;
    std::uint32_t count = 0;
    for (const ItemInfo& i : meta_->items) {
        if (dropped(i.id)) continue;
        // The entry is copied byte for byte, so its version, name and protection index survive.
        entries += copied_box(meta_->bytes, i.box);
        ++count;
    }
    if (exif_item_) {
        // infe version 2 (16-bit id) or 3: id, protection index 0, type, an
        // empty name.
        const bool wide = exif_id_ > max_u16;
        std::string e;
        if (wide)
            put_u32(e, exif_id_);
        else
            put_u16(e, std::uint16_t(exif_id_));
        put_u16(e, 0);
        put_u32(e, item::exif);
        put_u8(e, 0);
        entries += make_full_box(box::infe, wide ? 3 : 2, hidden_item, e);
        ++count;
    }
    // Version 0 holds a 16-bit count: 65535 kept entries plus the Exif item make 65536, which
    // needs version 1. A version that already has the 32-bit count is left alone.
    const std::uint8_t version = meta_->iinf_version == 0 && count > max_u16 ? 1 : meta_->iinf_version;
    std::string payload;
    if (version == 0)
        put_u16(payload, std::uint16_t(count));
    else
        put_u32(payload, count);
    return make_full_box(box::iinf, version, meta_->iinf_flags, payload + entries);
}

// Not const, because iloc_ keeps its widths and version from call to call and they only go up. The
// items and extents written are the same each time, so rendering again with shifted offsets can
// make the box larger but never smaller, which lets a caller repeat until the size settles.
std::string MetaRewrite::render_iloc(const Layout& file_layout, std::int64_t exif_at) {
    std::vector<NewLocation> locs;
    for (const ItemLocation& loc : meta_->locations) {
        if (dropped(loc.item_id)) continue;
        const bool idat = loc.construction == Construction::idat_offset;
        const Layout& space = idat ? idat_layout_ : file_layout;
        NewLocation n{loc.item_id, loc.construction, loc.data_reference_index, 0, {}};
        // The base moves with the bytes around it. If 300 bytes are removed before a base of 1000,
        // it becomes 700, and an extent 200 past it keeps offset 200 unless something between them
        // is also removed. A base of 0 stays 0, so such an item's offsets stay absolute.
        n.base_offset = loc.base_offset == 0 ? 0 : std::uint64_t(space.position(std::int64_t(loc.base_offset)));
        for (const Extent& e : loc.extents) {
            const ByteRange r = resolve_extent(*meta_, loc, e, file_size_);
            // An extent that holds no bytes is left out: its length could
            // only be written as 0, which reads as "to the end" of the copy's
            // file or idat.
            if (r.size() == 0) continue;
            const std::optional<std::int64_t> at = space.moved(r.from, r.size());
            if (!at)
                fail_structure("the bytes of item " + std::to_string(loc.item_id) +
                               " lie where the copy does not keep them as they are");
            // The subtraction cannot go below zero: the extent starts at or after its base in the
            // source, and positions in the copy keep that order. The resolved length is written
            // even where the source had 0 for "to the end", since the end may lie elsewhere in the
            // copy.
            n.extents.push_back({e.index, std::uint64_t(*at) - n.base_offset, std::uint64_t(r.size())});
        }
        locs.push_back(std::move(n));
    }
    // The new Exif item's bytes are counted from the start of the file, as
    // cameras write them and as every reader finds them.
    if (exif_item_)
        locs.push_back({exif_id_, Construction::file_offset, 0, 0, {{0, std::uint64_t(exif_at), exif_item_->size()}}});

    // Widths and version to hold every value.
    for (const NewLocation& n : locs) {
        iloc_.base_offset_size = widened(iloc_.base_offset_size, n.base_offset);
        for (const NewExtent& e : n.extents) {
            iloc_.offset_size = widened(iloc_.offset_size, e.offset);
            iloc_.length_size = widened(iloc_.length_size, e.length);
        }
        if (n.construction != Construction::file_offset && iloc_.version == 0) iloc_.version = iloc_with_method;
        // One id above 65535 moves the whole table to version 2, since the id width is set for the
        // box and not per item. An item count that large does the same below.
        if (n.item_id > max_u16) iloc_.version = iloc_with_wide_ids;
    }
    if (locs.size() > max_u16) iloc_.version = iloc_with_wide_ids;

    const bool wide_ids = iloc_.version >= iloc_with_wide_ids;
    const bool has_method = iloc_.version >= iloc_with_method;
    std::string p;
    // Two widths share each byte: offset width 8 and length width 4 give 0x84. A table raised from
    // version 0 has index width 0, so it gains the method field but no index bytes.
    put_u8(p, std::uint8_t(iloc_.offset_size << 4 | iloc_.length_size));
    put_u8(p, std::uint8_t(iloc_.base_offset_size << 4 | (has_method ? iloc_.index_size : 0)));
    if (wide_ids)
        put_u32(p, std::uint32_t(locs.size()));
    else
        put_u16(p, std::uint16_t(locs.size()));
    for (const NewLocation& n : locs) {
        if (wide_ids)
            put_u32(p, n.item_id);
        else
            put_u16(p, std::uint16_t(n.item_id));
        if (has_method) put_u16(p, std::uint16_t(n.construction));
        put_u16(p, n.data_reference_index);
        put_field(p, n.base_offset, iloc_.base_offset_size);
        // Fits 16 bits, because the source's count did and extents are only ever left out.
        put_u16(p, std::uint16_t(n.extents.size()));
        for (const NewExtent& e : n.extents) {
            if (has_method) put_field(p, e.index, iloc_.index_size);
            put_field(p, e.offset, iloc_.offset_size);
            put_field(p, e.length, iloc_.length_size);
        }
    }
    return make_full_box(box::iloc, iloc_.version, iloc_.flags, p);
}

// Returns an empty string when no reference is left, so that render adds no iref box at all.
std::string MetaRewrite::render_iref() const {
    std::vector<ItemReference> refs;
    for (const ItemReference& r : meta_->references) {
        if (dropped(r.from)) continue;
        ItemReference kept{r.type, r.from, {}};
        std::copy_if(r.to.begin(), r.to.end(), std::back_inserter(kept.to),
                     [this](std::uint32_t id) { return !dropped(id); });
        // A reference whose targets were all dropped goes as a whole instead of staying with a
        // count of 0.
        if (!kept.to.empty()) refs.push_back(std::move(kept));
    }
    if (exif_item_) refs.push_back({ref::cdsc, exif_id_, {*meta_->primary}});
    if (refs.empty()) return {};
    // The version sets the id width for all references in the box, so a single id such as 70000
    // makes every one of them 32 bits wide.
    std::uint8_t version = meta_->iref_version;
    for (const ItemReference& r : refs)
        if (r.from > max_u16 || std::any_of(r.to.begin(), r.to.end(), [](std::uint32_t id) { return id > max_u16; }))
            version = 1;
    std::string p;
    for (const ItemReference& r : refs) {
        std::string body;
        const auto put_id = [&body, version](std::uint32_t id) {
            if (version == 0)
                put_u16(body, std::uint16_t(id));
            else
                put_u32(body, id);
        };
        put_id(r.from);
        put_u16(body, std::uint16_t(r.to.size()));
        for (const std::uint32_t id : r.to) put_id(id);
        p += make_box(r.type, body);
    }
    return make_full_box(box::iref, version, meta_->iref_flags, p);
}

// Called only for a source that has an iprp box; the pointer found below is used without a check.
std::string MetaRewrite::render_iprp() const {
    // Every property box stays where it is (associations count them by
    // position); the ipma boxes lose the dropped items' entries.
    const BoxHeader* iprp = nullptr;
    for (const BoxHeader& c : meta_->children)
        if (c.type == box::iprp) iprp = &c;
    std::string p;
    std::size_t table = 0;
    for (const BoxHeader& c : walk_boxes(meta_->bytes, iprp->payload(), iprp->end(), "iprp")) {
        if (c.type != box::ipma) {
            p += copied_box(meta_->bytes, c);
            continue;
        }
        // parse_meta stored one table per ipma box in this same walk order, so counting the ipma
        // boxes here finds the matching table.
        const AssociationTable& t = meta_->associations[table++];
        std::string body;
        std::uint32_t count = 0;
        for (const ItemAssociations& a : t.entries) {
            if (dropped(a.item_id)) continue;
            // These bytes start with the item id in the width of the source's version, followed by
            // indices in the width its flags give. The box must therefore be written with that
            // same version and flags.
            body += a.bytes;
            ++count;
        }
        std::string entries;
        put_u32(entries, count);
        p += make_full_box(box::ipma, t.version, t.flags, entries + body);
    }
    return make_box(box::iprp, p);
}

std::string MetaRewrite::render_idat() const { return make_box(box::idat, idat_layout_.render(meta_->idat_payload())); }

// exif_at is where the Exif item's bytes start in the copy's file; it is used only when there is
// such an item. file_layout must describe the same copy, or the kept items' offsets will point at
// the wrong bytes.
std::string MetaRewrite::render(const Layout& file_layout, std::int64_t exif_at) {
    std::string children;
    bool has_iinf = false;
    for (const BoxHeader& c : meta_->children) {
        if (c.type == box::iinf) {
            children += render_iinf();
            has_iinf = true;
        } else if (c.type == box::iloc) {
            children += render_iloc(file_layout, exif_at);
        } else if (c.type == box::iref) {
            children += render_iref();
        } else if (c.type == box::iprp) {
            children += render_iprp();
        } else if (c.type == box::idat) {
            children += render_idat();
        } else {
            // Boxes such as pitm, dinf and grpl need no change: the constructor refused a dropped
            // primary item or group member, and kept items keep their ids.
            children += copied_box(meta_->bytes, c);
        }
    }
    // The boxes a new Exif item needs that the source lacks.
    if (exif_item_) {
        if (!has_iinf) children += render_iinf();
        // Without a source iloc the format starts at version 0 with all widths 0. An exif_at of
        // 5000 and a size of 1200 then raise the offset and length widths to 4, while the base
        // offset stays at width 0.
        if (!meta_->has_iloc) children += render_iloc(file_layout, exif_at);
        if (!meta_->has_iref) children += render_iref();
    }
    return make_full_box(box::meta, meta_->version, meta_->flags, children);
}

}  // namespace pixelvane::heif
