#pragma once

#include "formats/format.h"

namespace pixelvane {

// JPEG XL: a bare codestream (no metadata) or an ISOBMFF container. The copy
// of a container keeps the signature, ftyp, level, frame index and
// codestream boxes, drops Exif, xml, jumb, brob and unknown boxes, and the
// JPEG reconstruction data when the boxes it rebuilds from go.
const FormatRow& jxl_format();

}  // namespace pixelvane
