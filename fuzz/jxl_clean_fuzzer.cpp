// Feeds arbitrary bytes through the JPEG XL row in memory: the survey, the
// clean (also with an Exif of the caller's), the check of the written copy,
// and a second clean of the copy. A copy that fails its own check or still
// holds something to drop stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/format_error.h"
#include "formats/common/exif_orientation.h"
#include "formats/jxl/jxl_format.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// A copy given an Exif of the caller's carries it, in the format's place.
void check_exif_option(const pixelvane::FormatRow& row, pixelvane::ByteSource& src) {
    pixelvane::CleanOptions options;
    options.exif = pixelvane::orientation_tiff(3);
    pixelvane::StringSink sink(src);
    try {
        check(row.clean(src, sink, options).changed);
    } catch (const pixelvane::format_error&) {
        return;  // a simple WebP whose bitstream gives no canvas for the VP8X chunk
    }
    pixelvane::MemoryBytes written(sink.out);
    row.verify(src, written, options);
    check(row.survey(written, false).orientation == 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pixelvane;
    const FormatRow& row = jxl_format();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    MemoryBytes src(input);
    FormatSurvey survey;
    CleanResult result;
    StringSink sink(src);
    try {
        survey = row.survey(src, true);
        result = row.clean(src, sink, {});
    } catch (const format_error&) {
        return 0;  // a structure that cannot be followed is never written
    }
    check(result.changed == !survey.kinds.empty());
    check_exif_option(row, src);
    if (!result.changed) {
        check(sink.out.empty());
        return 0;
    }
    // From here on a format_error is a finding: the copy is our own.
    MemoryBytes written(sink.out);
    row.verify(src, written, {});
    const FormatSurvey after = row.survey(written, false);
    check(after.kinds.empty());
    check(after.orientation == 0);  // the codestream keeps the orientation; no Exif is written
    StringSink again(written);
    check(!row.clean(written, again, {}).changed);
    check(again.out.empty());
    return 0;
}
