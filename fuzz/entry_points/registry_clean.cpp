// Arbitrary bytes through whichever row of the registry claims them: the
// survey, the clean, the check of the copy and a second clean. Every row, the ones added later included, is
// fuzzed without a target of its own.
#include <string_view>

#include "formats/registry.h"
#include "fuzz_entry_points.h"
#include "row_round_trip.h"

namespace pixelvane {

int fuzz_registry_clean(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const FormatRow* row = format_of_content(input.substr(0, recognition_bytes));
    if (!row) return 0;
    // Each row's own target checks the orientation its copy carries and
    // what it does with an Exif of the caller's, which differ by format.
    row_round_trip(*row, input, nullptr, false);
    return 0;
}

}  // namespace pixelvane
