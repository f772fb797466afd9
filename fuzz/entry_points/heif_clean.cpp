// Arbitrary bytes through the HEIF cleaner in memory: the survey, the writer
// and the check of the written copy. An odd last byte asks for a new Exif
// item too. A copy that fails its own check, holds metadata it should not,
// or gives a second run anything to drop is a finding.
#include <string>
#include <string_view>
#include <vector>

#include "base/format_error.h"
#include "formats/common/exif_orientation.h"
#include "formats/heif/heif_cleaner.h"
#include "fuzz_entry_points.h"

namespace pixelvane {

int fuzz_heif_clean(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    MemoryBytes src(input);
    try {
        survey_heif(src, true);
    } catch (const format_error&) {
        // The survey refuses what the cleaner refuses too.
    }
    CleanOptions options;
    if (size > 0 && (data[size - 1] & 1)) options.exif = orientation_tiff(6);
    StringSink sink(src);
    CleanResult result;
    try {
        result = clean_heif(src, sink, options);
    } catch (const format_error&) {
        return 0;  // a structure that cannot be followed is never written
    }
    if (!result.changed) {
        fuzz_check(!options.exif && sink.out.empty(), "an unchanged clean wrote bytes or dropped the new Exif");
        return 0;
    }
    // A copy that does not parse or verify throws out of here: a finding.
    MemoryBytes written(sink.out);
    verify_heif(src, written, options);
    const FormatSurvey again = survey_heif(written, false);
    fuzz_check(again.kinds == (options.exif ? std::vector<std::string>{"Exif"} : std::vector<std::string>{}),
               "the copy holds other metadata than asked for");
    if (options.exif) return 0;
    StringSink second(written);
    fuzz_check(!clean_heif(written, second, {}).changed, "a second clean changes the copy");
    return 0;
}

}  // namespace pixelvane
