// Feeds arbitrary bytes through the TIFF format in memory: the survey, the
// clean and the check of the written copy. A copy that fails its own check,
// or that a second clean would change again, stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/format_error.h"
#include "formats/tiff/tiff_format.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const pixelvane::FormatRow& tiff = pixelvane::tiff_format();
    pixelvane::MemoryBytes src(input);
    try {
        tiff.survey(src, true);
    } catch (const pixelvane::format_error&) {
        // A chain the survey cannot follow; the clean must refuse it too.
    }
    pixelvane::StringSink sink(src);
    pixelvane::CleanResult result;
    try {
        result = tiff.clean(src, sink, {});
    } catch (const pixelvane::format_error&) {
        return 0;  // a structure that cannot be followed is never written
    }
    if (!result.changed) {
        check(sink.out.empty());
        return 0;
    }
    // A copy that does not verify is a finding (verify throws format_error).
    pixelvane::MemoryBytes written(sink.out);
    tiff.verify(src, written, {});

    // The copy is clean: its survey finds nothing, a second clean changes
    // nothing.
    check(tiff.survey(written, false).kinds.empty());
    pixelvane::StringSink again(written);
    check(!tiff.clean(written, again, {}).changed);
    return 0;
}
