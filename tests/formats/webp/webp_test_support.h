#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format_row_test_support.h"

namespace pixelvane::test {

// A chunk: FourCC, LE 32 size, payload, a zero pad byte when the size is odd.
std::string chunk(const std::string& fourcc, const std::string& payload);
// "RIFF", the RIFF size of what follows, "WEBP", the chunks.
std::string riff(const std::vector<std::string>& chunks);
// A VP8X chunk with the given flags and canvas.
std::string vp8x(std::uint8_t flags, int width, int height);
std::string le32(std::uint32_t v);
std::uint32_t read_le32(const std::string& bytes, std::size_t at);

// Image bitstreams made by libwebp from a fixed pattern, as the chunks of
// the simple file it writes ("VP8 " or "VP8L", whole with header).
std::string vp8_chunk(int width, int height);
std::string vp8l_chunk(int width, int height, bool alpha);
// A lossy picture with alpha: libwebp's ALPH and "VP8 " chunks.
std::vector<std::string> alpha_vp8_chunks(int width, int height);
// One animation frame: ANMF at (x, y) holding a VP8L frame of its own.
std::string anmf_chunk(int x, int y, int width, int height, std::uint8_t seed);

// A TIFF structure (little-endian) with Make and, unless 0, Orientation.
std::string exif_tiff(int orientation);

// The chunks of a file in order: FourCC and payload.
struct ChunkView {
    std::string fourcc;
    std::string payload;
};
// Walks a WebP file built or written here; fails the test (ADD_FAILURE) on a
// structure it cannot follow.
std::vector<ChunkView> chunks_of(const std::string& webp);

// The decoded pictures: one RGBA frame for a still, every frame of an
// animation as libwebp's animation decoder composes it. Nothing when libwebp
// refuses the file.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> frames;
    bool operator==(const Decoded&) const = default;
};
std::optional<Decoded> decode_webp(const std::string& webp);

}  // namespace pixelvane::test
