#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/posix_io.h"
#include "cli/info_report.h"
#include "cli/spooled_input.h"
#include "formats/common/kept_exif.h"
#include "formats/format.h"

namespace pixelvane {

// A stream cleaned as `strip --all` cleans a file: the shared work of the
// command line's filter (`strip --all -`) and of libpixelvane.

// What the clean of a stream gave.
struct StreamCleaned {
    enum class Outcome {
        shrunk,           // copy holds the clean copy
        nothing_to_drop,  // the stream is clean as it came
        not_smaller,      // the clean copy was not smaller: the stream stays as it came
    };
    Outcome outcome = Outcome::nothing_to_drop;
    std::int64_t source_size = 0;
    std::int64_t copy_size = 0;
    std::vector<std::string> notes{};  // the cleaner's "dropped: ..." lines
    UniqueFd copy{};                   // a private file holding the copy (shrunk only)
};

// The format whose content the stream is, or null for none.
const FormatRow* format_of_spooled(const SpooledInput& input);

// Cleans the stream as a strip of all metadata that keeps the groups cleans
// a file of the same content: JPEG content by the all-metadata JPEG strip
// (its header checked with libjpeg), other content by its format's cleaner,
// the copy written to a private file and checked against the source.
// Throws format_error: unknown_format_text when no format reads the
// content, the reason when it cannot be cleaned or the copy does not
// verify; io_error when the private file fails.
StreamCleaned clean_spooled(const SpooledInput& input, KeepGroups keep);

// The kinds of metadata clean_spooled would remove, as check --all names
// them; empty when it would leave the stream as it is. Throws format_error
// (unknown_format_text for content no format reads) or io_error.
std::vector<std::string> spooled_kinds_removed(const SpooledInput& input, KeepGroups keep);

// The info report's reading of the stream, which it names name. A failure
// is the entry's error.
InfoFile spooled_info(const SpooledInput& input, const std::string& name);

}  // namespace pixelvane
