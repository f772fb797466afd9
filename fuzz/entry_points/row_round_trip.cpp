#include "row_round_trip.h"

#include "base/format_error.h"
#include "formats/common/exif_orientation.h"
#include "fuzz_entry_points.h"

namespace pixelvane {
namespace {

// Orientation 3 (rotated 180°): any value a copy could not carry by accident.
constexpr int caller_orientation = 3;

// A copy given an Exif of the caller's carries it, in the format's place.
void check_exif_option(const FormatRow& row, ByteSource& src) {
    CleanOptions options;
    options.exif = orientation_tiff(caller_orientation);
    StringSink sink(src);
    try {
        fuzz_check(row.clean(src, sink, options).changed, "a clean given an Exif changes nothing");
    } catch (const format_error&) {
        return;  // a file with no place for the Exif (a simple WebP without a canvas size)
    }
    MemoryBytes written(sink.out);
    row.verify(src, written, options);
    fuzz_check(row.survey(written, false).orientation == caller_orientation, "the copy lost the caller's Exif");
}

}  // namespace

void row_round_trip(const FormatRow& row, std::string_view input, int (*orientation_after)(int before),
                    bool with_caller_exif) {
    MemoryBytes src(input);
    FormatSurvey survey;
    CleanResult result;
    StringSink sink(src);
    try {
        survey = row.survey(src, true);
        result = row.clean(src, sink, {});
    } catch (const format_error&) {
        return;  // a structure that cannot be followed is never written
    }
    fuzz_check(result.changed == !survey.kinds.empty(), "the clean and the survey disagree");
    if (with_caller_exif) check_exif_option(row, src);
    if (!result.changed) {
        fuzz_check(sink.out.empty(), "an unchanged clean wrote bytes");
        return;
    }
    // From here on a format_error is a finding: the copy is our own.
    MemoryBytes written(sink.out);
    row.verify(src, written, {});
    const FormatSurvey after = row.survey(written, false);
    fuzz_check(after.kinds.empty(), "the copy still holds metadata");
    if (orientation_after)
        fuzz_check(after.orientation == orientation_after(survey.orientation), "the copy has the wrong orientation");
    StringSink again(written);
    fuzz_check(!row.clean(written, again, {}).changed, "a second clean changes the copy");
    fuzz_check(again.out.empty(), "a second clean wrote bytes");
}

}  // namespace pixelvane
