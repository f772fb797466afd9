#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"

namespace pixelvane::webp {

// A WebP file: "RIFF", the RIFF size (LE 32, counting from the "WEBP" form
// type on), "WEBP", then chunks up to the RIFF size's end. A chunk: FourCC
// (4), payload size (LE 32), payload, a pad byte when the size is odd.
inline constexpr std::int64_t riff_header_size = 12;
inline constexpr std::int64_t chunk_header_size = 8;
// The RIFF size counts the form type "WEBP" and the chunks after it.
inline constexpr std::int64_t riff_size_origin = 8;

// What the cleaner does with a chunk, by its FourCC.
enum class ChunkRole {
    header,   // VP8X: kept, its metadata flags rewritten
    image,    // VP8, VP8L, ANMF: picture data, kept byte for byte
    keep,     // ALPH, ANIM, ICCP: kept byte for byte
    exif,     // dropped
    xmp,      // dropped
    unknown,  // dropped
};

ChunkRole chunk_role(std::string_view fourcc);

// One top-level chunk as the walk meets it.
struct Chunk {
    std::string fourcc;       // 4 bytes
    std::int64_t offset = 0;  // its header's first byte
    std::int64_t size = 0;    // payload size as the header gives it
    std::int64_t next = 0;    // where the next chunk starts: past the pad byte, when there is one
    ChunkRole role = ChunkRole::unknown;
    std::int64_t payload_at() const { return offset + chunk_header_size; }
    std::int64_t payload_end() const { return payload_at() + size; }
    bool odd() const { return size % 2 != 0; }
    // The size the chunk takes in a copy: header, payload and pad byte.
    std::int64_t padded_size() const { return chunk_header_size + size + (odd() ? 1 : 0); }
};

[[noreturn]] void fail_structure(const std::string& what, std::int64_t offset);

// Walks the chunks of a WebP file one at a time. The constructor reads the
// RIFF header; next() gives the chunks in order, then nothing. Throws
// format_error when the header is not a WebP one, the RIFF size runs past the
// end of the file, or a chunk runs past the RIFF size's end. The pad byte of
// a last chunk that the RIFF size leaves out is let pass.
class ChunkWalker {
public:
    explicit ChunkWalker(ByteSource& src);
    std::optional<Chunk> next();
    // The end of the RIFF data: what follows is not part of the image.
    std::int64_t riff_end() const { return riff_end_; }

private:
    ByteSource& src_;
    std::int64_t riff_end_ = 0;
    std::int64_t pos_ = riff_header_size;
};

// The payload bytes of a chunk, at most limit of them.
std::string read_payload(ByteSource& src, const Chunk& chunk, std::int64_t limit);

// VP8X payload: flags (1), reserved (3), canvas width - 1 (LE 24), canvas
// height - 1 (LE 24).
inline constexpr std::int64_t vp8x_payload_size = 10;
enum Vp8xFlag : std::uint8_t {
    animation_flag = 0x02,
    xmp_flag = 0x04,
    exif_flag = 0x08,
    alpha_flag = 0x10,
    icc_flag = 0x20,
};

// The canvas a VP8 or VP8L bitstream codes, read from its first bytes.
struct Canvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool alpha = false;
};

// Reads the frame header of a VP8 (key frame) or VP8L bitstream. Throws
// format_error when the bytes are not such a header.
Canvas bitstream_canvas(std::string_view fourcc, std::string_view payload, std::int64_t offset);

// A whole VP8X chunk (header and payload) for a canvas, with the given flags.
std::string vp8x_chunk(const Canvas& canvas, std::uint8_t flags);

// A chunk of our own: FourCC, size, payload, the pad byte when the size is
// odd.
std::string make_chunk(std::string_view fourcc, std::string_view payload);

std::string le32(std::uint32_t v);
std::uint32_t read_le32(std::string_view bytes, std::size_t at);

}  // namespace pixelvane::webp
