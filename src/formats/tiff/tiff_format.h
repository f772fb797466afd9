#pragma once

#include <string_view>

#include "formats/format.h"
#include "formats/tiff/raw_camera.h"

namespace pixelvane {

// TIFF and BigTIFF, either byte order, one page or many. Raw camera files in
// a TIFF structure are recognised too, and their clean refuses them.
const FormatRow& tiff_format();

// True when the first bytes are a TIFF header ("II*\0", "MM\0*", BigTIFF
// "II+\0", "MM\0+") or a maker's raw header that keeps a TIFF structure
// ("IIRO", "IIRS", "MMOR", "IIU\0").
bool recognise_tiff(std::string_view head);

}  // namespace pixelvane
