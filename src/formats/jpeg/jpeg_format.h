#pragma once

#include "formats/format.h"

namespace pixelvane {

// JPEG as a row of the format registry: the plan, writer and check of the
// all-metadata mode and of the classic strip (CleanMode::classic) over a
// byte source. Its clean reads the header through libjpeg first.
const FormatRow& jpeg_format();

}  // namespace pixelvane
