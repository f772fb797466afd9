/*
 * Cleans, checks or reports on one spooled input, whose format is told from the head held with it.
 * A clean writes into a fresh private file, and the caller gets that file's descriptor when the
 * copy came out smaller than the source. The check and the info report instead read the input
 * again through a reopened path.
 */
#include "cli/stream_clean.h"

#include <optional>

#include "base/byte_source.h"
#include "base/format_error.h"
#include "base/io_error.h"
#include "formats/clean_file.h"
#include "formats/registry.h"
#include "metadata/kept_metadata.h"
#include "metadata/metadata_survey.h"

namespace pixelvane {

namespace {

// The sizes a clean gave, before the copy is judged.
struct CopyWritten {
    bool changed = false;
    std::int64_t copy_size = 0;
    std::vector<std::string> notes{};
};

CopyWritten clean_with_row(const FormatRow& row, const SpooledInput& input, int target_fd, KeepGroups keep) {
    FileBytes bytes(input.fd(), input.size(), input.head());
    const CleanOptions options = keep_options(row, bytes, keep);
    const CleanedFile cleaned = write_clean_file(row, bytes, target_fd, options);
    return {cleaned.changed, cleaned.copy_size, cleaned.notes};
}

}  // namespace

const FormatRow* format_of_spooled(const SpooledInput& input) {
    return format_of_content(std::string_view(input.head()).substr(0, recognition_bytes));
}

StreamCleaned clean_spooled(const SpooledInput& input, KeepGroups keep) {
    const FormatRow* row = format_of_spooled(input);
    if (!row) fail_format(unknown_format_text);
    UniqueFd target = private_file(input.size());
    const CopyWritten written = clean_with_row(*row, input, target.get(), keep);
    StreamCleaned result{.source_size = input.size(), .copy_size = written.copy_size, .notes = written.notes};
    // An unchanged clean reports a copy size of 0, so this must return before the size test, which
    // would take 0 for a smaller copy. The outcome stays at its default, nothing_to_drop.
    if (!written.changed) return result;
    // As a strip keeps no copy that is not smaller than its file.
    if (written.copy_size >= input.size()) {
        // The copy's size and notes stay in the result, but not its descriptor: a 1000-byte input
        // with a 1000-byte copy ends here.
        result.outcome = StreamCleaned::Outcome::not_smaller;
        return result;
    }
    result.outcome = StreamCleaned::Outcome::shrunk;
    result.copy = std::move(target);
    return result;
}

std::vector<std::string> spooled_kinds_removed(const SpooledInput& input, KeepGroups keep) {
    if (!format_of_spooled(input)) fail_format(unknown_format_text);
    // The readers take a path; the content decides the format, as the
    // path has no extension.
    const std::string path = input.reopen_path();
    // A keep of 0 names no group, so the survey's full list of removable kinds answers.
    return keep != 0 ? removed_keeping(path, keep) : survey_metadata(path).removed_by_all;
}

InfoFile spooled_info(const SpooledInput& input, const std::string& name) {
    InfoFile file = read_info(input.reopen_path());
    file.path = name;
    return file;
}

}  // namespace pixelvane
