// The round trip of the WebP and JPEG XL targets through a format row.
#pragma once

#include <string_view>

#include "formats/format.h"

namespace pixelvane {

// The survey, the clean (also with an Exif of the caller's), the check of the
// written copy and a second clean of the copy. A copy that fails its own
// check, still holds something to drop, or whose orientation is not
// orientation_after(the source's) (when given) throws out. Malformed input is refused.
// with_caller_exif adds the clean given an Exif of the caller's, which the
// copy must carry.
void row_round_trip(const FormatRow& row, std::string_view input, int (*orientation_after)(int before),
                    bool with_caller_exif = true);

}  // namespace pixelvane
