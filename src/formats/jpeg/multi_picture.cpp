/*
 * Reads and writes the MP index, a small TIFF-style directory inside an APP2 segment that lists
 * the pictures in a file by attribute, size and offset. The reader takes a segment's payload and
 * gives either a full index or nothing, while the writer builds a whole segment, marker included,
 * in a fixed layout and in the byte order the index names. Two further helpers work on byte
 * sources: one confines reads to a window of another source, the other searches for the next
 * picture's first bytes.
 */
#include "formats/jpeg/multi_picture.h"

#include <algorithm>

#include "base/end_ind.h"

namespace pixelvane {

namespace {

// The explicit length keeps the final NUL, which is part of the signature and would otherwise end
// the string.
constexpr std::string_view mpf_signature("MPF\0", 4);
constexpr std::string_view little_endian_mark("II", 2);
constexpr std::string_view big_endian_mark("MM", 2);
constexpr std::string_view mp_format_version("0100", 4);
constexpr std::string_view picture_start("\xFF\xD8\xFF", 3);

// MP index directory tags and the value types they use.
enum MpTag : std::uint16_t { mp_version = 0xB000, number_of_images = 0xB001, mp_entry = 0xB002 };
enum ValueType : std::uint16_t { long_type = 4, undefined_type = 7 };

// TIFF header: byte order (2), 42 (2), offset of the directory (4).
constexpr std::size_t tiff_header_size = 8;
constexpr unsigned tiff_magic = 42;
// Directory: entry count (2), entries of 12 bytes, next directory (4).
constexpr std::size_t count_size = 2;
constexpr std::size_t dir_entry_size = 12;
constexpr std::size_t next_dir_size = 4;
constexpr std::size_t max_dir_entries = 64;
// An MP entry: attribute (4), size (4), offset (4), two dependent picture
// numbers (2 each).
constexpr std::size_t mp_entry_size = 16;
// Must equal the number of entries mp_index_segment writes, since both the directory count and the
// offset of the MP entries are computed from it.
constexpr std::size_t written_dir_entries = 3;
constexpr std::uint32_t type_mask = 0x00FFFFFF;
constexpr std::uint32_t multi_frame_category = 0x020000;
constexpr std::uint32_t category_mask = 0xFF0000;
constexpr unsigned segment_header_size = 4;  // FF E2 and the length
constexpr unsigned app2_marker = 0xE2;
constexpr unsigned marker_fill = 0xFF;
// How far the search for a picture's start reads ahead in one piece.
constexpr std::size_t search_piece = 1 << 16;

class Writer {
public:
    explicit Writer(bool big) : big_(big) {}
    void u16(std::uint32_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void bytes(std::string_view b) { out += b; }
    std::string out;

private:
    void put(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            // For 42 in two bytes, big-endian shifts by 8 then 0 and gives 00 2A; little-endian
            // shifts by 0 then 8 and gives 2A 00.
            const int shift = big_ ? 8 * (n - 1 - i) : 8 * i;
            out += char((v >> shift) & 0xFF);
        }
    }
    bool big_;
};

}  // namespace

std::optional<MpIndex> read_mp_index(std::string_view payload) {
    if (!payload.starts_with(mpf_signature)) return std::nullopt;
    const std::string_view tiff = payload.substr(mpf_signature.size());
    if (tiff.size() < tiff_header_size) return std::nullopt;
    MpIndex index;
    if (tiff.starts_with(big_endian_mark))
        index.big_endian = true;
    else if (!tiff.starts_with(little_endian_mark))
        return std::nullopt;
    tEndInd e;
    e.byte_order_big_endian = index.big_endian;
    e.set_block(std::string(tiff));
    // tEndInd positions are 1-based.
    if (e.read16(3) != tiff_magic) return std::nullopt;
    // Offsets in the index count from the TIFF header, where the block also starts, so each read
    // adds 1: a directory at offset 8 has its count at position 9. Going through uint32 keeps
    // large offsets positive.
    const std::int64_t dir = std::int64_t(std::uint32_t(e.read32(5)));
    const std::int64_t count = e.read16(dir + 1);
    if (count <= 0 || std::size_t(count) > max_dir_entries) return std::nullopt;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = dir + std::int64_t(count_size) + i * std::int64_t(dir_entry_size);
        if (e.read16(at + 1) != mp_entry) continue;
        // The number of pictures comes from this entry's byte count, not from the number_of_images
        // tag: 32 bytes make 2 entries, and a remainder below 16 is dropped.
        const std::int64_t n = std::int64_t(std::uint32_t(e.read32(at + 5))) / std::int64_t(mp_entry_size);
        const std::int64_t first = std::int64_t(std::uint32_t(e.read32(at + 9)));
        // One bad range rejects the whole index. The sum is made in 64 bits, so 32-bit values from
        // the file cannot wrap it past the check.
        if (n <= 0 || first + n * std::int64_t(mp_entry_size) > std::int64_t(tiff.size())) return std::nullopt;
        for (std::int64_t k = 0; k < n; ++k) {
            const std::int64_t p = first + k * std::int64_t(mp_entry_size) + 1;
            index.entries.push_back({.attribute = std::uint32_t(e.read32(p)),
                                     .size = std::uint32_t(e.read32(p + 4)),
                                     .offset = std::uint32_t(e.read32(p + 8))});
        }
        return index;
    }
    return std::nullopt;
}

std::string mp_index_segment(const MpIndex& index) {
    Writer w(index.big_endian);
    // 8 + 2 + 3 * 12 + 4 = 50: the MP entries directly follow the directory, so this sum must
    // match what is written before them.
    const std::size_t entries_at = tiff_header_size + count_size + written_dir_entries * dir_entry_size + next_dir_size;
    const auto n = std::uint32_t(index.entries.size());
    w.bytes(index.big_endian ? big_endian_mark : little_endian_mark);
    w.u16(tiff_magic);
    w.u32(std::uint32_t(tiff_header_size));
    w.u16(std::uint32_t(written_dir_entries));
    // Tag, type, count, value (or its offset).
    w.u16(mp_version), w.u16(undefined_type), w.u32(std::uint32_t(mp_format_version.size())),
        w.bytes(mp_format_version);
    // The version above and this count fit the four-byte value field and are stored in place; the
    // MP entries do not, so their field holds an offset.
    w.u16(number_of_images), w.u16(long_type), w.u32(1), w.u32(n);
    w.u16(mp_entry), w.u16(undefined_type), w.u32(n * std::uint32_t(mp_entry_size)), w.u32(std::uint32_t(entries_at));
    // A next-directory offset of 0 ends the chain.
    w.u32(0);
    for (const MpEntry& entry : index.entries) {
        w.u32(entry.attribute), w.u32(entry.size), w.u32(entry.offset);
        w.u16(0), w.u16(0);
    }
    // The length counts its own two bytes but not the marker: two pictures give 2 + 4 + 50 + 32 =
    // 88, in a segment of 90 bytes.
    const std::size_t length = 2 + mpf_signature.size() + w.out.size();
    return std::string{char(marker_fill), char(app2_marker), char(length >> 8), char(length & 0xFF)} +
           std::string(mpf_signature) + w.out;
}

bool is_multi_frame_picture(std::uint32_t attribute) {
    // Only bits 16 to 23 decide: 0x20020002 is reduced to 0x020000 and matches, while 0x00030000
    // does not.
    return ((attribute & type_mask) & category_mask) == multi_frame_category;
}

std::string_view SourceWindow::bytes_at(std::int64_t offset, std::size_t want) {
    if (offset < 0 || offset >= size_) return {};
    const std::string_view v = src_.bytes_at(start_ + offset, want);
    // The source may return bytes beyond the window, so the view is cut at its end: at offset 90
    // of a window of 100, at most 10 remain.
    return v.substr(0, std::size_t(std::min<std::int64_t>(std::int64_t(v.size()), size_ - offset)));
}

std::optional<std::int64_t> find_picture_start(ByteSource& src, std::int64_t from) {
    for (std::int64_t pos = from; pos < src.size();) {
        const std::string_view v = src.bytes_at(pos, search_piece + picture_start.size());
        if (v.size() < picture_start.size()) return std::nullopt;
        const std::size_t hit = v.find(picture_start);
        if (hit != std::string_view::npos) return pos + std::int64_t(hit);
        // Keeps the last two bytes for the next piece, so a start split across two pieces is still
        // found. At least three bytes are in view here, so pos moves by one or more.
        pos += std::int64_t(v.size() - (picture_start.size() - 1));
    }
    return std::nullopt;
}

// Ties the header's constant to this layout: 4 bytes of marker and length plus 4 of signature put
// the TIFF header at byte 8 of the segment.
static_assert(std::int64_t(segment_header_size + mpf_signature.size()) == mpf_origin_in_segment);

}  // namespace pixelvane
