/*
 * Turns a HeifRecipe into the bytes of a HEIF file and reads such files back with a small parser
 * of its own. build_heif lays the item data out in mdat and idat and notes where each item starts;
 * build_meta then writes the tables that point there. When meta comes before mdat the item offsets
 * depend on the size of meta, so meta is built twice. The reading half shares no layout code with
 * the building half: it walks boxes from the raw bytes, and read_items joins what iinf, iloc and
 * idat say.
 */
#include "heif_builder.h"

#include <algorithm>
#include <stdexcept>

namespace pixelvane::heif_test {

// The braces pick the initializer-list constructor of std::string, so the result is two bytes even
// when one of them is zero. Bits above the low 16 are dropped.
std::string be16(std::uint32_t v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string be64(std::uint64_t v) { return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v & 0xFFFFFFFF)); }

// The size field counts its own 8 header bytes, so an empty payload gives size 8. The type has to
// be four characters, or the size no longer matches what is written.
std::string box(std::string_view type, std::string_view payload) {
    return be32(std::uint32_t(payload.size() + 8)) + std::string(type) + std::string(payload);
}

// Version takes the top byte and flags the low 24 bits of one word: version 2 with flags 1 gives
// 02 00 00 01. Larger flags would spill into the version.
std::string full_box(std::string_view type, int version, std::uint32_t flags, std::string_view payload) {
    return box(type, be32(std::uint32_t(version) << 24 | flags) + std::string(payload));
}

namespace {

// Width 0 writes nothing and so loses v; the value must then be carried by another field. Widths
// other than 0 and 4 come out as 8 bytes.
std::string field(std::uint64_t v, unsigned width) {
    if (width == 0) return {};
    if (width == 4) return be32(std::uint32_t(v));
    return be64(v);
}

bool is_metadata(const Item& it) { return it.type == "Exif" || it.type == "mime" || it.type == "uri "; }

// The id width is chosen for each infe entry: version 3 holds a 32-bit id, version 2 a 16-bit one.
// Flag bit 0 marks metadata items as hidden, so that readers do not offer them as pictures.
std::string item_info(const Item& it) {
    const bool wide = it.id > 0xFFFF;
    // After the id come a zero protection index, the type and an empty, NUL-terminated name. The
    // strings of mime and uri items follow that name.
    std::string p = (wide ? be32(it.id) : be16(it.id)) + be16(0) + it.type + std::string(1, '\0');
    if (it.type == "mime") p += it.content_type + std::string(1, '\0');
    if (it.type == "uri ") p += std::string("urn:example:data") + std::string(1, '\0');
    return full_box("infe", wide ? 3 : 2, is_metadata(it) ? 1 : 0, p);
}

// iref and ipma set one id width for the whole box, so a single id above 65535 widens every entry
// in them. Items that are not listed count here too.
bool any_wide_id(const HeifRecipe& s) {
    return std::any_of(s.items.begin(), s.items.end(), [](const Item& it) { return it.id > 0xFFFF; });
}

// The pieces an item's data is split into.
std::vector<std::string> pieces(const Item& it) {
    std::vector<std::string> out;
    // The last piece takes the remainder: 10 bytes in 3 extents split into 3, 3 and 4. Data
    // shorter than the number of extents gives empty pieces first, and a count below 1 is taken as
    // 1.
    const std::size_t n = std::size_t(std::max(it.extents, 1));
    const std::size_t step = it.data.size() / n;
    for (std::size_t i = 0; i < n; ++i) out.push_back(it.data.substr(i * step, i + 1 == n ? std::string::npos : step));
    return out;
}

// Kept at the same index as its item in the recipe. Items that get no place of their own, such as
// forced ones, stay at 0.
struct Placed {
    std::uint64_t start = 0;  // in the mdat payload or the idat payload
};

// The length of the result does not depend on mdat_payload, because the recipe fixes the width of
// every offset field. The first, measuring pass of build_heif relies on this.
std::string build_meta(const HeifRecipe& s, std::uint64_t mdat_payload, const std::vector<Placed>& placed,
                       const std::string& idat) {
    std::string m = full_box("hdlr", 0, 0, be32(0) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
    m += full_box("pitm", 0, 0, be16(s.primary));
    // Items that are not listed are skipped in iinf, ipma and iloc alike, so this one count has to
    // serve all three tables.
    const auto listed = std::count_if(s.items.begin(), s.items.end(), [](const Item& it) { return it.listed; });
    std::string infos = be16(std::uint32_t(listed));
    for (const Item& it : s.items)
        if (it.listed) infos += item_info(it);
    m += full_box("iinf", 0, 0, infos);
    if (!s.refs.empty()) {
        const bool wide = any_wide_id(s);
        std::string refs;
        for (const Ref& r : s.refs) {
            std::string body = (wide ? be32(r.from) : be16(r.from)) + be16(std::uint32_t(r.to.size()));
            for (const std::uint32_t to : r.to) body += wide ? be32(to) : be16(to);
            refs += box(r.type, body);
        }
        m += full_box("iref", wide ? 1 : 0, 0, refs);
    }
    // ipma: the primary item has every property (irot essential), the other
    // items ispe.
    const bool wide = any_wide_id(s);
    std::string assoc = be32(std::uint32_t(listed));
    std::string aux_properties;
    // The three shared properties take indexes 1 to 3, and each auxiliary item then uses up one
    // more for its own auxC.
    char next_property = 4;  // 1-based, after the shared ones
    for (const Item& it : s.items) {
        if (!it.listed) continue;
        assoc += wide ? be32(it.id) : be16(it.id);
        if (!it.aux_type.empty()) {
            aux_properties += full_box("auxC", 0, 0, it.aux_type + '\0');
            // Two associations: ispe at index 1 and the item's own auxC. The first auxiliary item
            // gets the bytes 02 01 04.
            assoc += std::string("\x02\x01", 2) + next_property++;
            continue;
        }
        // Each association is one byte with the essential flag in its top bit, so 0x83 is property
        // 3, irot, marked essential.
        assoc += it.id == s.primary ? std::string("\x03\x01\x02\x83", 4) : std::string("\x01\x01", 2);
    }
    // The auxC boxes go after the shared ones, which keeps the shared indexes fixed at 1 to 3.
    m += box("iprp", box("ipco", properties() + aux_properties) + full_box("ipma", wide ? 1 : 0, 0, assoc));
    if (!idat.empty()) m += box("idat", idat);

    const int v = s.iloc_version;
    std::string loc;
    // Two widths share a byte, offset in the high half and length in the low half: 8 and 4 give
    // 0x84. In the next byte the low half, the index width, stays 0.
    loc += char(s.offset_size << 4 | s.length_size);
    loc += char(s.base_offset_size << 4);
    loc += v < 2 ? be16(std::uint32_t(listed)) : be32(std::uint32_t(listed));
    // Loops by index because placed has an entry for every item, including those skipped here.
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        const Item& it = s.items[i];
        if (!it.listed) continue;
        loc += v < 2 ? be16(it.id) : be32(it.id);
        const bool in_idat = it.store == Store::idat && !it.forced;
        // Version 0 has no construction method field, so items stored in idat need iloc version 1
        // or 2 to be found there.
        if (v >= 1) loc += be16(std::uint32_t(it.construction >= 0 ? it.construction : in_idat ? 1 : 0));
        loc += be16(0);
        // One extent that counts from the mdat payload and is not checked against anything, which
        // lets a recipe point outside the file or into another item's bytes.
        if (it.forced) {
            loc += field(0, s.base_offset_size);
            loc += be16(1) + field(mdat_payload + it.forced->first, s.offset_size) +
                   field(it.forced->second, s.length_size);
            continue;
        }
        const std::uint64_t start = (in_idat ? 0 : mdat_payload) + placed[i].start;
        // With a base offset field the base carries the whole start and the extents count from 0.
        // Without one the extents carry it themselves. This is why an offset width of 0 needs a
        // base offset.
        const std::uint64_t base = s.base_offset_size ? start : 0;
        loc += field(base, s.base_offset_size);
        const std::vector<std::string> parts = pieces(it);
        loc += be16(std::uint32_t(parts.size()));
        std::uint64_t at = start - base;
        for (const std::string& p : parts) {
            loc += field(at, s.offset_size) + field(p.size(), s.length_size);
            at += p.size();
        }
    }
    m += full_box("iloc", v, 0, loc);
    m += s.meta_extra;
    return full_box("meta", 0, 0, m);
}

}  // namespace

// build_meta names these by position (1 ispe, 2 colr, 3 irot), so a change of order or number must
// be matched in its ipma bytes and in next_property.
std::string properties() {
    const std::string icc = "ICC profile bytes of the test picture";
    return full_box("ispe", 0, 0, be32(64) + be32(48)) + box("colr", "prof" + icc) +
           box("irot", std::string(1, '\x01'));
}

std::string build_heif(const HeifRecipe& s) {
    std::vector<Placed> placed(s.items.size());
    std::string mdat, idat;
    // An order given by the recipe has to name each mdat item that is to be written: one left out
    // gets no bytes and keeps start 0.
    std::vector<std::uint32_t> order = s.mdat_order;
    if (order.empty())
        for (const Item& it : s.items)
            if (it.store == Store::mdat) order.push_back(it.id);
    for (const std::uint32_t id : order) {
        const auto it = std::find_if(s.items.begin(), s.items.end(), [id](const Item& i) { return i.id == id; });
        if (it == s.items.end()) throw std::logic_error("mdat_order names an unknown item");
        if (it->forced) continue;
        placed[std::size_t(it - s.items.begin())].start = mdat.size();
        mdat += it->data;
    }
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        if (s.items[i].store != Store::idat || s.items[i].forced) continue;
        placed[i].start = idat.size();
        idat += s.items[i].data;
    }
    const std::string ftyp = box("ftyp", std::string("heic") + be32(0) + "mif1heic");
    // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes instead of 8.
    const std::string mdat_box = s.large_mdat ? be32(1) + "mdat" + be64(mdat.size() + 16) + mdat : box("mdat", mdat);
    const std::size_t mdat_header = mdat_box.size() - mdat.size();
    // Everything ahead of the payload is known here, so one pass is enough. before_mdat has no
    // place in this layout.
    if (s.meta_after_mdat) {
        const std::string meta = build_meta(s, ftyp.size() + mdat_header, placed, idat);
        return ftyp + mdat_box + meta + s.after;
    }
    // First pass with a dummy offset, just for the size. The second pass gives the same size with
    // the real offsets in it.
    const std::size_t meta_size = build_meta(s, 0, placed, idat).size();
    const std::uint64_t payload = ftyp.size() + meta_size + s.before_mdat.size() + mdat_header;
    return ftyp + build_meta(s, payload, placed, idat) + s.before_mdat + mdat_box + s.after;
}

// The result is 48 bytes: the 4-byte offset, 6 bytes of Exif marker and a 38-byte TIFF (8 header,
// 2 count, two entries of 12, 4 for no next directory).
std::string exif_item_data(int orientation) {
    std::string tiff("MM\0\x2A\0\0\0\x08", 8);
    tiff += be16(2);
    // The value is exactly 4 bytes with its NUL, so it sits in the entry itself and needs no
    // offset.
    tiff += be16(0x010F) + be16(2) + be32(4) + "Cam" + std::string(1, '\0');  // Make
    // A 16-bit value fills the first half of the 4-byte value field; the zero after it is padding.
    tiff += be16(0x0112) + be16(3) + be32(1) + be16(std::uint32_t(orientation)) + be16(0);
    tiff += be32(0);
    return be32(6) + std::string("Exif\0\0", 6) + tiff;
}

// --- An independent reader ------------------------------------------------------

namespace {

// Width 0 reads as 0, which is how absent iloc fields get their value. Reading past the end throws
// std::out_of_range through at().
std::uint64_t read_be(std::string_view s, std::size_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = v << 8 | std::uint8_t(s.at(at + i));
    return v;
}

struct RawBox {
    std::string type;
    std::size_t start = 0;
    std::size_t payload = 0;
    std::size_t end = 0;
};

// Offsets in the result count from the start of s, not from `from`. Fewer than 8 bytes left at the
// end are ignored without an error.
std::vector<RawBox> boxes_in(std::string_view s, std::size_t from, std::size_t to) {
    std::vector<RawBox> out;
    while (from + 8 <= to) {
        std::uint64_t size = read_be(s, from, 4);
        std::size_t header = 8;
        if (size == 1) {
            size = read_be(s, from + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = to - from;
        }
        // A size below the header would stop the loop from moving on, and one past `to` would
        // reach outside the parent box.
        if (size < header || from + size > to) throw std::runtime_error("bad box");
        out.push_back({std::string(s.substr(from + 4, 4)), from, from + header, std::size_t(from + size)});
        from += std::size_t(size);
    }
    return out;
}

// Looks at the top level and stops at the first meta box, so a meta box inside a track is not
// seen. The 4 skipped bytes are version and flags.
std::vector<RawBox> meta_children(std::string_view file) {
    for (const RawBox& b : boxes_in(file, 0, file.size()))
        if (b.type == "meta") return boxes_in(file, b.payload + 4, b.end);
    return {};
}

}  // namespace

std::string meta_child(std::string_view file, std::string_view type) {
    for (const RawBox& c : meta_children(file))
        if (c.type == type) return std::string(file.substr(c.start, c.end - c.start));
    return {};
}

std::vector<std::string> top_level_types(std::string_view file) {
    std::vector<std::string> out;
    for (const RawBox& b : boxes_in(file, 0, file.size())) out.push_back(b.type);
    return out;
}

std::vector<FoundExtent> read_extents(std::string_view file) {
    std::vector<FoundExtent> out;
    for (const RawBox& c : meta_children(file)) {
        if (c.type != "iloc") continue;
        const int v = std::uint8_t(file[c.payload]);
        std::size_t at = c.payload + 4;
        const unsigned offset_size = std::uint8_t(file[at]) >> 4, length_size = std::uint8_t(file[at]) & 15;
        const unsigned base_size = std::uint8_t(file[at + 1]) >> 4;
        const unsigned index_size = v >= 1 ? std::uint8_t(file[at + 1]) & 15 : 0;
        at += 2;
        // The same width serves the item count and the item ids: 16 bits before version 2, 32 bits
        // from then on.
        const unsigned id_size = v < 2 ? 2 : 4;
        const std::uint64_t count = read_be(file, at, id_size);
        at += id_size;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint32_t id = std::uint32_t(read_be(file, at, id_size));
            at += id_size;
            unsigned method = 0;
            if (v >= 1) {
                method = unsigned(read_be(file, at, 2) & 15);
                at += 2;
            }
            at += 2;  // data reference index
            const std::uint64_t base = read_be(file, at, base_size);
            at += base_size;
            const std::uint64_t extents = read_be(file, at, 2);
            at += 2;
            for (std::uint64_t e = 0; e < extents; ++e) {
                at += index_size;
                const std::uint64_t off = read_be(file, at, offset_size);
                at += offset_size;
                const std::uint64_t len = read_be(file, at, length_size);
                at += length_size;
                out.push_back({id, method, base + off, len});
            }
        }
    }
    return out;
}

// The idat payload is collected in the same walk as the item entries and used after it, so the
// order of the two boxes in meta does not matter.
std::vector<FoundItem> read_items(std::string_view file) {
    std::vector<FoundItem> items;
    std::string_view idat;
    for (const RawBox& c : meta_children(file)) {
        if (c.type == "idat") idat = file.substr(c.payload, c.end - c.payload);
        if (c.type != "iinf") continue;
        const int v = std::uint8_t(file[c.payload]);
        // The entries are walked as boxes up to the end of iinf; the declared count is skipped,
        // not checked.
        const std::size_t entries = c.payload + 4 + (v == 0 ? 2 : 4);
        for (const RawBox& e : boxes_in(file, entries, c.end)) {
            const int ev = std::uint8_t(file[e.payload]);
            const std::size_t at = e.payload + 4;
            const std::size_t id_size = ev == 3 ? 4 : 2;
            items.push_back({std::uint32_t(read_be(file, at, unsigned(id_size))),
                             std::string(file.substr(at + id_size + 2, 4)),
                             {}});
        }
    }
    for (const FoundExtent& x : read_extents(file)) {
        const std::string_view space = x.method == 1 ? idat : file;
        // Length 0 means up to the end of the file or of idat. Extents are appended in iloc order,
        // which puts a split item together again.
        const std::size_t length = x.length == 0 ? std::string_view::npos : std::size_t(x.length);
        for (FoundItem& f : items)
            if (f.id == x.id) f.data += space.substr(std::size_t(x.start), length);
    }
    return items;
}

std::vector<Ref> read_refs(std::string_view file) {
    std::vector<Ref> refs;
    for (const RawBox& c : meta_children(file)) {
        if (c.type != "iref") continue;
        // Version 0 has 16-bit ids, later ones 32-bit. With 16-bit ids the first target sits 4
        // bytes into a reference's payload, after the source id and the count.
        const unsigned id_size = std::uint8_t(file[c.payload]) == 0 ? 2 : 4;
        for (const RawBox& r : boxes_in(file, c.payload + 4, c.end)) {
            Ref ref{r.type, std::uint32_t(read_be(file, r.payload, id_size)), {}};
            const std::uint64_t n = read_be(file, r.payload + id_size, 2);
            for (std::uint64_t i = 0; i < n; ++i)
                ref.to.push_back(std::uint32_t(read_be(file, r.payload + id_size + 2 + i * id_size, id_size)));
            refs.push_back(std::move(ref));
        }
    }
    return refs;
}

}  // namespace pixelvane::heif_test
