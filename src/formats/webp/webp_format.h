#pragma once

#include "formats/format.h"

namespace pixelvane {

// WebP: a RIFF file of chunks. The copy keeps the image, animation, alpha
// and ICC chunks and drops EXIF, XMP and unknown chunks and data after the
// RIFF data; an orientation of 2 to 8 stays in an EXIF chunk of its own.
const FormatRow& webp_format();

}  // namespace pixelvane
