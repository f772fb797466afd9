#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pixelvane::test {

// Builds TIFF structures in either byte order so that a test shows the
// directories and entries it means. Directories are numbered in the order
// they are added; bytes() lays them out after the 8-byte TIFF header, in that
// order, each followed by the out-of-line values of its entries.
//
//   tiff_builder t(false);                      // "II"
//   const int ifd0 = t.add_directory();
//   const int exif = t.add_directory();
//   t.add_ascii(ifd0, 0x010F, "Canon");
//   t.add_pointer(ifd0, 0x8769, exif);
//   t.add_rational(exif, 0x829A, {{1, 60}});
//   std::string segment = exif_segment_content(t.bytes());
class tiff_builder {
public:
    explicit tiff_builder(bool big_endian) : big_endian_(big_endian) {}

    bool big_endian() const { return big_endian_; }

    // Numbers as bytes in the builder's byte order.
    std::string u16(std::uint32_t v) const;
    std::string u32(std::uint32_t v) const;
    std::string rational(std::int32_t numerator, std::int32_t denominator) const;

    int add_directory();

    // An entry whose value bytes are given; values of more than 4 bytes go
    // out of line, shorter ones are padded with zeros in the entry.
    void add_entry(int directory, std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::string& value);
    // An entry whose last 4 bytes are given as they are, whatever its size
    // says: for offsets that point where a test wants them.
    void add_raw_entry(int directory, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                       std::uint32_t value_field);
    // A LONG entry holding the offset of another directory of this builder.
    void add_pointer(int directory, std::uint16_t tag, int target);

    void add_ascii(int directory, std::uint16_t tag, const std::string& text);  // adds the closing zero byte
    void add_bytes(int directory, std::uint16_t tag, std::uint16_t type, const std::string& bytes);
    void add_shorts(int directory, std::uint16_t tag, const std::vector<std::uint16_t>& values);
    void add_long(int directory, std::uint16_t tag, std::uint32_t value);
    void add_rational(int directory, std::uint16_t tag,
                      const std::vector<std::pair<std::int32_t, std::int32_t>>& values, std::uint16_t type = 5);

    // Overrides the entry count written for a directory.
    void set_entry_count(int directory, std::uint16_t count);

    // The TIFF header ("II"/"MM", 42, offset of directory 0) and every
    // directory with its values.
    std::string bytes() const;
    // Offset of a directory from the TIFF header, as bytes() lays it out.
    std::uint32_t offset_of(int directory) const;

private:
    struct entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::string value;       // value bytes (out of line when > 4)
        bool raw_field = false;  // value holds the 4 bytes of the field itself
        int target = -1;         // directory whose offset is the value
    };
    struct directory {
        std::vector<entry> entries;
        int count_override = -1;
    };
    bool big_endian_;
    std::vector<directory> directories_;

    std::size_t size_of(const directory& d) const;
};

// An Exif APP1 segment: FF E1, the length, "Exif\0\0", then the TIFF bytes.
// The one builder of Exif segments; the others below and exif_app1 are made
// from it.
std::string exif_segment(const std::string& tiff);

// The segment's content as the container holds it: from the two length bytes
// on.
std::string exif_segment_content(const std::string& tiff);

// A TIFF file's bytes as a TIFF-structured file: the TIFF bytes themselves.
inline std::string tiff_file(const std::string& tiff) { return tiff; }

// Writes TIFF seeds for the fuzz targets (one file each for a few layouts);
// returns the number of files written.
int write_tiff_seeds(const std::string& folder);

}  // namespace pixelvane::test
