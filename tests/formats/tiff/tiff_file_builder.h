#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pixelvane::test {

// One directory entry as a test means it: its value bytes in the file's
// byte order.
struct BuiltEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::string value;
};

// One page of a built file: its entries, its strips or tiles (the builder
// adds the offsets and byte counts entries) and its sub-directories (the
// builder adds the pointer entries).
struct BuiltPage {
    std::vector<BuiltEntry> entries;
    std::vector<std::string> data;  // strips, or tiles when tiles is set
    bool tiles = false;
    std::uint16_t offsets_type = 4;  // SHORT 3, LONG 4, LONG8 16
    std::uint16_t counts_type = 0;   // 0: LONG8 with LONG8 offsets, else LONG
    bool data_reversed = false;      // the last strip or tile first in the file
    std::vector<std::pair<std::uint16_t, std::vector<BuiltEntry>>> sub_directories;
    // Sub-images with their own strips or tiles: the builder adds the
    // SubIFDs entry (330) pointing at them, LONG (IFD8 in BigTIFF).
    std::vector<BuiltPage> sub_images;
    // Changes the offsets as written, after the layout placed the data.
    std::function<void(std::vector<std::uint64_t>&)> tweak_offsets;
    std::function<void(std::vector<std::uint64_t>&)> tweak_byte_counts;
};

// Builds a TIFF file so that a test shows the entries and image data it
// means: the header, then page by page its directory (entries in tag order),
// its out-of-line values, its sub-directories with their values, its
// sub-images (each written the same way), and last its strips or tiles.
// Pages chain in order.
//
//   TiffFileBuilder b(false, false);                   // classic "II"
//   BuiltPage& p = b.add_page();
//   p.entries.push_back(b.ascii(271, "Camera"));
//   p.data = {std::string(64, 'a'), std::string(64, 'b')};
//   const std::string file = b.bytes();
class TiffFileBuilder {
public:
    TiffFileBuilder(bool big_endian, bool big_tiff) : big_endian_(big_endian), big_tiff_(big_tiff) {}

    bool big_endian() const { return big_endian_; }
    bool big_tiff() const { return big_tiff_; }

    std::string number(std::uint64_t value, std::size_t width) const;
    BuiltEntry shorts(std::uint16_t tag, const std::vector<std::uint64_t>& values) const;
    BuiltEntry longs(std::uint16_t tag, const std::vector<std::uint64_t>& values) const;
    BuiltEntry rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) const;
    BuiltEntry ascii(std::uint16_t tag, const std::string& text) const;  // adds the closing zero
    BuiltEntry bytes_of(std::uint16_t tag, std::uint16_t type, const std::string& bytes) const;

    BuiltPage& add_page();
    BuiltPage& page(std::size_t i) { return pages_.at(i); }

    // When set, the last page's next offset points back to this page.
    int loop_to = -1;

    std::string bytes() const;

private:
    bool big_endian_;
    bool big_tiff_;
    std::vector<BuiltPage> pages_;
};

// The entries of a small page that libtiff decodes: 8-bit grey (or RGB
// with samples = 3), width x height, rows_per_strip rows a strip, or tiles
// of 16 x 16 when tiled. pixel_data gives its strips or tiles.
std::vector<BuiltEntry> image_entries(const TiffFileBuilder& b, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t samples, std::uint32_t rows_per_strip, bool tiled);
std::vector<std::string> pixel_data(std::uint32_t width, std::uint32_t height, std::uint32_t samples,
                                    std::uint32_t rows_per_strip, bool tiled, int seed);

// The 16 x 16 tile size of image_entries.
inline constexpr std::uint32_t built_tile_size = 16;

}  // namespace pixelvane::test
