// Arbitrary bytes through the all-metadata strip in memory: the scan, the
// writer and the check of the written copy. A copy that fails its own check,
// or that loses the image data, the orientation or the end of the image, is
// a finding.
#include <string>
#include <string_view>

#include "base/format_error.h"
#include "formats/jpeg/all_metadata_strip.h"
#include "fuzz_entry_points.h"

namespace pixelvane {

int fuzz_full_strip(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    MemoryBytes src(input);
    FullStripPlan plan;
    try {
        plan = plan_full_strip(src);
    } catch (const format_error&) {
        return 0;  // a structure that cannot be followed is never written
    }
    // A copy that cannot be written or does not verify is a finding.
    const std::string out = write_full_strip_bytes(input, plan);
    MemoryBytes written(out);

    // The copy is clean, keeps the orientation and the primary picture's
    // image data (appended pictures, a gain map or an MPO's second frame,
    // follow it), and a second strip finds nothing more to drop.
    const FullStripPlan again = plan_full_strip(written);
    fuzz_check(again.nothing_to_drop(), "a second strip finds something to drop");
    fuzz_check(again.orientation == plan.orientation, "the orientation changed");
    fuzz_check(again.image_end.eoi == plan.image_end.eoi, "the end of the image changed");
    const auto image_size = [](const FullStripPlan& p) { return std::size_t(p.image_end.end - p.image_start); };
    fuzz_check(out.substr(std::size_t(again.image_start), image_size(again)) ==
                   input.substr(std::size_t(plan.image_start), image_size(plan)),
               "the image data changed");
    return 0;
}

}  // namespace pixelvane
