#pragma once

#include "formats/format.h"

namespace pixelvane {

// JPEG as a row of the format registry: the plan, writer and check of the
// all-metadata mode over a byte source. The header check with libjpeg is the
// file step's (write_full_strip_file), not the row's.
const FormatRow& jpeg_format();

}  // namespace pixelvane
