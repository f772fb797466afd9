// Arbitrary bytes through the WebP row: the copy keeps the source's
// orientation in a minimal Exif when it has one that turns the picture.
#include <string_view>

#include "formats/common/exif_orientation.h"
#include "formats/webp/webp_format.h"
#include "fuzz_entry_points.h"
#include "row_round_trip.h"

namespace pixelvane {

int fuzz_webp_clean(const std::uint8_t* data, std::size_t size) {
    row_round_trip(webp_format(), std::string_view(reinterpret_cast<const char*>(data), size),
                   [](int before) { return carries_orientation(before) ? before : 0; });
    return 0;
}

}  // namespace pixelvane
