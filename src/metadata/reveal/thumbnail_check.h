#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"

namespace pixelvane {

// The JPEG thumbnail that the second directory (IFD1) of a TIFF structure
// points at (JPEGInterchangeFormat and its length), or nothing when it has
// none that lies inside the structure and starts like a JPEG picture. Reads
// only the bytes given; throws nothing.
std::optional<std::string> exif_thumbnail(std::string_view tiff);

enum class ThumbnailMatch {
    same_picture,   // the thumbnail shows the picture
    other_picture,  // its framing or content differs: cropped or edited after it was made
    unknown,        // one of the two could not be decoded
};

// Decodes the thumbnail and the JPEG picture that picture_file holds (at
// about the thumbnail's size, with libjpeg's scaling) in grey and compares
// them: their aspect ratios (black bars that fit the picture into the
// thumbnail's frame are left out), then the mean grey of an 8 x 8 grid of
// blocks over each. The picture's pixels are decoded only when its size
// fits the thumbnail's frame. Reads the picture through picture_file, past
// its metadata segments without reading them.
ThumbnailMatch compare_thumbnail(std::string_view thumbnail, ByteSource& picture_file);
// The same for the JPEG picture at picture_path; unknown when the file
// cannot be read.
ThumbnailMatch compare_thumbnail(std::string_view thumbnail, const std::string& picture_path);

}  // namespace pixelvane
