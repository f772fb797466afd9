/*
 * Runs strip, check and info on a single input stream instead of named files. Each command first
 * spools the whole input through read_input, then works on that held copy and reports it under the
 * name "-". Strip sends image bytes to out and its log to err, while check and info put their
 * findings on out. As its last step each command passes its status through status_after_output,
 * which relies on out having been flushed by then.
 */
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <optional>

#include "base/format_error.h"
#include "base/io_error.h"
#include "base/text_escape.h"
#include "batch/file_failure.h"
#include "cli/commands.h"
#include "cli/stream_clean.h"
#include "cli/terminal_output.h"
#include "formats/format.h"

namespace pixelvane {

namespace {

constexpr const char* input_name = "-";
constexpr int unreadable_status = 2;
constexpr int output_failed_status = 128 + SIGPIPE;

// Standard input read at its descriptor (its errors named); another stream
// (a test's) through the stream.
StreamRead stream_read(std::istream& in) {
    // The address decides, so only std::cin itself takes this path. Reading the descriptor
    // bypasses the stream's buffer: anything already read ahead through std::cin would be missing
    // from the input.
    if (&in == &std::cin) return descriptor_read(STDIN_FILENO);
    // The lambda holds a reference, so the stream must outlive the returned reader.
    return [&in](char* p, std::size_t n) {
        in.read(p, std::streamsize(n));
        // Only bad() counts as an error: a read that meets the end also sets failbit, yet its
        // gcount() bytes are valid.
        if (in.bad()) fail_io(EIO, "read error");
        return std::size_t(in.gcount());
    };
}

// The input held in a private file, or why it could not be read; content
// no format reads is such a failure.
struct ReadInput {
    // Stays set when the spool succeeded but no format reads it, so callers must test failure, not
    // this.
    std::optional<SpooledInput> input{};
    std::string failure{};
};

ReadInput read_input(std::istream& in) {
    ReadInput read;
    // The format is looked up only after the spool succeeded, which is what makes dereferencing
    // input valid there.
    if (const std::optional<std::string> failure = failure_of([&] { read.input = spool_stream(stream_read(in)); }))
        read.failure = *failure;
    else if (!format_of_spooled(*read.input))
        read.failure = unknown_format_text;
    return read;
}

std::string entry_line(const std::string& entry) { return as_lines(escaped_utf8(entry)); }

// The status of a filter as it ends, unless its output could no longer be
// written: that is said on standard error and answers 141.
int status_after_output(int status, const FilterContext& context) {
    // Buffered bytes can fail as late as the flush, so this test means something only after one. A
    // failed output replaces whatever status the command had reached.
    if (context.out.good()) return status;
    context.err << "Standard output could not be written." << std::endl;
    return output_failed_status;
}

void write_out(int fd, std::int64_t size, std::ostream& out) {
    copy_file_out(fd, size, [&out](std::string_view piece) {
        // Once a write fails the stream tests false and later pieces are skipped; the failed state
        // remains for status_after_output to find.
        if (out) out.write(piece.data(), std::streamsize(piece.size()));
    });
    out.flush();
}

// The entry of a strip of the input, as a strip of a file logs it, and the
// bytes it writes: the clean copy, or the input as it came.
struct StripEntry {
    std::vector<std::string> lines;
    bool error = false;
    std::int64_t before = 0;
    std::int64_t after = 0;  // set when shrunk
};

StripEntry strip_input(const SpooledInput& input, KeepGroups keep, std::ostream& out) {
    StreamCleaned cleaned;
    // Cleaning ends before the first byte goes to out, so a failure here leaves out untouched.
    if (const std::optional<std::string> failure = failure_of([&] { cleaned = clean_spooled(input, keep); }))
        return {{error_entry_text(input_name, *failure)}, true};
    const std::string name = input_name;
    switch (cleaned.outcome) {
        case StreamCleaned::Outcome::shrunk: {
            write_out(cleaned.copy.get(), cleaned.copy_size, out);
            StripEntry entry{{shrunk_entry(name, cleaned.source_size, cleaned.copy_size)},
                             false,
                             cleaned.source_size,
                             cleaned.copy_size};
            for (const std::string& note : cleaned.notes) entry.lines.push_back("   " + note);
            return entry;
        }
        case StreamCleaned::Outcome::not_smaller:
            write_out(input.fd(), input.size(), out);
            // before and after stay 0 here, which is how the summary knows that nothing shrank.
            return {{name + " -> Size error (not saved)."}};
        case StreamCleaned::Outcome::nothing_to_drop:
            break;
    }
    write_out(input.fd(), input.size(), out);
    return {{name + " -> No EXIF data!"}};
}

}  // namespace

int run_strip_filter(const Arguments& arguments, const FilterContext& context) {
    const ReadInput read = read_input(context.in);
    StripEntry entry;
    int status = 0;
    if (!read.failure.empty()) {
        entry = {{error_entry_text(input_name, read.failure)}, true};
        status = unreadable_status;
    } else {
        entry = strip_input(*read.input, arguments.keep.value_or(0), context.out);
        status = entry.error ? 1 : 0;
    }
    for (const std::string& line : entry.lines) context.err << entry_line(line) << '\n';
    // For example, 1000 bytes cut to 800 give after = 800, so one file is counted and the total
    // line follows; an input passed through unchanged counts 0.
    const bool shrunk = entry.after > 0;
    context.err << as_lines("\r\nFiles processed: " + std::to_string(shrunk ? 1 : 0)) << '\n';
    if (shrunk) context.err << as_lines(total_entry(entry.before, entry.after)) << '\n';
    context.err << std::flush;
    return status_after_output(status, context);
}

int run_check_filter(const Arguments& arguments, const FilterContext& context) {
    const ReadInput read = read_input(context.in);
    std::vector<std::string> kinds;
    std::optional<std::string> failure;
    // A failed read and a failed survey end in the same variable, so both are logged alike and
    // answer 2.
    if (!read.failure.empty())
        failure = read.failure;
    else
        failure = failure_of([&] { kinds = spooled_kinds_removed(*read.input, arguments.keep.value_or(0)); });
    int status = 0;
    if (failure) {
        context.out << entry_line(error_entry_text(input_name, *failure)) << '\n';
        status = unreadable_status;
    } else if (!kinds.empty()) {
        std::string line = std::string(input_name) + " -> still holds: ";
        // The separator is empty for the first kind, so kinds A and B give "A, B".
        for (std::size_t i = 0; i < kinds.size(); ++i) line += (i ? ", " : "") + kinds[i];
        context.out << entry_line(line) << '\n';
        status = 1;
    }
    context.out << std::flush;
    return status_after_output(status, context);
}

int run_info_filter(const Arguments& arguments, const FilterContext& context) {
    const ReadInput read = read_input(context.in);
    // A failed read becomes an entry carrying the error, so the report on out stays complete, also
    // as JSON, and the writer answers 1 for it.
    const InfoFile file = read.failure.empty() ? spooled_info(*read.input, input_name)
                                               : InfoFile{.path = input_name, .error = read.failure};
    const int status = write_info_files({file}, info_options(arguments), context.out);
    return status_after_output(status, context);
}

}  // namespace pixelvane
