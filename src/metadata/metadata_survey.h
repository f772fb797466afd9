#pragma once

#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/common/kept_exif.h"

namespace pixelvane {

// What the two strip modes do to a file's metadata, as kinds named in a fixed
// vocabulary, each listed once, always in this order:
//   "Exif"                             an Exif APP1 segment
//   "Exif behind the ICC profile"      an Exif segment after an ICC profile
//   "Exif behind the IPTC block"       an Exif segment after an APP13 block holding IPTC
//   "Exif behind the Photoshop block"  an Exif segment after another Photoshop APP13 block
//   "XMP"                              an XMP or extended XMP APP1 segment
//   "IPTC"                             an IPTC record in a Photoshop APP13 block
//   "Photoshop block"                  other Photoshop resources (thumbnails, paths, ...)
//   "comment"                          a COM segment
//   "JFIF thumbnail"                   the thumbnail inside a JFIF APP0 segment
//   "JFXX thumbnail"                   a JFXX APP0 segment
//   "FlashPix"                         FlashPix APP2 segments
//   "multi-picture data"               an MPF APP2 segment
//   "application data"                 any other APPn segment the all-metadata mode drops
//   "data after the image"             bytes after the EOI that ends the image
// An Exif segment holding nothing but the Orientation (as the all-metadata mode writes
// it) is not metadata the all-metadata mode removes; the classic mode's removal of it
// is listed as "Exif".
// A JPEG file's pictures after the primary one (a gain map, the other
// pictures of a stereo pair) are never reached by a classic strip: what each
// holds is named after the kinds, picture by picture, as "<kind> in the
// second picture" ("Exif in the second picture", "XMP in the third
// picture"; "picture 11" past the tenth), in the classic check's list and in
// what a classic strip leaves.
struct MetadataSurvey {
    // What a classic check names: what a classic strip removes, then what
    // the later pictures hold.
    std::vector<std::string> removed_by_classic;
    std::vector<std::string> left_by_classic;  // what the all-metadata mode would remove but a classic strip leaves
    std::vector<std::string> removed_by_all;   // what the all-metadata mode removes
    // A raw camera file, which no strip rewrites (raw_camera_text): the
    // kinds above are what it holds, and stay in it.
    bool raw_camera = false;
};

// Surveys the file at path; a file the strip does not take as a JPEG (by its
// name: .jpg, .jpeg, .jpe) holds nothing to remove. A raw camera file (by its
// content, or by its name when a row reads its content) is surveyed for what
// it holds, raw_camera set. Throws format_error when the file cannot be
// opened or its structure cannot be followed, and raw_camera_text for a file
// named as a raw camera file whose content no row reads.
MetadataSurvey survey_metadata(const std::string& path);

// What a strip of all metadata that keeps the groups would remove from the
// file at path: its kinds, or nothing when such a strip would leave the file
// as it is (it holds only what the groups keep). Throws like survey_metadata.
std::vector<std::string> removed_keeping(const std::string& path, KeepGroups groups);
// The same, survey being the file's survey_metadata; a raw camera file's
// kinds all stay, as no strip rewrites it.
std::vector<std::string> removed_keeping(const std::string& path, const MetadataSurvey& survey, KeepGroups groups);
// The same survey of a JPEG file already open as src, named name, whose
// classic read gave classic_strips. Throws like survey_metadata: content no
// row reads under a name that is not a JPEG file's is unreadable_content_reason.
MetadataSurvey survey_jpeg_source(ByteSource& src, const std::string& name, bool classic_strips);

// The names a file must carry for the strip to take it as a JPEG.
bool has_jpeg_name(const std::string& path);

}  // namespace pixelvane
