// Feeds arbitrary bytes through the HEIF cleaner in memory: the survey, the
// writer and the check of the written copy. An odd last byte asks for a new
// Exif item too. A copy that fails its own check, holds metadata it should
// not, or gives a second run anything to drop stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/format_error.h"
#include "formats/common/exif_orientation.h"
#include "formats/heif/heif_cleaner.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    pixelvane::MemoryBytes src(input);
    try {
        pixelvane::survey_heif(src, true);
    } catch (const pixelvane::format_error&) {
        // The survey refuses what the cleaner refuses too.
    }
    pixelvane::CleanOptions options;
    if (size > 0 && (data[size - 1] & 1)) options.exif = pixelvane::orientation_tiff(6);
    pixelvane::StringSink sink(src);
    pixelvane::CleanResult result;
    try {
        result = pixelvane::clean_heif(src, sink, options);
    } catch (const pixelvane::format_error&) {
        return 0;  // a structure that cannot be followed is never written
    }
    if (!result.changed) {
        check(!options.exif && sink.out.empty());
        return 0;
    }
    // A copy that does not parse or verify throws out of here: a finding.
    pixelvane::MemoryBytes written(sink.out);
    pixelvane::verify_heif(src, written, options);
    const pixelvane::FormatSurvey again = pixelvane::survey_heif(written, false);
    check(again.kinds == (options.exif ? std::vector<std::string>{"Exif"} : std::vector<std::string>{}));
    if (options.exif) return 0;
    pixelvane::StringSink second(written);
    check(!pixelvane::clean_heif(written, second, {}).changed);
    return 0;
}
