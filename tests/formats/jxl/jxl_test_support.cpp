/*
 * Builds JPEG XL files byte by byte for the tests and reads them back. box, large_box and open_box
 * write the three forms of a box size, and container puts the signature and ftyp boxes in front of
 * a list of them. jxl_codestream has libjxl encode a small picture, while exif_tiff, exif_payload
 * and brob_box supply metadata to go around it. boxes_of and decode_jxl take a finished file apart
 * again, one by structure and the other by pixels.
 */
#include "jxl_test_support.h"

#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#ifdef PIXELVANE_TEST_BROTLI_ENCODER
#include <brotli/encode.h>
#endif

namespace pixelvane::test {

std::string be32(std::uint32_t v) {
    return {char(v >> 24 & 0xFF), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}

std::string be64(std::uint64_t v) { return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v & 0xFFFFFFFF)); }

// The size counts its own eight header bytes, so a one-byte payload gives 9. The type must be four
// characters long, or the size would be wrong.
std::string box(const std::string& type, const std::string& payload) {
    return be32(std::uint32_t(8 + payload.size())) + type + payload;
}

// A size of 1 sends the reader to a 64-bit size behind the type. That one counts all 16 header
// bytes: a four-byte payload gives 20.
std::string large_box(const std::string& type, const std::string& payload) {
    return be32(1) + type + be64(16 + payload.size()) + payload;
}

std::string open_box(const std::string& type, const std::string& payload) { return be32(0) + type + payload; }

std::string container(const std::vector<std::string>& boxes) {
    // The length of 12 is given because the ftyp payload holds zero bytes, at which a string made
    // from the bare literal would end.
    std::string out = box("JXL ", "\x0D\x0A\x87\x0A") + box("ftyp", std::string("jxl \0\0\0\0jxl ", 12));
    for (const std::string& b : boxes) out += b;
    return out;
}

// The offset counts from behind its own four bytes, and filler closes the gap: an offset of 6 puts
// the TIFF at byte 10 of the payload.
std::string exif_payload(const std::string& tiff, std::uint32_t offset) {
    return be32(offset) + std::string(offset, 'f') + tiff;
}

std::optional<std::string> brob_box(const std::string& inner_type, const std::string& payload) {
#ifdef PIXELVANE_TEST_BROTLI_ENCODER
    std::string out(BrotliEncoderMaxCompressedSize(payload.size()), '\0');
    // Goes in as the room in the buffer and comes back as the length of the compressed stream.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, payload.size(),
                               reinterpret_cast<const std::uint8_t*>(payload.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return box("brob", inner_type + out);
#else
    (void)inner_type;
    (void)payload;
    return std::nullopt;
#endif
}

// A big-endian TIFF whose one directory starts at byte 8. An entry takes 12 bytes, and "Cam" with
// its closing zero just fills the four-byte value field, so no value has to lie elsewhere. Make
// (0x010F) comes before the orientation (0x0112) because TIFF wants its tags in ascending order.
// Orientation 0 leaves that entry out and makes the entry count 1 instead of 2.
std::string exif_tiff(int orientation) {
    std::string d("MM\0\x2A\0\0\0\x08", 8);
    d += std::string(orientation ? "\0\x02" : "\0\x01", 2);
    d += std::string(
        "\x01\x0F\0\x02\0\0\0\x04"
        "Cam\0",
        12);  // Make "Cam"
    // The value is a 16-bit number at the front of a four-byte field: a zero, the orientation,
    // then two zeros.
    if (orientation) d += std::string("\x01\x12\0\x03\0\0\0\x01\0", 9) + char(orientation) + std::string(2, '\0');
    d += std::string(4, '\0');
    return d;
}

std::string jxl_codestream(int width, int height) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (const int v : {x * 16, y * 16, (x + y) * 8}) rgb.push_back(std::uint8_t(v));
    const std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> enc(JxlEncoderCreate(nullptr), JxlEncoderDestroy);
    JxlEncoderUseContainer(enc.get(), JXL_FALSE);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = std::uint32_t(width);
    info.ysize = std::uint32_t(height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // libjxl requires this for lossless encoding.
    info.uses_original_profile = JXL_TRUE;
    EXPECT_EQ(JXL_ENC_SUCCESS, JxlEncoderSetBasicInfo(enc.get(), &info));
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    EXPECT_EQ(JXL_ENC_SUCCESS, JxlEncoderSetColorEncoding(enc.get(), &colour));
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    EXPECT_EQ(JXL_ENC_SUCCESS, JxlEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size()));
    JxlEncoderCloseInput(enc.get());
    std::string out(4096, '\0');
    std::size_t used = 0;
    for (;;) {
        // Worked out anew in each round, since the resize below may move the buffer; used is a
        // count and outlives the move.
        auto* next = reinterpret_cast<std::uint8_t*>(out.data() + used);
        std::size_t avail = out.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc.get(), &next, &avail);
        used = out.size() - avail;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) {
            EXPECT_EQ(JXL_ENC_SUCCESS, status);
            break;
        }
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

std::vector<BoxView> boxes_of(const std::string& jxl) {
    std::vector<BoxView> out;
    for (std::size_t pos = 0; pos < jxl.size();) {
        if (pos + 8 > jxl.size()) {
            ADD_FAILURE() << "a box header past the end at " << pos;
            break;
        }
        std::uint64_t size = std::uint8_t(jxl[pos]) << 24 | std::uint8_t(jxl[pos + 1]) << 16 |
                             std::uint8_t(jxl[pos + 2]) << 8 | std::uint8_t(jxl[pos + 3]);
        if (size == 1) {
            size = 0;
            for (std::size_t i = 0; i < 8; ++i) size = size << 8 | std::uint8_t(jxl.at(pos + 8 + i));
        }
        // Size 0 marks an open box, which reaches to the end of the file.
        if (size == 0) size = jxl.size() - pos;
        // Refusing sizes below 8 also makes sure that pos moves on in each round.
        if (size < 8 || pos + size > jxl.size()) {
            ADD_FAILURE() << "a box past the end at " << pos;
            break;
        }
        out.push_back({jxl.substr(pos + 4, 4), jxl.substr(pos, std::size_t(size))});
        pos += std::size_t(size);
    }
    return out;
}

std::optional<Decoded> decode_jxl(const std::string& jxl) {
    const std::unique_ptr<JxlDecoder, void (*)(JxlDecoder*)> dec(JxlDecoderCreate(nullptr), JxlDecoderDestroy);
    if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
        return std::nullopt;
    if (JxlDecoderSetInput(dec.get(), reinterpret_cast<const std::uint8_t*>(jxl.data()), jxl.size()) != JXL_DEC_SUCCESS)
        return std::nullopt;
    JxlDecoderCloseInput(dec.get());
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Decoded d;
    std::vector<std::uint8_t> frame;
    for (;;) {
        switch (JxlDecoderProcessInput(dec.get())) {
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info;
                if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return std::nullopt;
                d.width = info.xsize;
                d.height = info.ysize;
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                std::size_t size = 0;
                if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS) return std::nullopt;
                // The decoder keeps a pointer into frame and fills it until JXL_DEC_FULL_IMAGE, so
                // frame must not be resized in between. The push_back there copies it, which frees
                // the buffer for the next frame.
                frame.assign(size, 0);
                if (JxlDecoderSetImageOutBuffer(dec.get(), &format, frame.data(), frame.size()) != JXL_DEC_SUCCESS)
                    return std::nullopt;
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                d.frames.push_back(frame);
                break;
            case JXL_DEC_SUCCESS:
                return d;
            default:
                return std::nullopt;  // an error, or input cut short
        }
    }
}

}  // namespace pixelvane::test
