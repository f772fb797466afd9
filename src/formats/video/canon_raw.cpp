/*
 * Surveys a CR3 file and joins its metadata into one Exif block. The survey walks the top-level
 * boxes, takes XMP from a uuid box and the four CMT structures from the movie box, and notes the
 * kinds they hold. When blocks are wanted, the joining code parses each structure's first
 * directory, lays out new directories behind one header and appends the structures whole. Values
 * stay where they were inside their structure, so an entry only needs its offset raised by the
 * place its structure lands. All sizes must therefore be settled before the first byte is written.
 */
#include "formats/video/canon_raw.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/byte_reader.h"
#include "base/format_error.h"
#include "formats/common/isobmff/boxes.h"
#include "formats/video/video_movie.h"

namespace pixelvane {

namespace {

using isobmff::BoxHeader;
using isobmff::FourCC;
using isobmff::fourcc;

constexpr std::string_view family = "CR3";

// Canon's uuid box in the movie box, holding CMT1 to CMT4 among others.
constexpr std::string_view canon_uuid("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);

// The largest movie box and XMP packet read: a CR3's are a few hundred kB.
constexpr std::int64_t max_movie_size = std::int64_t(64) << 20;
// A larger packet is still reported as a kind but gets no block, whereas a movie box over its
// limit fails the survey.
constexpr std::int64_t max_xmp_size = std::int64_t(16) << 20;

constexpr std::uint16_t exif_pointer = 0x8769;
constexpr std::uint16_t gps_pointer = 0x8825;
constexpr std::uint16_t interop_pointer = 0xA005;
constexpr std::uint16_t maker_note_tag = 0x927C;
constexpr std::uint16_t undefined_type = 7;
constexpr std::uint16_t long_type = 4;
// Tag (2), type (2), count (4) and value field (4).
constexpr std::size_t entry_size = 12;

// Keeps the kinds in the order first found, each once: CMT1 and CMT2 both give "Exif", which is
// listed one time.
void add_kind(std::vector<std::string>& kinds, std::string_view kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.emplace_back(kind);
}

// One entry of a TIFF directory, its value field as stored.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    // Either the value itself, when it takes at most 4 bytes, or its offset from the structure's
    // start.
    std::uint32_t field = 0;
};

// A TIFF structure's byte order and first directory's entries.
struct Structure {
    bool big_endian = false;
    std::vector<Entry> entries;
};

// Width 2 reads two bytes; any other width reads four.
std::uint32_t number(ByteReader& r, bool big_endian, std::size_t width) {
    if (width == 2) return big_endian ? r.be16() : r.le16();
    return big_endian ? r.be32() : r.le32();
}

// Reads only the first directory and does not follow a next one. A directory cut short gives
// nothing at all rather than the entries read so far, as the reader's format_error ends in
// nullopt.
std::optional<Structure> read_structure(std::string_view tiff) {
    if (tiff.size() < 8 || !(tiff.starts_with(std::string_view("II*\0", 4)) || tiff.starts_with("MM\0*")))
        return std::nullopt;
    Structure s{.big_endian = tiff[0] == 'M', .entries = {}};
    try {
        ByteReader header(tiff.substr(4, 4), "TIFF header");
        const std::uint32_t first = number(header, s.big_endian, 4);
        // substr would throw out_of_range, which the handler below does not catch, for an offset
        // past the end.
        if (first >= tiff.size()) return std::nullopt;
        ByteReader r(tiff.substr(first), "TIFF directory");
        const std::uint16_t count = std::uint16_t(number(r, s.big_endian, 2));
        for (std::uint16_t i = 0; i < count; ++i) {
            Entry e;
            e.tag = std::uint16_t(number(r, s.big_endian, 2));
            e.type = std::uint16_t(number(r, s.big_endian, 2));
            e.count = number(r, s.big_endian, 4);
            e.field = number(r, s.big_endian, 4);
            s.entries.push_back(e);
        }
    } catch (const format_error&) {
        return std::nullopt;
    }
    return s;
}

// The bytes one value of a type takes; 0 for an unknown type.
std::size_t type_size(std::uint16_t type) {
    // Indexed by the TIFF type number: type 3 (SHORT) takes 2 bytes, type 5 (RATIONAL) 8.
    static constexpr std::array<std::size_t, 14> sizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizes.size() ? sizes[type] : 0;
}

void put(std::string& out, std::uint32_t v, std::size_t width, bool big_endian) {
    for (std::size_t i = 0; i < width; ++i) {
        // For width 2 the shifts are 8 then 0 in big-endian order, 0 then 8 in little-endian
        // order.
        const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
        out += char((v >> shift) & 0xFF);
    }
}

// The joined structure gets its own Exif, GPS and maker note entries, so the stored ones, whose
// offsets fit the old layout, must not come along.
bool is_pointer(std::uint16_t tag) {
    return tag == exif_pointer || tag == gps_pointer || tag == interop_pointer || tag == maker_note_tag;
}

// A directory's entries with the out-of-line values found base bytes
// further on; entries of unknown type left out, and with drop_pointers the
// pointers of the structure's own (a maker note's tags are numbered apart).
std::vector<Entry> moved_entries(const Structure& s, std::uint32_t base, bool drop_pointers) {
    std::vector<Entry> out;
    for (Entry e : s.entries) {
        const std::size_t size = type_size(e.type);
        if (size == 0 || (drop_pointers && is_pointer(e.tag))) continue;
        // Two SHORTs take 4 bytes and stay in the field; three take 6, so the field is an offset
        // and moves. The product is 64-bit because a large count would overflow 32 bits.
        if (std::uint64_t(size) * e.count > 4) e.field += base;
        out.push_back(e);
    }
    return out;
}

// Entry count (2), the entries, then the next directory's offset (4).
std::uint32_t directory_size(std::size_t entries) { return std::uint32_t(2 + entries * entry_size + 4); }

void put_directory(std::string& out, std::vector<Entry> entries, bool big_endian) {
    // TIFF wants entries in ascending tag order, and callers append their pointers at the end.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    put(out, std::uint32_t(entries.size()), 2, big_endian);
    for (const Entry& e : entries) {
        put(out, e.tag, 2, big_endian);
        put(out, e.type, 2, big_endian);
        put(out, e.count, 4, big_endian);
        // A value held in the field was read in this byte order: its bytes
        // come back as stored.
        put(out, e.field, 4, big_endian);
    }
    // No directory follows in the chain.
    put(out, 0, 4, big_endian);
}

void pad_to_word(std::string& out) {
    while (out.size() % 4 != 0) out += '\0';
}

}  // namespace

bool is_canon_raw_head(std::string_view head) {
    const std::vector<FourCC> brands = isobmff::ftyp_brands(head);
    // Only the first brand decides; "crx " further down the list does not count.
    return !brands.empty() && brands[0] == fourcc("crx ");
}

std::string joined_canon_exif(std::string_view cmt1, std::string_view cmt2, std::string_view cmt3,
                              std::string_view cmt4) {
    std::optional<Structure> ifd0 = read_structure(cmt1), exif = read_structure(cmt2), gps = read_structure(cmt4),
                             note = read_structure(cmt3);
    std::optional<bool> order;
    // The first readable structure in this order sets the byte order. The joined file has a single
    // header, so one in the other order cannot be read through it and is dropped.
    for (std::optional<Structure>* s : {&ifd0, &exif, &gps, &note}) {
        if (!*s) continue;
        if (!order) order = (*s)->big_endian;
        if ((*s)->big_endian != *order || (*s)->entries.empty()) s->reset();
    }
    if (!order) return {};
    const bool big = *order;

    // The directories first, IFD0 right after the header, then the four
    // structures whole (the maker note's first), their values where the
    // moved entries point.
    const bool has_exif = exif || note;
    // The number of entries does not depend on the base, so 0 serves for counting. It must match
    // what is pushed below, or the offsets after IFD0 go wrong. With 3 entries kept and both
    // pointers, 5 entries take 66 bytes and the Exif directory starts at 74.
    const std::size_t ifd0_count =
        (ifd0 ? moved_entries(*ifd0, 0, true).size() : 0) + (has_exif ? 1 : 0) + (gps ? 1 : 0);
    const std::uint32_t ifd0_at = 8;
    const std::uint32_t exif_at = ifd0_at + directory_size(ifd0_count);
    const std::uint32_t gps_at =
        exif_at + (has_exif ? directory_size((exif ? moved_entries(*exif, 0, true).size() : 0) + (note ? 1 : 0)) : 0);
    const std::uint32_t note_at = gps_at + (gps ? directory_size(moved_entries(*gps, 0, true).size()) : 0);
    const std::uint32_t end = note_at + (note ? directory_size(moved_entries(*note, 0, false).size()) : 0);

    std::string blobs;
    const auto place = [&](std::string_view tiff) {
        pad_to_word(blobs);
        // Where this copy starts in the output. With end at 200 and 1001 bytes placed, padding
        // makes 1004 and the base is 1204; a value at offset 50 moves to 1254.
        const std::uint32_t base = end + std::uint32_t(blobs.size());
        blobs += tiff;
        return base;
    };
    // The maker note's values follow its directory, inside the bytes its
    // entry gives: readers check that they lie there.
    const std::vector<Entry> note_entries = note ? moved_entries(*note, place(cmt3), false) : std::vector<Entry>{};
    // Must be taken before anything else is placed. The note's directory is the last one and CMT3
    // the first blob, so the two adjoin: a 30-byte directory and 1000 bytes of CMT3 make a note of
    // 1030 bytes.
    const std::uint32_t note_end = end + std::uint32_t(blobs.size());
    std::vector<Entry> ifd0_entries = ifd0 ? moved_entries(*ifd0, place(cmt1), true) : std::vector<Entry>{};
    std::vector<Entry> exif_entries = exif ? moved_entries(*exif, place(cmt2), true) : std::vector<Entry>{};
    const std::vector<Entry> gps_entries = gps ? moved_entries(*gps, place(cmt4), true) : std::vector<Entry>{};
    if (has_exif) ifd0_entries.push_back({exif_pointer, long_type, 1, exif_at});
    if (gps) ifd0_entries.push_back({gps_pointer, long_type, 1, gps_at});
    if (note) exif_entries.push_back({maker_note_tag, undefined_type, note_end - note_at, note_at});

    std::string out(big ? "MM\0*" : "II*\0", 4);
    put(out, ifd0_at, 4, big);
    put_directory(out, ifd0_entries, big);
    if (has_exif) put_directory(out, exif_entries, big);
    if (gps) put_directory(out, gps_entries, big);
    if (note) put_directory(out, note_entries, big);
    return out + blobs;
}

FormatSurvey survey_canon_raw(ByteSource& src, bool want_blocks) {
    FormatSurvey survey;
    survey.raw_camera = true;
    // A box that is not found leaves its string empty, which the joining code takes as unreadable.
    std::array<std::string, 4> cmt;
    for (const BoxHeader& b : isobmff::walk_file_boxes(src, family)) {
        if (b.type == isobmff::box::uuid && b.payload_size() >= 16) {
            if (read_bytes(src, b.payload(), 16) != video::xmp_uuid) continue;
            add_kind(survey.kinds, "XMP");
            if (want_blocks && b.payload_size() - 16 <= max_xmp_size)
                survey.blocks.push_back(
                    {.kind = MetadataBlock::Kind::xmp,
                     .key = {},
                     .bytes = read_bytes(src, b.payload() + 16, std::size_t(b.payload_size() - 16))});
            continue;
        }
        if (b.type != isobmff::box::moov) continue;
        if (b.size > max_movie_size) isobmff::fail_structure(family, "the movie box is too large");
        const std::string moov = read_bytes(src, b.payload(), std::size_t(b.payload_size()));
        for (const BoxHeader& u : isobmff::walk_boxes(moov, 0, std::int64_t(moov.size()), {family, "moov"})) {
            const std::string_view payload = isobmff::box_payload(moov, u);
            if (u.type != isobmff::box::uuid || !payload.starts_with(canon_uuid)) continue;
            // The inner boxes start after the 16-byte uuid; positions count from the start of the
            // movie box's payload.
            const std::int64_t from = u.payload() + 16;
            for (const BoxHeader& c : isobmff::walk_boxes(moov, from, u.end(), {family, "uuid"})) {
                static constexpr std::array<FourCC, 4> names = {fourcc("CMT1"), fourcc("CMT2"), fourcc("CMT3"),
                                                                fourcc("CMT4")};
                static constexpr std::array<std::string_view, 4> kinds = {"Exif", "Exif", "maker note", "GPS"};
                for (std::size_t i = 0; i < names.size(); ++i) {
                    if (c.type != names[i]) continue;
                    // Kept even when it adds no kind, since the joining code does its own checks.
                    // A repeated box replaces the earlier one.
                    cmt[i] = std::string(isobmff::box_payload(moov, c));
                    const std::optional<Structure> s = read_structure(cmt[i]);
                    // A GPS directory holding only its version holds no position.
                    const bool holds =
                        s && !s->entries.empty() && !(i == 3 && s->entries.size() == 1 && s->entries[0].tag == 0);
                    if (holds) add_kind(survey.kinds, kinds[i]);
                }
            }
        }
    }
    // Done after the walk, as the structures are joined together; inserting at the front keeps
    // Exif ahead of an XMP block already added.
    if (want_blocks) {
        std::string joined = joined_canon_exif(cmt[0], cmt[1], cmt[2], cmt[3]);
        if (!joined.empty())
            survey.blocks.insert(survey.blocks.begin(),
                                 {.kind = MetadataBlock::Kind::exif, .key = {}, .bytes = std::move(joined)});
    }
    return survey;
}

}  // namespace pixelvane
