/*
 * Reads and writes the boxes of ISO base media files: headers, the fields inside a box, and the
 * brands of the leading ftyp box. The walkers go from header to header without entering payloads,
 * and all take their headers through one checked reader, so a box that does not fit its container
 * ends the walk with a format error. Field reads go through a cursor that checks the bytes left
 * before it moves. The writing side appends big-endian values to a string and picks the header
 * form by size.
 */
#include "formats/common/isobmff/boxes.h"

#include <algorithm>
#include <limits>

#include "base/format_error.h"

namespace pixelvane::isobmff {

namespace {

constexpr std::int64_t compact_header = 8;
constexpr std::int64_t large_header = 16;
constexpr std::uint32_t size_is_large = 1;
constexpr std::uint32_t size_to_end = 0;
constexpr std::uint64_t max_box_size = std::uint64_t(1) << 62;

std::string place_text(std::string_view within) {
    return within.empty() ? std::string() : " in '" + std::string(within) + "'";
}

// The header of the box at pos, read from head (the bytes from pos on, at
// least 16 of them unless the block ends sooner); limit is the end of what
// holds it.
BoxHeader read_header(std::string_view head, std::int64_t pos, std::int64_t limit, WalkPlace place) {
    const std::string in = place_text(place.within);
    // Fewer than 8 bytes cannot hold the size and the type, which are read next without a check of
    // their own.
    if (head.size() < std::size_t(compact_header))
        fail_structure(place.family, "a box header is cut short at offset " + std::to_string(pos) + in);
    BoxHeader b;
    b.start = pos;
    b.type = be32(head, 4);
    b.header_size = compact_header;
    const std::uint32_t size32 = be32(head, 0);
    std::uint64_t size = size32;
    if (size32 == size_is_large) {
        if (head.size() < std::size_t(large_header))
            fail_structure(place.family, "a box header is cut short at offset " + std::to_string(pos) + in);
        // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
        // header 16 bytes long.
        size = be64(head, 8);
        b.header_size = large_header;
    } else if (size32 == size_to_end) {
        // A size of 0 stands for everything up to the limit. The flag is kept because such a box
        // cannot be copied as it is to a place where more follows.
        size = std::uint64_t(limit - pos);
        b.to_end = true;
    }
    const std::string named = "the '" + fourcc_text(b.type) + "' box at offset " + std::to_string(pos) + in;
    // A size below the header's own would let a walker stand still or step back, since it goes on
    // at the box's end. The upper bound keeps the conversion to a signed size below from
    // overflowing.
    if (size < std::uint64_t(b.header_size) || size > max_box_size)
        fail_structure(place.family, named + " has an impossible size");
    // Compared with the room left, not by adding to pos, so a huge size cannot overflow. With pos
    // 40 and limit 100, a size of 60 passes and 61 fails.
    if (std::int64_t(size) > limit - pos)
        fail_structure(place.family,
                       named + " runs past the end of " + (place.within.empty() ? "the file" : "its box"));
    b.size = std::int64_t(size);
    return b;
}

}  // namespace

// The first character lands in the highest byte, as be32 reads a type from a file. Missing
// characters count as zero bytes: "Ex" gives 0x45780000.
FourCC fourcc_of(std::string_view s) {
    FourCC v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | (i < s.size() ? std::uint8_t(s[i]) : 0);
    return v;
}

std::string fourcc_text(FourCC type) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((type >> shift) & 0xFF);
        // Bytes outside printable ASCII become '?', so a damaged type can stand in an error
        // message.
        s += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return s;
}

void fail_structure(std::string_view family, const std::string& what) {
    fail_format(std::string(family) + " structure error: " + what);
}

// The caller must have checked that 4 bytes stand at this place. Each goes through an unsigned
// type first, as a plain char of 0x80 or more may be negative and would spill into the higher
// bits.
std::uint32_t be32(std::string_view v, std::size_t at) {
    return std::uint32_t(std::uint8_t(v[at])) << 24 | std::uint32_t(std::uint8_t(v[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(v[at + 2])) << 8 | std::uint32_t(std::uint8_t(v[at + 3]));
}

std::uint64_t be64(std::string_view v, std::size_t at) { return std::uint64_t(be32(v, at)) << 32 | be32(v, at + 4); }

// --- Walking -------------------------------------------------------------------

std::optional<BoxHeader> FileBoxWalker::next() {
    const std::int64_t size = src_.size();
    if (pos_ >= size) return std::nullopt;
    const BoxHeader b = read_header(src_.bytes_at(pos_, std::size_t(large_header)), pos_, size, {family_, {}});
    // Moves on only after the header was accepted; next() ends once the position reaches the
    // file's size.
    pos_ = b.end();
    return b;
}

// Makes much the same tests as read_header but answers false where that throws, and also wants a
// printable type, so it can be asked about bytes that may not be a box at all.
bool whole_box_at(ByteSource& src, std::int64_t pos) {
    const std::int64_t file_size = src.size();
    const std::string_view head = src.bytes_at(pos, std::size_t(large_header));
    if (head.size() < std::size_t(compact_header)) return false;
    const std::string_view type = head.substr(4, 4);
    if (!std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return false;
    const std::uint64_t size32 = be32(head, 0);
    if (size32 == 0) return true;
    std::uint64_t size = size32;
    std::int64_t header = compact_header;
    if (size32 == 1) {
        if (head.size() < std::size_t(large_header)) return false;
        size = be64(head, 8);
        header = large_header;
    }
    // At least 8 bytes were read at pos, so the difference is positive and can be compared
    // unsigned.
    return size >= std::uint64_t(header) && size <= std::uint64_t(file_size - pos);
}

std::vector<BoxHeader> walk_file_boxes(ByteSource& src, std::string_view family) {
    std::vector<BoxHeader> boxes;
    FileBoxWalker walker(src, family);
    while (const std::optional<BoxHeader> b = walker.next()) boxes.push_back(*b);
    return boxes;
}

std::vector<BoxHeader> walk_boxes(std::string_view bytes, std::int64_t from, std::int64_t to, WalkPlace place) {
    std::vector<BoxHeader> boxes;
    for (std::int64_t pos = from; pos < to;) {
        // The view stops at the end of the range, so a header that crosses it is reported as cut
        // short and is not completed with bytes from outside.
        const std::string_view head = bytes.substr(std::size_t(pos), std::size_t(std::min(to - pos, large_header)));
        const BoxHeader b = read_header(head, pos, to, place);
        boxes.push_back(b);
        pos = b.end();
    }
    return boxes;
}

std::vector<BoxHeader> walk_boxes(ByteSource& src, std::int64_t from, std::int64_t to, WalkPlace place) {
    std::vector<BoxHeader> boxes;
    for (std::int64_t pos = from; pos < to;) {
        const std::size_t want = std::size_t(std::min(to - pos, large_header));
        // The cut to want holds the header inside the range even if the source hands back a longer
        // view.
        const BoxHeader b = read_header(src.bytes_at(pos, want).substr(0, want), pos, to, place);
        boxes.push_back(b);
        pos = b.end();
    }
    return boxes;
}

std::string copied_box(std::string_view bytes, const BoxHeader& b) {
    std::string out(box_bytes(bytes, b));
    if (!b.to_end) return out;
    // A box that ran to the end gets its real size written out, so that it can be followed by
    // others. One with 100 bytes of payload had size 0 in its header and now has 108.
    return box_header(b.type, b.size - b.header_size) + out.substr(std::size_t(b.header_size));
}

// --- Reading fields ------------------------------------------------------------

void BoxReader::need(std::size_t n) const {
    if (n > left()) fail_structure(family_, "the '" + fourcc_text(type_) + "' box is cut short");
}

std::uint8_t BoxReader::u8() {
    need(1);
    return std::uint8_t(bytes_[pos_++]);
}

std::uint16_t BoxReader::u16() {
    need(2);
    const auto v = std::uint16_t(std::uint8_t(bytes_[pos_]) << 8 | std::uint8_t(bytes_[pos_ + 1]));
    pos_ += 2;
    return v;
}

std::uint32_t BoxReader::u32() {
    need(4);
    const std::uint32_t v = be32(bytes_, pos_);
    pos_ += 4;
    return v;
}

std::uint64_t BoxReader::u64() {
    need(8);
    const std::uint64_t v = be64(bytes_, pos_);
    pos_ += 8;
    return v;
}

std::uint64_t BoxReader::field(unsigned width) {
    // The width comes from the file in some boxes. Width 0 means the field is absent and reads as
    // 0 without moving the cursor.
    switch (width) {
        case 0:
            return 0;
        case 2:
            return u16();
        case 4:
            return u32();
        case 8:
            return u64();
        default:
            fail_structure(family_,
                           "a field of " + std::to_string(width) + " bytes in the '" + fourcc_text(type_) + "' box");
    }
}

BoxReader::FullHeader BoxReader::full_header() {
    const std::uint32_t v = u32();
    // The top byte is the version and the other 24 bits are the flags: 0x01000002 gives version 1
    // and flags 2.
    return {std::uint8_t(v >> 24), v & 0xFFFFFF};
}

std::string_view BoxReader::take(std::size_t n) {
    need(n);
    // The result is a view into the reader's bytes, so it is valid only as long as they are.
    const std::string_view v = bytes_.substr(pos_, n);
    pos_ += n;
    return v;
}

std::string_view BoxReader::c_string() {
    const std::size_t end = bytes_.find('\0', pos_);
    // Without a closing NUL the string is the rest of the box, and this is no error. With one, the
    // cursor goes past it, though the NUL is not part of the result.
    const std::string_view v = bytes_.substr(pos_, end == std::string_view::npos ? left() : end - pos_);
    pos_ = end == std::string_view::npos ? bytes_.size() : end + 1;
    return v;
}

// --- Writing fields ------------------------------------------------------------

void put_u8(std::string& out, std::uint8_t v) { out += char(v); }

void put_u16(std::string& out, std::uint16_t v) {
    out += char(v >> 8);
    out += char(v & 0xFF);
}

void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, std::uint16_t(v >> 16));
    put_u16(out, std::uint16_t(v & 0xFFFF));
}

void put_u64(std::string& out, std::uint64_t v) {
    put_u32(out, std::uint32_t(v >> 32));
    put_u32(out, std::uint32_t(v & 0xFFFFFFFF));
}

bool fits_field(std::uint64_t v, unsigned width) {
    // The test for 8 comes first, because shifting a 64-bit value by 64 is undefined. A width of 2
    // takes 65535 but not 65536, and a width of 0 takes only 0.
    return width >= 8 || (width > 0 && v >> (8 * width) == 0) || v == 0;
}

// Narrowing drops high bits without a word, so a value that may be too large has to go through
// fits_field first.
void put_field(std::string& out, std::uint64_t v, unsigned width) {
    switch (width) {
        case 0:
            return;
        case 2:
            put_u16(out, std::uint16_t(v));
            return;
        case 4:
            put_u32(out, std::uint32_t(v));
            return;
        default:
            put_u64(out, v);
    }
}

std::string box_header(FourCC type, std::int64_t payload_size) {
    std::string out;
    const std::int64_t size = compact_header + payload_size;
    // The size counts the header too, so the largest payload with a short header is 4294967287
    // bytes. One byte more takes the long form, whose size counts 16 header bytes.
    if (size <= std::int64_t(std::numeric_limits<std::uint32_t>::max())) {
        put_u32(out, std::uint32_t(size));
        put_u32(out, type);
        return out;
    }
    put_u32(out, size_is_large);
    put_u32(out, type);
    put_u64(out, std::uint64_t(large_header + payload_size));
    return out;
}

std::string make_box(FourCC type, std::string_view payload) {
    std::string out = box_header(type, std::int64_t(payload.size()));
    out += payload;
    return out;
}

std::string make_full_box(FourCC type, std::uint8_t version, std::uint32_t flags, std::string_view payload) {
    std::string body;
    body.reserve(payload.size() + 4);
    // The mask keeps flags above 24 bits from changing the version.
    put_u32(body, std::uint32_t(version) << 24 | (flags & 0xFFFFFF));
    body += payload;
    return make_box(type, body);
}

// --- Brands --------------------------------------------------------------------

namespace {

constexpr std::size_t major_brand_at = 8;
constexpr std::size_t compatible_brands_at = 16;

}  // namespace

std::vector<FourCC> ftyp_brands(std::string_view head) {
    if (head.size() < compatible_brands_at || be32(head, 4) != box::ftyp) return {};
    const std::size_t size = be32(head, 0);
    // This also turns away sizes 0 and 1, which have a special meaning elsewhere but are not
    // followed here.
    if (size < compatible_brands_at) return {};
    std::vector<FourCC> brands{be32(head, major_brand_at)};
    // head may be just the start of the box, so brands past its end are left out. A box of 24
    // bytes gives the major brand and two compatible ones; from a head of 20 bytes one of those
    // two is read.
    const std::size_t end = std::min(size, head.size());
    for (std::size_t at = compatible_brands_at; at + 4 <= end; at += 4) brands.push_back(be32(head, at));
    return brands;
}

}  // namespace pixelvane::isobmff
