#pragma once

#include "formats/format.h"

namespace pixelvane {

// PNG and APNG: the registry's row.
const FormatRow& png_format();

}  // namespace pixelvane
