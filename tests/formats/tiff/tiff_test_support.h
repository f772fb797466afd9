#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/format.h"
#include "formats/tiff/tiff_format.h"
#include "tiff_file_builder.h"

namespace pixelvane::test {

// A clean made in memory through the format's row.
struct Cleaned {
    CleanResult result;
    std::string bytes;
};

inline Cleaned clean_bytes(const std::string& file, const CleanOptions& options = {}) {
    MemoryBytes src(file);
    StringSink sink(src);
    Cleaned c;
    c.result = tiff_format().clean(src, sink, options);
    c.bytes = std::move(sink.out);
    return c;
}

inline void verify_bytes(const std::string& source, const std::string& copy, const CleanOptions& options = {}) {
    MemoryBytes src(source);
    MemoryBytes written(copy);
    tiff_format().verify(src, written, options);
}

// The check the file step makes: the copy against the plan the clean of
// source answers with.
inline void verify_planned_bytes(const std::string& source, const std::string& copy, const CleanOptions& options = {}) {
    MemoryBytes src(source);
    CountingSink none;
    const CleanResult made = tiff_format().clean(src, none, options);
    MemoryBytes written(copy);
    tiff_format().verify_planned(src, written, made);
}

inline FormatSurvey survey_bytes(const std::string& file, bool want_blocks = false) {
    MemoryBytes src(file);
    return tiff_format().survey(src, want_blocks);
}

inline bool holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Tags a test names.
enum Tag : std::uint16_t {
    new_subfile_type = 254,
    document_name = 269,
    image_description = 270,
    make = 271,
    model = 272,
    page_name = 285,
    software = 305,
    date_time = 306,
    artist = 315,
    host_computer = 316,
    orientation_tag = 274,
    resolution_unit = 296,
    x_resolution = 282,
    photometric = 262,
    compression = 259,
    image_width = 256,
    sub_ifds = 330,
    xmp = 700,
    copyright = 33432,
    exposure_time = 33434,
    iptc = 33723,
    photoshop = 34377,
    exif_ifd = 34665,
    icc_profile = 34675,
    gps_ifd = 34853,
    image_source_data = 37724,
    date_time_original = 36867,
    interop_ifd = 40965,
    interop_index = 1,
    gps_version = 0,
    gps_latitude_ref = 1,
    dng_version = 50706,
    private_tag = 50000,
};

// Value types a test names.
enum Type : std::uint16_t {
    type_byte = 1,
    type_ascii = 2,
    type_short = 3,
    type_long = 4,
    type_rational = 5,
    type_undefined = 7,
    type_long8 = 16,
};

inline const std::string icc_bytes = std::string("\0\0\x01\x20", 4) + std::string(280, 'c');
inline const std::string xmp_packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
inline const std::string iptc_datasets = std::string("\x1C\x02\x05\0\x05Title", 10) + std::string(2, '\0');
inline const std::string photoshop_block = std::string("8BIM\x04\x0C\0\0\0\0\0\x04THMB", 16);

// An Exif directory and a GPS directory of a few entries.
inline std::vector<BuiltEntry> exif_entries(const TiffFileBuilder& b) {
    return {b.rational(exposure_time, 1, 60), b.ascii(date_time_original, "2024:05:06 07:08:09")};
}
inline std::vector<BuiltEntry> gps_entries(const TiffFileBuilder& b) {
    return {b.bytes_of(gps_version, type_byte, std::string("\x02\x03\0\0", 4)), b.ascii(gps_latitude_ref, "N")};
}

// Adds every kind of metadata the cleaner drops to a page, and the ICC
// profile and an orientation of 6, which it keeps.
inline void add_all_metadata(const TiffFileBuilder& b, BuiltPage& page) {
    page.entries.push_back(b.ascii(make, "Camera Maker"));
    page.entries.push_back(b.ascii(software, "Editor 1.0"));
    page.entries.push_back(b.ascii(copyright, "Someone"));
    page.entries.push_back(b.bytes_of(xmp, type_byte, xmp_packet));
    page.entries.push_back(b.bytes_of(iptc, type_undefined, iptc_datasets));
    page.entries.push_back(b.bytes_of(photoshop, type_byte, photoshop_block));
    page.entries.push_back(b.bytes_of(private_tag, type_undefined, "private data"));
    page.entries.push_back(b.bytes_of(icc_profile, type_undefined, icc_bytes));
    page.entries.push_back(b.shorts(orientation_tag, {6}));
    page.sub_directories.push_back({exif_ifd, exif_entries(b)});
    page.sub_directories.push_back({gps_ifd, gps_entries(b)});
}

// A page of width x height pixels with its image entries and data.
inline BuiltPage& add_image_page(TiffFileBuilder& b, std::uint32_t width, std::uint32_t height, std::uint32_t samples,
                                 bool tiled, int seed, std::uint32_t rows_per_strip = 8) {
    BuiltPage& page = b.add_page();
    page.entries = image_entries(b, width, height, samples, rows_per_strip, tiled);
    page.data = pixel_data(width, height, samples, rows_per_strip, tiled, seed);
    page.tiles = tiled;
    return page;
}

// A sub-image of the page (in its SubIFDs entry) of width x height pixels
// with its image entries and data.
inline BuiltPage& add_sub_image(const TiffFileBuilder& b, BuiltPage& page, std::uint32_t width, std::uint32_t height,
                                bool tiled, int seed) {
    BuiltPage& sub = page.sub_images.emplace_back();
    sub.entries = image_entries(b, width, height, 1, 8, tiled);
    sub.data = pixel_data(width, height, 1, 8, tiled, seed);
    sub.tiles = tiled;
    return sub;
}

}  // namespace pixelvane::test
