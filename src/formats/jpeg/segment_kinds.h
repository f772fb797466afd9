#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/jpeg/marker_walk.h"

namespace pixelvane {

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
// The kind's name as the log shows it ("Exif behind the ICC profile").
const char* kind_name(MetadataKind kind);

// A JFIF APP0 payload: "JFIF" 00, version (2), density unit (1), X and Y
// density (2 each), thumbnail width and height (1 each), then the thumbnail's
// RGB bytes. A payload longer than the fixed fields carries a thumbnail.
inline constexpr std::size_t jfif_fixed_size = 14;

// What the all-metadata mode does with one segment before the image data.
struct SegmentVerdict {
    bool keep = false;    // written to the copy
    bool jfif = false;    // a JFIF APP0: written without its thumbnail
    KindSet kinds = 0;    // the metadata it holds; 0 for what decoding needs
    int orientation = 0;  // an Exif segment's Orientation (1 to 8), else 0
    // An Exif segment that holds nothing but the Orientation, as the strip
    // writes it: dropped and written afresh, but not metadata to remove.
    bool orientation_only = false;
};

// Tells, segment by segment in file order, what each holds and whether the
// all-metadata copy keeps it. One classifier serves one walk of one file: an
// Exif segment is named after the ICC profile or Photoshop block in front of
// it. It reads only the segment's bytes, and throws neither format_error nor
// io_error.
class SegmentClassifier {
public:
    SegmentVerdict classify(const HeaderSegment& segment);

private:
    bool after_icc_ = false;
    KindSet app13_before_ = 0;
};

}  // namespace pixelvane
