/*
 * Makes WebP test files and takes them apart again. The builders return whole chunks as strings,
 * which riff joins into a file, and libwebp encodes a computed pixel pattern for the image data.
 * chunks_of and decode_webp go the other way, giving a file's chunks and its pixels. The size
 * fields on both sides go through le32 and read_le32.
 */
#include "webp_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace pixelvane::test {

namespace {

// A fixed pattern of RGBA pixels; alpha varies when asked for.
std::vector<std::uint8_t> pattern(int width, int height, bool alpha, std::uint8_t seed = 0) {
    // Values wrap at 256. With seed 40 and alpha, pixel (3, 2) is 88, 32, 80, 231.
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgba.push_back(std::uint8_t(x * 16 + seed));
            rgba.push_back(std::uint8_t(y * 16));
            rgba.push_back(std::uint8_t((x + y) * 8 + seed));
            rgba.push_back(alpha ? std::uint8_t(255 - x * 8) : 255);
        }
    }
    return rgba;
}

std::string take_webp(std::uint8_t* out, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(out), size);
    // libwebp allocated the buffer, so it is freed with WebPFree once the bytes are copied.
    WebPFree(out);
    return bytes;
}

std::string le24(std::uint32_t v) { return le32(v).substr(0, 3); }

// The chunks of a file libwebp wrote, whole.
std::vector<std::string> whole_chunks(const std::string& webp) {
    std::vector<std::string> out;
    // Starts behind "RIFF", the size and "WEBP". The pad byte stays with its chunk, so the pieces
    // can go straight into riff().
    for (std::size_t pos = 12; pos + 8 <= webp.size();) {
        const std::size_t size = read_le32(webp, pos + 4);
        const std::size_t whole = 8 + size + size % 2;
        out.push_back(webp.substr(pos, whole));
        pos += whole;
    }
    return out;
}

}  // namespace

std::string le32(std::uint32_t v) {
    // Lowest byte first: 1000 becomes E8 03 00 00.
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

std::uint32_t read_le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    // Goes from the highest byte down. The cast keeps bytes above 0x7F from turning negative, and
    // at() throws if fewer than four bytes are left.
    for (std::size_t i = 4; i-- > 0;) v = v << 8 | std::uint8_t(bytes.at(at + i));
    return v;
}

std::string chunk(const std::string& fourcc, const std::string& payload) {
    // The size field counts the payload without the pad byte.
    std::string out = fourcc + le32(std::uint32_t(payload.size())) + payload;
    if (payload.size() % 2 != 0) out += '\0';
    return out;
}

std::string riff(const std::vector<std::string>& chunks) {
    std::string body = "WEBP";
    for (const std::string& c : chunks) body += c;
    // The size counts "WEBP" and all chunks with their pad bytes, 8 less than the whole file.
    return "RIFF" + le32(std::uint32_t(body.size())) + body;
}

std::string vp8x(std::uint8_t flags, int width, int height) {
    // The canvas is stored less one: 16 x 8 gives 0F 00 00 and 07 00 00. The payload is 10 bytes,
    // the chunk 18.
    return chunk("VP8X",
                 std::string{char(flags), 0, 0, 0} + le24(std::uint32_t(width - 1)) + le24(std::uint32_t(height - 1)));
}

std::string vp8_chunk(int width, int height) {
    const std::vector<std::uint8_t> rgba = pattern(width, height, false);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, 90, &out);
    // An opaque picture gives a simple file, so the first chunk is the bitstream. at() throws if
    // libwebp wrote nothing.
    return whole_chunks(take_webp(out, size)).at(0);
}

std::string vp8l_chunk(int width, int height, bool alpha) {
    const std::vector<std::uint8_t> rgba = pattern(width, height, alpha);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    // VP8L holds alpha in its own bitstream, so the file stays simple even with alpha.
    return whole_chunks(take_webp(out, size)).at(0);
}

std::vector<std::string> alpha_vp8_chunks(int width, int height) {
    const std::vector<std::uint8_t> rgba = pattern(width, height, true);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, 90, &out);
    std::vector<std::string> chunks = whole_chunks(take_webp(out, size));
    // Leaves ALPH at 0 and "VP8 " at 1 for callers to put behind a VP8X of their own.
    chunks.erase(chunks.begin());  // libwebp's VP8X
    return chunks;
}

// ANMF payload: X / 2, Y / 2, width - 1, height - 1, duration (LE 24 each),
// flags (1: blend, dispose), then the frame's chunks.
std::string anmf_chunk(int x, int y, int width, int height, std::uint8_t seed) {
    const std::vector<std::uint8_t> rgba = pattern(width, height, true, seed);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    const std::string frame = whole_chunks(take_webp(out, size)).at(0);
    // Odd offsets would be rounded down by the halving, so callers pass even ones. The header is 5
    // * 3 + 1 = 16 bytes.
    const std::string header = le24(std::uint32_t(x / 2)) + le24(std::uint32_t(y / 2)) +
                               le24(std::uint32_t(width - 1)) + le24(std::uint32_t(height - 1)) + le24(100) +
                               std::string(1, '\x02');  // no blending
    return chunk("ANMF", header + frame);
}

std::string exif_tiff(int orientation) {
    // An 8-byte header pointing to a directory at offset 8, then the entry count, 12-byte entries
    // in rising tag order and a zero link to the next directory. With an orientation that makes 38
    // bytes, without it 26. The explicit lengths keep the NULs.
    std::string d("II\x2A\0\x08\0\0\0", 8);
    d += std::string(orientation ? "\x02\0" : "\x01\0", 2);
    d += std::string("\x0F\x01\x02\0\x04\0\0\0Cam\0", 12);  // Make "Cam"
    if (orientation) d += std::string("\x12\x01\x03\0\x01\0\0\0", 8) + char(orientation) + std::string(3, '\0');
    d += std::string(4, '\0');
    return d;
}

std::vector<ChunkView> chunks_of(const std::string& webp) {
    std::vector<ChunkView> out;
    if (webp.size() < 12 || webp.compare(0, 4, "RIFF") != 0) {
        ADD_FAILURE() << "not a RIFF file";
        return out;
    }
    // Follows the RIFF size and not the file length, so bytes behind the RIFF data are not walked.
    const std::size_t end = 8 + std::size_t(read_le32(webp, 4));
    for (std::size_t pos = 12; pos < end;) {
        if (pos + 8 > end) {
            ADD_FAILURE() << "a chunk header past the RIFF data at " << pos;
            break;
        }
        const std::size_t size = read_le32(webp, pos + 4);
        // Leaves the pad byte out of the check, so a last chunk without one is accepted; pos then
        // ends one past end and the loop stops.
        if (pos + 8 + size > end) {
            ADD_FAILURE() << "a chunk past the RIFF data at " << pos;
            break;
        }
        out.push_back({webp.substr(pos, 4), webp.substr(pos + 8, size)});
        pos += 8 + size + size % 2;
    }
    return out;
}

std::optional<Decoded> decode_webp(const std::string& webp) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(webp.data());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, webp.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    Decoded d;
    if (!features.has_animation) {
        std::uint8_t* rgba = WebPDecodeRGBA(data, webp.size(), &d.width, &d.height);
        if (!rgba) return std::nullopt;
        d.frames.emplace_back(rgba, rgba + std::size_t(d.width) * std::size_t(d.height) * 4);
        WebPFree(rgba);
        return d;
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
    // The same byte order as WebPDecodeRGBA above, so stills and animations compare alike.
    options.color_mode = MODE_RGBA;
    const WebPData in{data, webp.size()};
    const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&in, &options),
                                                                           WebPAnimDecoderDelete);
    if (!dec) return std::nullopt;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return std::nullopt;
    d.width = int(info.canvas_width);
    d.height = int(info.canvas_height);
    while (WebPAnimDecoderHasMoreFrames(dec.get())) {
        std::uint8_t* frame = nullptr;
        int timestamp = 0;
        // One frame that fails to decode discards the whole result, so a partly readable animation
        // counts as refused.
        if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) return std::nullopt;
        // The decoder owns the buffer and reuses it, so the frame is copied. It spans the whole
        // canvas: a 6 x 5 frame on 12 x 10 still gives 480 bytes. The timestamp is not kept, so
        // Decoded does not compare timing.
        d.frames.emplace_back(frame, frame + std::size_t(info.canvas_width) * info.canvas_height * 4);
    }
    return d;
}

}  // namespace pixelvane::test
