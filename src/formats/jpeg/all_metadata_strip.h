#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"

namespace pixelvane {

// One marker segment before the image data, as the walk meets it.
struct HeaderSegment {
    std::int64_t start = 0;      // offset of its first byte, fill bytes included
    std::int64_t marker_at = 0;  // offset of the FF right before the marker code
    std::uint8_t marker = 0;
    // FF, the marker code, then (for all but the markers that stand alone)
    // the two length bytes and the payload.
    std::string_view bytes;
    std::string_view payload() const { return bytes.size() > 4 ? bytes.substr(4) : std::string_view(); }
};

// Walks the marker segments from SOI to the first SOS, calling visit for
// each segment before it, however many there are. Fill bytes (FF FF ...)
// before a marker are accepted. Returns the offset of the SOS marker (its
// FF). Throws format_error when the structure cannot be followed: no SOI, a
// length past the end of the data, stray bytes where a marker must be, a
// second SOI or an EOI before any image data.
std::int64_t walk_header(ByteSource& src, const std::function<void(const HeaderSegment&)>& visit);

// Where the image data starting at the SOS marker at sos ends: just past the
// EOI that ends it, found by following the scans (entropy-coded data with its
// FF 00 stuffing and RSTn markers, and the segments between scans). Without
// such an EOI the image runs to the end of the data.
struct ImageEnd {
    std::int64_t end = 0;
    bool eoi = false;
};
ImageEnd find_image_end(ByteSource& src, std::int64_t sos);

// The kinds of metadata, as the log and the survey name them. The names are
// listed in metadata_survey.h.
enum class MetadataKind : unsigned {
    exif,
    exif_behind_icc,
    exif_behind_iptc,
    exif_behind_photoshop,
    xmp,
    iptc,
    photoshop_block,
    comment,
    jfif_thumbnail,
    jfxx_thumbnail,
    flashpix,
    multi_picture,
    application_data,
    data_after_image,
};
inline constexpr unsigned metadata_kind_count = 14;
using KindSet = std::uint32_t;
constexpr KindSet kind_bit(MetadataKind k) { return KindSet(1) << unsigned(k); }
const char* kind_name(MetadataKind kind);

// What the all-metadata strip does with one segment before the image data.
struct SegmentVerdict {
    bool keep = false;    // written to the copy
    bool jfif = false;    // a JFIF APP0: written without its thumbnail
    KindSet kinds = 0;    // the metadata it holds; 0 for what decoding needs
    int orientation = 0;  // an Exif segment's Orientation (1 to 8), else 0
    // An Exif segment that holds nothing but the Orientation, as the strip
    // writes it: dropped and written afresh, but not metadata to remove.
    bool orientation_only = false;
};

// Sorts the segments of one file in order: an Exif segment is named after
// the ICC profile or Photoshop block in front of it.
class SegmentSorter {
public:
    SegmentVerdict sort(const HeaderSegment& segment);

private:
    bool after_icc_ = false;
    KindSet app13_before_ = 0;
};

// The Exif APP1 segment the strip writes to keep a picture's orientation:
// "Exif" 00 00, a big-endian TIFF header, one directory holding only the
// Orientation tag.
std::string orientation_exif(int orientation);

// What a scan of a whole file found, and what the all-mode copy will hold.
struct FullStripPlan {
    std::int64_t image_start = 0;  // the first SOS marker
    ImageEnd image_end;
    int orientation = 0;           // carried over when 2 to 8
    bool has_jfif = false;         // the minimal Exif goes after the first JFIF APP0
    KindSet removed = 0;           // the kinds the copy loses
    std::int64_t header_size = 0;  // the copy's bytes before its SOS
    std::int64_t output_size() const { return header_size + image_end.end - image_start; }
    bool nothing_to_drop() const { return removed == 0; }
};

// Scans the source. Throws format_error when its structure cannot be
// followed.
FullStripPlan plan_full_strip(ByteSource& src);

// Writes the copy: SOI; the segments decoding needs, in their order (a JFIF
// APP0 without its thumbnail), with the minimal Exif for an orientation of 2
// to 8 after the first JFIF APP0 or else right after SOI; then the image data
// up to and including the EOI that ends it. Throws format_error when the
// source no longer matches the plan.
void write_full_strip(ByteSource& src, const FullStripPlan& plan, ByteSink& out);

// The copy of source (bytes held in memory) that plan describes, written and
// checked as the file step writes and checks it. Throws format_error.
std::string write_full_strip_bytes(std::string_view source, const FullStripPlan& plan);

// Checks a written copy: it starts with SOI, holds no segment of a dropped
// kind before its SOS, has the planned size and ends with EOI when the
// source's image did. Throws format_error naming what is wrong.
void verify_full_strip(ByteSource& written, const FullStripPlan& plan);

// The sizes of a source and of the copy written from it, and the source's
// attributes as the copy found them on opening it.
struct CopySizes {
    std::int64_t source = 0;
    std::int64_t copy = 0;
    struct stat source_attributes {};
};

// The whole file step of the all mode. Checks the source's header with
// libjpeg, scans it, and when there is something to drop writes the copy to
// target (created exclusively when exclusive is set) and re-reads it. Returns
// the sizes, or nothing (creating nothing) when there is nothing to drop.
// Throws format_error; a target it created may then remain for the caller to
// remove.
std::optional<CopySizes> save_full_strip_copy(const std::string& source, const std::string& target,
                                              bool exclusive = false);

// The size the all-mode copy of source would have, without writing it: -1
// when there is nothing to drop. Throws like save_full_strip_copy.
std::int64_t full_strip_size(const std::string& source);

}  // namespace pixelvane
