// Feeds arbitrary bytes through the all-metadata strip in memory: the scan,
// the writer and the check of the written copy. A copy that fails its own
// check, or that loses the image data, the orientation or the end of the
// image, stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "metadata/format_error.h"
#include "metadata/full_strip.h"

namespace {

class StringSink : public pixelvane::StripSink {
public:
    explicit StringSink(std::string_view source) : source_(source) {}
    void write(std::string_view bytes) override { out += bytes; }
    void copy_image(std::int64_t from, std::int64_t to) override {
        out += source_.substr(std::size_t(from), std::size_t(to - from));
    }
    std::string out;

private:
    std::string_view source_;
};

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
    StringSink sink(input);
    pixelvane::write_full_strip(src, plan, sink);
    pixelvane::MemoryBytes written(sink.out);
    pixelvane::verify_full_strip(written, plan);

    // The copy is clean, keeps the orientation and the image data, and a
    // second strip finds nothing more to drop.
    const pixelvane::FullStripPlan again = pixelvane::plan_full_strip(written);
    check(again.nothing_to_drop());
    check(again.orientation == plan.orientation);
    check(again.image_end.eoi == plan.image_end.eoi);
    const std::size_t image_size = std::size_t(plan.image_end.end - plan.image_start);
    check(sink.out.substr(std::size_t(again.image_start)) == input.substr(std::size_t(plan.image_start), image_size));
    return 0;
}
