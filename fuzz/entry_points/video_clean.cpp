// Arbitrary bytes through the QuickTime/MP4 row: survey, clean, the check of
// the copy, and a second clean that changes nothing. A movie carries no Exif,
// so the caller's Exif is not tried.
#include <string_view>

#include "base/format_error.h"
#include "formats/video/video_format.h"
#include "fuzz_entry_points.h"

namespace pixelvane {

int fuzz_video_clean(const std::uint8_t* data, std::size_t size) {
    const FormatRow& row = video_format();
    MemoryBytes src(std::string_view(reinterpret_cast<const char*>(data), size));
    FormatSurvey survey;
    CleanResult result;
    StringSink sink(src);
    try {
        survey = row.survey(src, true);
        result = row.clean(src, sink, {});
    } catch (const format_error&) {
        return 0;  // a structure that cannot be followed is never written
    }
    fuzz_check(result.changed == !survey.kinds.empty(), "the clean and the survey disagree");
    if (!result.changed) {
        fuzz_check(sink.out.empty(), "an unchanged clean wrote bytes");
        return 0;
    }
    // From here on a format_error is a finding: the copy is our own.
    MemoryBytes written(sink.out);
    row.verify(src, written, {});
    fuzz_check(row.survey(written, false).kinds.empty(), "the copy still holds metadata");
    StringSink again(written);
    fuzz_check(!row.clean(written, again, {}).changed, "a second clean changes the copy");
    return 0;
}

}  // namespace pixelvane
