#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small builders of PNG bytes for the tests: chunks with their CRCs, text
// chunks, raw profiles and Exif, and a libpng decode to compare pixels.
namespace pixelvane::png_test {

std::string be32(std::uint32_t v);

// Length, type, data and the CRC of type and data (zlib's crc32).
std::string chunk(std::string_view type, std::string_view data);

// The chunk with its CRC's last byte changed.
std::string with_bad_crc(std::string chunk_bytes);

// The PNG signature followed by the chunks.
std::string png_file(const std::vector<std::string>& chunks);

// A 2 x 2 picture of 8-bit grey: its IHDR, and one IDAT holding its rows.
std::string ihdr();
std::string idat();
std::string iend();

// The three chunks that make the smallest whole picture, with extra
// chunks placed around the IDAT.
std::string picture(const std::vector<std::string>& before_idat, const std::vector<std::string>& after_idat = {});

std::string deflate(std::string_view bytes);

std::string text_chunk(std::string_view keyword, std::string_view text);
std::string ztxt_chunk(std::string_view keyword, std::string_view text);
std::string itxt_chunk(std::string_view keyword, std::string_view text, bool compressed = false,
                       std::string_view language = "", std::string_view translated = "");

// A raw profile as ImageMagick writes it: "\n" name "\n" the length in 8
// columns "\n", then the bytes in hexadecimal, 72 digits a line.
std::string raw_profile(std::string_view name, std::string_view bytes);

// A big-endian TIFF structure with one directory holding ImageWidth and,
// when orientation is not 0, the Orientation.
std::string exif_tiff(int orientation);

// IPTC-IIM dataset: 1C, record, dataset, length (2), value.
std::string iim_dataset(int record, int dataset, std::string_view value);

// A Photoshop image resource: "8BIM", id, an empty name, size, data padded
// to an even size.
std::string photoshop_resource(int id, std::string_view data);

// The chunk types of a PNG file in order (the bytes must be well formed).
std::vector<std::string> chunk_types(std::string_view png);

// The data of the first chunk of the type, if any.
std::optional<std::string> chunk_data(std::string_view png, std::string_view type);

// A picture as libpng's simplified reader gives it: 16-bit linear RGBA.
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint16_t> rgba;
    bool operator==(const Pixels&) const = default;
};

// None when libpng refuses the file; the reason then goes to *error.
std::optional<Pixels> decode_pixels(const std::string& png, std::string* error = nullptr);

}  // namespace pixelvane::png_test
