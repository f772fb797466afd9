#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_source.h"
#include "formats/jpeg/marker_walk.h"
#include "formats/jpeg/segment_kinds.h"

namespace pixelvane {

// The pictures a JPEG file carries after its primary picture's EOI that the
// all-metadata copy keeps: a gain map (Ultra HDR, Adobe and Apple HDR JPEGs)
// or the other pictures of a multi-frame set (an MPO stereo pair), each
// cleaned like the primary one. Their image data is copied byte for byte.

// The namespaces of the gain-map parameters a picture's XMP may hold.
inline constexpr std::string_view apple_gain_map_namespace = "http://ns.apple.com/HDRGainMap/1.0/";
inline constexpr std::string_view apple_pixel_data_namespace = "http://ns.apple.com/pixeldatainfo/1.0/";

// Signatures of the APPn payloads the gain-map rules look at.
inline constexpr std::string_view xmp_app1_signature("http://ns.adobe.com/xap/1.0/\0", 29);
inline constexpr std::string_view iso_gain_map_signature("urn:iso:std:iso:ts:21496:-1\0", 28);
inline constexpr std::string_view mpf_app2_signature("MPF\0", 4);

// One appended picture the copy keeps.
struct AppendedPicture {
    std::int64_t start = 0;       // its SOI in the source
    std::int64_t sos = 0;         // its first SOS in the source
    ImageEnd image_end{};         // in the source
    std::string header{};         // what the copy writes before its SOS: SOI and the kept segments
    KindSet removed = 0;          // the kinds of the segments it loses
    bool gain_map = false;        // its XMP or an ISO 21496-1 segment gives gain-map parameters
    std::string xmp{};            // the gain-map XMP packet it keeps, if any
    std::uint32_t attribute = 0;  // its MPF entry's attribute
    std::int64_t output_size() const { return std::int64_t(header.size()) + image_end.end - sos; }
};

// Whether an APPn payload is one of the gain map's technical segments.
bool is_iso_gain_map_segment(std::uint8_t marker, std::string_view payload);
bool is_gain_map_xmp(std::uint8_t marker, std::string_view payload);

// Plans the copy of the picture whose SOI is at start: its header segments
// cleaned as the primary's are, keeping a gain map's parameters (its XMP
// reduced to the gain-map namespaces, its ISO 21496-1 segments). Throws
// format_error when its structure cannot be followed, io_error when a read
// fails.
AppendedPicture plan_appended_picture(ByteSource& src, std::int64_t start);

// The primary picture's XMP packet (from an XMP APP1 payload) reduced to the
// gain-map version and the container directory, with the directory's item
// lengths set: an item of the primary picture keeps its length, the others
// get the sizes of `kept_sizes` in order (0 once they run out). Empty when
// the packet holds no gain-map version. Throws format_error when the packet
// cannot be read.
std::string primary_gain_map_xmp(std::string_view packet, const std::vector<std::int64_t>& kept_sizes);

// An XMP APP1 segment holding the packet.
std::string xmp_segment(std::string_view packet);

// Whether an XMP packet says the file carries a motion photo's video.
bool names_motion_photo(std::string_view packet);

// Whether an Exif APP1 payload holds an Apple maker note (where Apple keeps
// the HDR headroom of older pictures).
bool holds_apple_maker_note(std::string_view payload);

// The gain-map parameters of a JPEG file, for `info`: the primary picture's
// gain-map version and each kept gain map's XMP properties ("hdrgm:GainMapMax",
// "HDRGainMap:HDRGainMapHeadroom" ...), and the size of any ISO 21496-1
// segment, in file order. Empty for a file without a gain map. Throws
// format_error when the structure cannot be followed, io_error when a read
// fails.
std::vector<std::pair<std::string, std::string>> gain_map_parameters(ByteSource& src);

}  // namespace pixelvane
