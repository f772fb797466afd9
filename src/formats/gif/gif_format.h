#pragma once

#include "formats/format.h"

namespace pixelvane {

// GIF (87a and 89a, animated too): a header, a screen and blocks. The copy
// keeps the images with their colour tables and LZW data, the graphic
// control extensions, the loop extension and an ICC profile, and drops
// comments, XMP, plain text, other application and unknown extensions, and
// data after the trailer.
const FormatRow& gif_format();

}  // namespace pixelvane
