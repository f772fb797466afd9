// Feeds arbitrary bytes through the all-metadata strip in memory: the scan,
// the writer and the check of the written copy. A copy that fails its own
// check, or that loses the image data, the orientation or the end of the
// image, stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/format_error.h"
#include "formats/jpeg/all_metadata_strip.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    pixelvane::MemoryBytes src(input);
    pixelvane::FullStripPlan plan;
    try {
        plan = pixelvane::plan_full_strip(src);
    } catch (const pixelvane::format_error&) {
        return 0;  // a structure that cannot be followed is never written
    }
    // A copy that cannot be written or does not verify is a finding.
    const std::string out = pixelvane::write_full_strip_bytes(input, plan);
    pixelvane::MemoryBytes written(out);

    // The copy is clean, keeps the orientation and the image data, and a
    // second strip finds nothing more to drop.
    const pixelvane::FullStripPlan again = pixelvane::plan_full_strip(written);
    check(again.nothing_to_drop());
    check(again.orientation == plan.orientation);
    check(again.image_end.eoi == plan.image_end.eoi);
    const std::size_t image_size = std::size_t(plan.image_end.end - plan.image_start);
    check(out.substr(std::size_t(again.image_start)) == input.substr(std::size_t(plan.image_start), image_size));
    return 0;
}
