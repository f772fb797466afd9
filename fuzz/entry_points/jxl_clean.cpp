// Arbitrary bytes through the JPEG XL row: the codestream keeps the
// orientation, so the copy holds no Exif and shows none.
#include <string_view>

#include "formats/jxl/jxl_format.h"
#include "fuzz_entry_points.h"
#include "row_round_trip.h"

namespace pixelvane {

int fuzz_jxl_clean(const std::uint8_t* data, std::size_t size) {
    row_round_trip(jxl_format(), std::string_view(reinterpret_cast<const char*>(data), size), [](int) { return 0; });
    return 0;
}

}  // namespace pixelvane
