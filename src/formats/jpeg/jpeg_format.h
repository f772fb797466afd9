#pragma once

#include "formats/format.h"

namespace pixelvane {

// JPEG as a row of the format registry: the all-metadata strip's plan,
// writer and check over a byte source. The header check with libjpeg is the
// file step's (save_full_strip_copy), not the row's.
const FormatRow& jpeg_format();

}  // namespace pixelvane
