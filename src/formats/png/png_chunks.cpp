/*
 * Reads, checks and builds PNG chunks. ChunkWalker::next steps from header to header through
 * chunk_at, which checks length, type and bounds before the walk's position moves, so a chunk it
 * returns lies inside the file. The walk does not look at CRCs: check_crc is a separate call that
 * reads the chunk's type and data. Structural failures go through fail_structure, which adds the
 * offset to the message.
 */
#include "formats/png/png_chunks.h"

#include <zlib.h>

#include <algorithm>

#include "base/ascii_text.h"
#include "base/format_error.h"

namespace pixelvane::png {

namespace {

// Needs at least four bytes. The uint8_t casts keep a byte above 0x7F from sign-extending over the
// higher ones; 00 00 01 02 gives 258.
std::uint32_t read_be32(std::string_view bytes) {
    return std::uint32_t(std::uint8_t(bytes[0])) << 24 | std::uint32_t(std::uint8_t(bytes[1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[2])) << 8 | std::uint32_t(std::uint8_t(bytes[3]));
}

std::string be32(std::uint32_t v) {
    return {char(v >> 24 & 0xFF), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}

// zlib's crc32 of no bytes: where every CRC starts.
constexpr std::uint32_t crc_start = 0;

bool is_letter(char c) { return ascii::is_upper(c) || ascii::is_lower(c); }

bool is_chunk_type(std::string_view type) { return std::all_of(type.begin(), type.end(), is_letter); }

std::uint32_t update_crc(std::uint32_t crc, std::string_view bytes) {
    return std::uint32_t(::crc32_z(uLong(crc), reinterpret_cast<const Bytef*>(bytes.data()), z_size_t(bytes.size())));
}

}  // namespace

bool Chunk::is_critical() const { return !type.empty() && ascii::is_upper(type[0]); }

void fail_structure(const std::string& what, std::int64_t offset) {
    fail_format("PNG structure error: " + what + " at offset " + std::to_string(offset));
}

ChunkWalker::ChunkWalker(ByteSource& src) : src_(src) {
    if (src_.bytes_at(0, signature.size()).substr(0, signature.size()) != signature)
        fail_structure("no PNG signature", 0);
}

Chunk chunk_at(ByteSource& src, std::int64_t offset) {
    const std::string_view header = src.bytes_at(offset, std::size_t(header_size));
    if (header.size() < std::size_t(header_size)) fail_structure("the file ends inside a chunk header", offset);
    Chunk chunk;
    chunk.start = offset;
    chunk.length = read_be32(header);
    chunk.type = std::string(header.substr(std::size_t(length_size), std::size_t(type_size)));
    if (chunk.length > max_chunk_length) fail_structure("a chunk length above 2^31 - 1", offset);
    if (!is_chunk_type(chunk.type)) fail_structure("a chunk type that is not four letters", offset);
    // The sum is 64-bit, so the largest length cannot wrap it: a chunk at 8 would end at 8 + 8 +
    // 2147483647 + 4 = 2147483667. Ending exactly at the file's size is accepted.
    if (chunk.end() > src.size()) fail_structure("chunk " + chunk.type + " runs past the end of the file", offset);
    return chunk;
}

std::optional<Chunk> ChunkWalker::next() {
    if (done_) return std::nullopt;
    // Only IEND ends the walk normally, so running out of bytes here is an error even on a chunk
    // boundary.
    if (pos_ + header_size > src_.size())
        fail_structure(first_ ? "the file ends before IHDR" : "the file ends before IEND", pos_);
    Chunk chunk = chunk_at(src_, pos_);
    if (first_ && chunk.type != "IHDR") fail_structure("the first chunk is " + chunk.type + ", not IHDR", pos_);
    first_ = false;
    done_ = chunk.type == "IEND";
    pos_ = chunk.end();
    return chunk;
}

std::uint32_t computed_crc(ByteSource& src, const Chunk& chunk) {
    std::uint32_t crc = crc_start;
    // The CRC leaves out the length field: for a chunk at 8 with 13 data bytes, it covers offsets
    // 12 up to 29.
    std::int64_t pos = chunk.start + length_size;
    while (pos < chunk.data_end()) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(chunk.data_end() - pos, ByteSource::max_piece));
        const std::string_view piece = src.bytes_at(pos, want).substr(0, want);
        // A short piece is fine, as pos moves by what was read, but an empty one would loop
        // forever.
        if (piece.empty()) fail_structure("chunk " + chunk.type + " runs past the end of the file", chunk.start);
        crc = update_crc(crc, piece);
        pos += std::int64_t(piece.size());
    }
    return crc;
}

void check_crc(ByteSource& src, const Chunk& chunk) {
    // Computed before the stored CRC is fetched, because these further reads could invalidate a
    // view taken earlier.
    const std::uint32_t crc = computed_crc(src, chunk);
    const std::string_view stored = src.bytes_at(chunk.data_end(), std::size_t(crc_size));
    if (stored.size() < std::size_t(crc_size))
        fail_structure("chunk " + chunk.type + " runs past the end of the file", chunk.start);
    if (read_be32(stored) != crc) fail_structure("bad CRC in chunk " + chunk.type, chunk.start);
}

std::string make_chunk(std::string_view type, std::string_view data) {
    std::string out = be32(std::uint32_t(data.size()));
    out += type;
    out += data;
    // out holds length, type and data by now; skipping the first four bytes leaves what the CRC
    // covers.
    out += be32(update_crc(crc_start, out.substr(std::size_t(length_size))));
    return out;
}

}  // namespace pixelvane::png
