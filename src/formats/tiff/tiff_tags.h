#pragma once

#include <cstdint>
#include <string_view>

namespace pixelvane {

// The tags the TIFF code names in its logic.
namespace tiff_tag {
enum : std::uint16_t {
    new_subfile_type = 254,
    image_width = 256,
    compression = 259,
    photometric = 262,
    strip_offsets = 273,
    orientation = 274,
    strip_byte_counts = 279,
    xmp = 700,
    tile_offsets = 324,
    tile_byte_counts = 325,
    sub_ifds = 330,
    jpeg_interchange_format = 513,
    jpeg_interchange_format_length = 514,
    iptc = 33723,
    photoshop = 34377,
    exif_ifd = 34665,
    icc_profile = 34675,
    gps_ifd = 34853,
    interop_ifd = 40965,
    dng_version = 50706,
};
}  // namespace tiff_tag

// Values of Compression and PhotometricInterpretation the code names.
inline constexpr std::uint64_t old_style_jpeg_compression = 6;
inline constexpr std::uint64_t photometric_cfa = 32803;
inline constexpr std::uint64_t photometric_linear_raw = 34892;

// True for the tags a page's directory keeps: those that say how to decode
// and show its image (sizes, samples, compression, strips or tiles, colour,
// orientation, resolution, the ICC profile).
bool is_kept_tag(std::uint16_t tag);

// The survey's word for a tag the cleaner drops: "Exif", "GPS", "XMP",
// "IPTC", "Photoshop block", "text tags" or "other tags".
std::string_view dropped_kind(std::uint16_t tag);

// The log line for a dropped tag whose loss is more than metadata ("dropped:
// preview sub-images (SubIFDs)"), or empty.
std::string_view dropped_note(std::uint16_t tag);

}  // namespace pixelvane
