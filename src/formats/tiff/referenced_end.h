#pragma once

#include <cstdint>

#include "base/byte_source.h"
#include "formats/tiff/tiff_structure.h"

namespace pixelvane {

// The end of the last byte a TIFF file's structure references: the header,
// the page chain's directories and the sub-directories they point at
// (SubIFDs, Exif, GPS, Interop), every value stored outside its entry, and
// the strips, tiles and JPEG thumbnails their offsets and byte counts give.
// Padding up to a whole value field after the last of those counts with it,
// and so do up to one value field of zeros that end the file.
// The bytes from there to the end of the file are data after the image,
// which no copy holds. A sub-directory or value that cannot be read adds
// nothing. Throws format_error when the page chain cannot be followed.
std::int64_t referenced_end(ByteSource& src, const TiffHeader& header);

}  // namespace pixelvane
