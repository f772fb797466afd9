// Arbitrary bytes through the QuickTime/MP4 row: survey, clean, the check of
// the copy, and a second clean that changes nothing; then the same keeping
// groups (chosen by the input's size), whose copy a second clean with the
// same groups leaves as it is. A movie carries no Exif, so the caller's Exif
// is not tried.
#include <string_view>

#include "base/format_error.h"
#include "formats/video/video_format.h"
#include "fuzz_entry_points.h"

namespace pixelvane {

namespace {

// The clean keeping groups: when it writes, the copy passes its check, and
// a second clean with the same groups writes nothing.
void clean_keeping(const FormatRow& row, MemoryBytes& src, KeepGroups groups) {
    const CleanOptions options{.keep = groups};
    StringSink sink(src);
    if (!row.clean(src, sink, options).changed) {
        fuzz_check(sink.out.empty(), "an unchanged clean keeping groups wrote bytes");
        return;
    }
    MemoryBytes written(sink.out);
    row.verify(src, written, options);
    StringSink again(written);
    fuzz_check(!row.clean(written, again, options).changed, "a second clean keeping groups changes the copy");
}

}  // namespace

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
    clean_keeping(row, src, KeepGroups(size % 15 + 1));
    return 0;
}

}  // namespace pixelvane
