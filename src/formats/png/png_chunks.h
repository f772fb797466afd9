#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"

// The chunk structure of PNG (and APNG) files.
namespace pixelvane::png {

// The eight bytes every PNG file starts with.
inline constexpr std::string_view signature("\x89PNG\r\n\x1A\n", 8);

// A chunk: data length (4, big-endian, at most 2^31 - 1), type (4 ASCII
// letters), data, CRC (4, big-endian) of the type and the data.
inline constexpr std::int64_t length_size = 4;
inline constexpr std::int64_t type_size = 4;
inline constexpr std::int64_t crc_size = 4;
inline constexpr std::int64_t header_size = length_size + type_size;
inline constexpr std::uint32_t max_chunk_length = 0x7FFFFFFF;

struct Chunk {
    std::int64_t start = 0;    // offset of its length field
    std::uint32_t length = 0;  // of its data
    std::string type;          // four letters
    std::int64_t data_start() const { return start + header_size; }
    std::int64_t data_end() const { return data_start() + length; }
    std::int64_t end() const { return data_end() + crc_size; }
    // A chunk whose type starts with an upper-case letter is needed to show
    // the picture; the others are ancillary.
    bool is_critical() const;
};

// Throws format_error "PNG structure error: <what> at offset <offset>".
[[noreturn]] void fail_structure(const std::string& what, std::int64_t offset);

// The chunk whose length field is at offset, its data not read. Throws
// format_error when its header is cut short, its length is above 2^31 - 1,
// its type is not four letters, or it runs past the end of the file.
Chunk chunk_at(ByteSource& src, std::int64_t offset);

// Reads a file's chunks in order, from IHDR to IEND, without reading their
// data: the walk holds nothing but its position, whatever the file's size.
class ChunkWalker {
public:
    // Throws format_error when the file does not start with the signature.
    explicit ChunkWalker(ByteSource& src);

    // The next chunk, or nothing once IEND has been passed. Throws
    // format_error when the structure does not hold: a first chunk other
    // than IHDR, a length above 2^31 - 1, a type that is not four letters,
    // a chunk that runs past the end of the file, or no IEND.
    std::optional<Chunk> next();

    // Where the picture ends: just past IEND, once next() has answered
    // nothing. Bytes from here on are data after the image.
    std::int64_t image_end() const { return pos_; }

private:
    ByteSource& src_;
    std::int64_t pos_ = std::int64_t(signature.size());
    bool first_ = true;
    bool done_ = false;
};

// The CRC of a chunk's type and data, computed from the source piece by
// piece.
std::uint32_t computed_crc(ByteSource& src, const Chunk& chunk);

// Throws format_error when the CRC stored in the chunk is not the one its
// bytes give.
void check_crc(ByteSource& src, const Chunk& chunk);

// A chunk holding data, with its length and CRC.
std::string make_chunk(std::string_view type, std::string_view data);

}  // namespace pixelvane::png
