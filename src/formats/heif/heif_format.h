#pragma once

#include "formats/format.h"

namespace pixelvane {

// HEIF, HEIC and AVIF files (and their image sequences) as a row of the
// format registry.
const FormatRow& heif_format();

}  // namespace pixelvane
