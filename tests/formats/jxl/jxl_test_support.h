#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format_row_test_support.h"

namespace pixelvane::test {

std::string be32(std::uint32_t v);
std::string be64(std::uint64_t v);

// A box: BE 32 size, type, payload.
std::string box(const std::string& type, const std::string& payload);
// The same box with size 1 and a BE 64 largesize after the type.
std::string large_box(const std::string& type, const std::string& payload);
// The same box with size 0: it runs to the end of the file.
std::string open_box(const std::string& type, const std::string& payload);
// The signature box and an ftyp box ("jxl ", 0, "jxl ") followed by boxes.
std::string container(const std::vector<std::string>& boxes);
// An Exif box's payload: the BE 32 offset to the TIFF header, that many
// filler bytes, the TIFF structure.
std::string exif_payload(const std::string& tiff, std::uint32_t offset = 0);
// A brob box: the inner type, then the payload Brotli-compressed. Nothing
// when this test build has no Brotli encoder.
std::optional<std::string> brob_box(const std::string& inner_type, const std::string& payload);

// A TIFF structure (big-endian) with Make and, unless 0, Orientation.
std::string exif_tiff(int orientation);

// A bare codestream made by libjxl (lossless) from a fixed pattern.
std::string jxl_codestream(int width, int height);

// The boxes of a container, as type and whole bytes; fails the test on a
// structure it cannot follow.
struct BoxView {
    std::string type;
    std::string bytes;
};
std::vector<BoxView> boxes_of(const std::string& jxl);

// The decoded picture: RGBA, 8 bits, every frame. Nothing when libjxl
// refuses the file.
struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::vector<std::uint8_t>> frames;
    bool operator==(const Decoded&) const = default;
};
std::optional<Decoded> decode_jxl(const std::string& jxl);

}  // namespace pixelvane::test
