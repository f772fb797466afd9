/*
 * Reads and writes the chunk layer of a WebP file. A ChunkWalker checks the RIFF header once, then
 * hands out chunks in file order, each given a role from a fixed table and checked against the end
 * of the RIFF data. Callers fetch payload bytes with read_payload; the bitstream reader and the
 * VP8X maker then work on plain bytes, which lets a file without a VP8X chunk be given one.
 * Structural faults leave through fail_structure, which puts the offset in the message.
 */
#include "formats/webp/riff_chunks.h"

#include <algorithm>
#include <iterator>

#include "base/format_error.h"

namespace pixelvane::webp {

namespace {

struct ChunkRow {
    std::string_view fourcc;
    ChunkRole role;
};

// Some writers name the XMP chunk with a NUL for its last letter.
constexpr std::string_view xmp_misspelt("XMP\0", 4);

// clang-format off
constexpr ChunkRow chunk_rows[] = {
    {.fourcc = "VP8X",       .role = ChunkRole::header},
    {.fourcc = "VP8 ",       .role = ChunkRole::image},
    {.fourcc = "VP8L",       .role = ChunkRole::image},
    {.fourcc = "ANMF",       .role = ChunkRole::image},
    {.fourcc = "ALPH",       .role = ChunkRole::keep},
    {.fourcc = "ANIM",       .role = ChunkRole::keep},
    {.fourcc = "ICCP",       .role = ChunkRole::keep},
    {.fourcc = "EXIF",       .role = ChunkRole::exif},
    {.fourcc = "XMP ",       .role = ChunkRole::xmp},
    {.fourcc = xmp_misspelt, .role = ChunkRole::xmp},
};
// clang-format on
static_assert(std::size(chunk_rows) == 10);

// A VP8 key frame: frame tag (3, bit 0 clear for a key frame), start code
// 9D 01 2A, width and height (LE 16 each: 14 bits of size, 2 of scaling).
constexpr std::string_view vp8_start_code = "\x9D\x01\x2A";
constexpr std::size_t vp8_header_size = 10;
constexpr std::uint32_t vp8_size_mask = 0x3FFF;
// A VP8L bitstream: signature 2F, then LE 32: width - 1 (14 bits), height - 1
// (14 bits), alpha in use (1 bit), version (3 bits, 0).
constexpr std::uint8_t vp8l_signature = 0x2F;
constexpr std::size_t vp8l_header_size = 5;
constexpr unsigned vp8l_size_bits = 14;
constexpr std::uint32_t vp8l_size_mask = (1u << vp8l_size_bits) - 1;
constexpr unsigned vp8l_alpha_bit = 28;
constexpr unsigned vp8l_version_shift = 29;

// The cast to unsigned comes before any widening: where char is signed, a byte such as 0x9D would
// otherwise spread its sign bit over the upper bits of the 32-bit results.
std::uint8_t u8(std::string_view v, std::size_t i) { return std::uint8_t(v[i]); }

// There is no range check here or in read_le32, so callers compare the view's size first.
std::uint32_t read_le16(std::string_view v, std::size_t at) {
    return std::uint32_t(u8(v, at)) | std::uint32_t(u8(v, at + 1)) << 8;
}

// Bits above the low 24 are dropped without notice, which le32 relies on being harmless by masking
// and adding the top byte itself.
std::string le24(std::uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF)}; }

}  // namespace

// The comparison covers all four bytes, so the trailing space in "VP8 " counts. A name without a
// row is unknown, and the cleaner drops such chunks.
ChunkRole chunk_role(std::string_view fourcc) {
    for (const ChunkRow& row : chunk_rows)
        if (row.fourcc == fourcc) return row.role;
    return ChunkRole::unknown;
}

void fail_structure(const std::string& what, std::int64_t offset) {
    fail_format("WebP structure error: " + what + " at offset " + std::to_string(offset));
}

std::string le32(std::uint32_t v) { return le24(v & 0xFFFFFF) + char(v >> 24); }

std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
    return read_le16(bytes, at) | read_le16(bytes, at + 2) << 16;
}

ChunkWalker::ChunkWalker(ByteSource& src) : src_(src) {
    const std::string_view head = src.bytes_at(0, std::size_t(riff_header_size));
    if (head.size() < std::size_t(riff_header_size) || head.substr(0, 4) != "RIFF" ||
        head.substr(std::size_t(riff_size_origin), 4) != "WEBP")
        fail_structure("no RIFF WEBP header", 0);
    // The size field counts from byte 8, so a field of 100 puts the end at offset 108. The sum is
    // made in 64 bits and cannot wrap.
    riff_end_ = riff_size_origin + std::int64_t(read_le32(head, 4));
    if (riff_end_ < riff_header_size) fail_structure("a RIFF size too small for its form type", 4);
    if (riff_end_ > src.size()) fail_structure("the RIFF size runs past the end of the file", 4);
}

std::optional<Chunk> ChunkWalker::next() {
    if (pos_ >= riff_end_) return std::nullopt;
    if (pos_ + chunk_header_size > riff_end_) fail_structure("a chunk header runs past the RIFF data", pos_);
    const std::string_view h = src_.bytes_at(pos_, std::size_t(chunk_header_size));
    if (h.size() < std::size_t(chunk_header_size)) fail_structure("a chunk header runs past the end of the file", pos_);
    Chunk c;
    c.fourcc = std::string(h.substr(0, 4));
    c.offset = pos_;
    c.size = read_le32(h, 4);
    c.role = chunk_role(c.fourcc);
    // The size may be anything up to 2^32 - 1, so this check has to pass before a caller reads or
    // copies by it.
    if (c.payload_end() > riff_end_) fail_structure("a chunk runs past the RIFF data", pos_);
    // A chunk at offset 12 with 5 payload bytes ends at 25 and its pad byte moves next to 26. When
    // the RIFF data ends at 25, next stays at 25.
    c.next = std::min(c.payload_end() + (c.odd() ? 1 : 0), riff_end_);
    pos_ = c.next;
    return c;
}

std::string read_payload(ByteSource& src, const Chunk& chunk, std::int64_t limit) {
    // A return means exactly min(size, limit) bytes were read, so a caller that knows the chunk is
    // not empty may index the first byte.
    const std::string bytes = read_bytes(src, chunk.payload_at(), std::size_t(std::min(chunk.size, limit)));
    if (std::int64_t(bytes.size()) < std::min(chunk.size, limit))
        fail_structure("a chunk runs past the end of the file", chunk.offset);
    return bytes;
}

Canvas bitstream_canvas(std::string_view fourcc, std::string_view payload, std::int64_t offset) {
    if (fourcc == "VP8 ") {
        // The size test must stay first: the later reads assume ten bytes.
        if (payload.size() < vp8_header_size || (u8(payload, 0) & 1) != 0 || payload.substr(3, 3) != vp8_start_code)
            fail_structure("a VP8 bitstream without a key frame header", offset);
        // Bytes 80 02 read as 0x0280, a width of 640; the mask drops the two scaling bits.
        const Canvas canvas{read_le16(payload, 6) & vp8_size_mask, read_le16(payload, 8) & vp8_size_mask, false};
        if (canvas.width == 0 || canvas.height == 0) fail_structure("a VP8 bitstream of an empty frame", offset);
        return canvas;
    }
    if (fourcc == "VP8L") {
        if (payload.size() < vp8l_header_size || u8(payload, 0) != vp8l_signature)
            fail_structure("a VP8L bitstream without its signature", offset);
        const std::uint32_t bits = read_le32(payload, 1);
        if (bits >> vp8l_version_shift != 0) fail_structure("a VP8L bitstream of an unknown version", offset);
        // The fields hold size minus one, so 639 means 640 and a zero size cannot be coded. That
        // is why this branch has no test for an empty frame.
        return {(bits & vp8l_size_mask) + 1, (bits >> vp8l_size_bits & vp8l_size_mask) + 1,
                (bits >> vp8l_alpha_bit & 1) != 0};
    }
    fail_structure("no VP8 or VP8L bitstream to size the canvas from", offset);
}

// Width and height must be at least 1, since 0 - 1 would wrap and store 0xFFFFFF; bitstream_canvas
// ensures that. A width of 640 is stored as 639, bytes 7F 02 00.
std::string vp8x_chunk(const Canvas& canvas, std::uint8_t flags) {
    std::string payload{char(flags), 0, 0, 0};
    payload += le24(canvas.width - 1);
    payload += le24(canvas.height - 1);
    return make_chunk("VP8X", payload);
}

std::string make_chunk(std::string_view fourcc, std::string_view payload) {
    std::string out(fourcc);
    // The size field leaves out the pad byte: a payload of 5 bytes records 5 and yields 14 bytes
    // in all.
    out += le32(std::uint32_t(payload.size()));
    out += payload;
    if (payload.size() % 2 != 0) out += '\0';
    return out;
}

}  // namespace pixelvane::webp
