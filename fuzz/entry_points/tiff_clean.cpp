// Arbitrary bytes through the TIFF format in memory: the survey, the clean
// and the check of the written copy. A copy that fails its own check, or
// that a second clean would change again, is a finding.
#include <string_view>

#include "base/format_error.h"
#include "formats/tiff/tiff_format.h"
#include "fuzz_entry_points.h"

namespace pixelvane {

int fuzz_tiff_clean(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const FormatRow& tiff = tiff_format();
    MemoryBytes src(input);
    try {
        tiff.survey(src, true);
    } catch (const format_error&) {
        // A chain the survey cannot follow; the clean must refuse it too.
    }
    StringSink sink(src);
    CleanResult result;
    try {
        result = tiff.clean(src, sink, {});
    } catch (const format_error&) {
        return 0;  // a structure that cannot be followed is never written
    }
    if (!result.changed) {
        fuzz_check(sink.out.empty(), "an unchanged clean wrote bytes");
        return 0;
    }
    // A copy that does not verify is a finding (verify throws format_error).
    MemoryBytes written(sink.out);
    tiff.verify(src, written, {});

    // The copy is clean: its survey finds nothing, a second clean changes
    // nothing.
    fuzz_check(tiff.survey(written, false).kinds.empty(), "the copy still holds metadata");
    StringSink again(written);
    fuzz_check(!tiff.clean(written, again, {}).changed, "a second clean changes the copy");
    return 0;
}

}  // namespace pixelvane
