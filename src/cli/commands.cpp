#include "cli/commands.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <system_error>

#include "base/format_error.h"
#include "base/text_escape.h"
#include "batch/file_failure.h"
#include "batch/file_list.h"
#include "batch/restore.h"
#include "cli/info_report.h"
#include "cli/reveal_report.h"
#include "cli/terminal_output.h"
#include "formats/format.h"
#include "metadata/metadata_survey.h"

namespace pixelvane {

namespace {

// The exit status after an output that could not be written, as after a
// SIGPIPE.
constexpr int output_failed_status = 128 + SIGPIPE;
constexpr int signal_status_base = 128;

// How far a command came: the files it started and the files it had.
struct CommandCount {
    std::size_t started = 0;
    std::size_t total = 0;
};

// Where a stopped command says that it stopped, when its output can still
// be written: after its summary, or on standard error when the output must
// stay one document (JSON).
enum class StopLine { on_output, on_error };

// The exit status of a command: status as it ends, unless a stop signal
// came or its output could no longer be written. Then the stop is said
// after the summary, on standard error when the output failed, and the
// status is 128 + the signal's number, or 141.
int status_after(int status, CommandCount count, bool output_failed, const CommandContext& context,
                 StopLine stop_line = StopLine::on_output) {
    const int signal_number = context.signals.received();
    if (signal_number == 0 && !output_failed) return status;
    const std::string stopped =
        "Stopped after " + std::to_string(count.started) + " of " + std::to_string(count.total) + " files.";
    if (output_failed)
        context.err << stopped << " Standard output could not be written." << std::endl;
    else
        (stop_line == StopLine::on_error ? context.err : context.out) << stopped << std::endl;
    return signal_number != 0 ? signal_status_base + signal_number : output_failed_status;
}

// The paths as absolute paths, against the working folder read once.
std::vector<std::string> absolute_paths(const std::vector<std::string>& paths) {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    std::vector<std::string> absolute;
    for (const std::string& p : paths) absolute.push_back(ec || p.starts_with('/') ? p : (here / p).native());
    return absolute;
}

// The files a command works on; a stop signal ends the listing, and a
// strip's output folder (left_out) is never listed.
std::vector<ListedFile> listing_of(const std::vector<std::string>& paths, const std::string& left_out,
                                   const StopSignals& signals, bool check_readable = true) {
    return expand_paths(paths, {.left_out = left_out,
                                .stop = [&signals] { return signals.stop_requested(); },
                                .check_readable = check_readable});
}

// A name can hold any byte, line breaks included: each entry is one line.
std::string error_entry(const std::string& name, const std::string& reason) {
    return escaped_utf8(error_entry_text(name, reason));
}

// Writes the entries of the paths that cannot be read and returns the rest.
std::vector<ListedFile> readable_files(std::vector<ListedFile> listed, std::ostream& out, int& errors) {
    std::vector<ListedFile> readable;
    for (ListedFile& file : listed) {
        if (file.error.empty()) {
            readable.push_back(std::move(file));
        } else {
            out << error_entry(file.rec.name, file.error) << '\n';
            ++errors;
        }
    }
    return readable;
}

std::vector<FileRec> records_of(const std::vector<ListedFile>& files) {
    std::vector<FileRec> records;
    for (const ListedFile& file : files) records.push_back(file.rec);
    return records;
}

// The size of each file; a file that cannot be sized counts as empty.
std::vector<std::int64_t> sizes_of(const std::vector<ListedFile>& files) {
    std::vector<std::int64_t> sizes;
    for (const ListedFile& file : files) {
        std::int64_t size = 0;
        real_file_ops().size_of_file(file_at_path(join_path(file.rec.dir, file.rec.name)), size);
        sizes.push_back(size);
    }
    return sizes;
}

// The pump of a strip or restore run: writes the log when due, and stops
// the run, as closing the window does, once a stop signal has come or the
// log can no longer be written.
std::function<void()> pump_of(StreamLog& log, RunFlags& flags, const StopSignals& signals) {
    return [&log, &flags, &signals] {
        log.flush_when_due();
        if (signals.stop_requested() || log.failed()) flags.stop_requested = true;
    };
}

// What a check finds in one file: the kinds of metadata the chosen mode
// would remove, or why the file could not be checked.
struct CheckFinding {
    std::vector<std::string> kinds{};
    std::string failure{};
    bool raw_camera = false;  // the kinds stay: no strip rewrites the file
};

void find_kinds(const std::string& path, const Arguments& arguments, CheckFinding& finding) {
    const MetadataSurvey survey = survey_metadata(path);
    finding.raw_camera = survey.raw_camera;
    if (arguments.all && arguments.keep.value_or(0) != 0)
        finding.kinds = removed_keeping(path, survey, *arguments.keep);
    else
        finding.kinds = arguments.all ? survey.removed_by_all : survey.removed_by_classic;
}

// A file whose structure cannot be followed, or that cannot be read, is not
// known to be clean: its failure is its finding.
CheckFinding check_file(const std::string& path, const Arguments& arguments) {
    CheckFinding finding;
    if (std::optional<std::string> failure = failure_of([&] { find_kinds(path, arguments, finding); }))
        finding.failure = std::move(*failure);
    return finding;
}

// A raw camera file's entry says that its kinds stay.
std::string still_holds_entry(const std::string& name, const CheckFinding& finding) {
    std::string line = name + " -> still holds: ";
    for (std::size_t i = 0; i < finding.kinds.size(); ++i) line += (i ? ", " : "") + finding.kinds[i];
    if (finding.raw_camera) line += std::string(" (") + raw_camera_text + ")";
    return escaped_utf8(line);
}

}  // namespace

int run_strip(const Arguments& arguments, const CommandContext& context) {
    const StripOptions options = strip_options(arguments);
    int errors = 0;
    // The strip opens each file anyway: a file it cannot read is its entry
    // in list order, without a check of its own in the listing.
    const std::vector<ListedFile> readable = readable_files(
        listing_of(absolute_paths(arguments.paths), options.output_dir, context.signals, false), context.out, errors);
    // Only a terminal shows the progress line, and only it needs the sizes.
    const bool on_terminal = is_terminal(context.err);
    TerminalProgress progress(context.err, on_terminal, on_terminal ? sizes_of(readable) : std::vector<std::int64_t>{});
    StreamLog log(context.out, progress, is_terminal(context.out));
    std::vector<FileRec> list = records_of(readable);
    const std::size_t total = list.size();  // the run empties list
    // A signal during the listing starts no file at all.
    if (context.signals.stop_requested()) list.clear();
    RunFlags flags;
    const StripOutcome outcome = strip_batch(list, log, progress, pump_of(log, flags, context.signals), flags, options);
    log.flush();
    return status_after(outcome.errors + errors > 0 ? 1 : 0, {std::size_t(outcome.handled), total}, log.failed(),
                        context);
}

int run_restore(const Arguments& arguments, const CommandContext& context) {
    std::vector<ListedFile> listed = listing_of(absolute_paths(arguments.paths), {}, context.signals);
    // A name that holds nothing may still have a backup to put there.
    for (ListedFile& file : listed) {
        if (file.error_number != ENOENT) continue;
        file.error.clear();
        file.rec.error.clear();
    }
    int errors = 0;
    std::vector<FileRec> list = records_of(readable_files(std::move(listed), context.out, errors));
    const std::size_t total = list.size();
    if (context.signals.stop_requested()) list.clear();
    TerminalProgress no_progress(context.err, false, {});
    StreamLog log(context.out, no_progress, is_terminal(context.out));
    RunFlags flags;
    const RestoreOutcome outcome = restore_batch(list, log, pump_of(log, flags, context.signals), flags);
    log.flush();
    return status_after(outcome.errors + errors > 0 ? 1 : 0, {std::size_t(outcome.handled), total}, log.failed(),
                        context);
}

// Takes the files one by one, in list order, the paths that cannot be read
// written as error entries first, until a stop signal comes or the output
// can no longer be written.
int run_check(const Arguments& arguments, const CommandContext& context) {
    int errors = 0;
    int holding = 0;
    const std::vector<ListedFile> files =
        readable_files(listing_of(arguments.paths, {}, context.signals), context.out, errors);
    CommandCount count{.total = files.size()};
    for (const ListedFile& file : files) {
        if (context.signals.stop_requested() || !context.out.good()) break;
        ++count.started;
        const CheckFinding finding = check_file(join_path(file.rec.dir, file.rec.name), arguments);
        if (!finding.failure.empty()) {
            context.out << error_entry(file.rec.name, finding.failure) << '\n';
            ++errors;
        } else if (!finding.kinds.empty()) {
            context.out << still_holds_entry(file.rec.name, finding) << '\n';
            ++holding;
        }
    }
    context.out << std::flush;
    // As grep and diff answer: 2 when a file could not be checked, else 1
    // when one holds metadata.
    const int status = errors > 0 ? 2 : holding > 0 ? 1 : 0;
    return status_after(status, count, !context.out.good(), context);
}

// The report names a path that cannot be read in its own place (and in its
// JSON), so such paths go to it as they are.
int run_info(const Arguments& arguments, const CommandContext& context) {
    const std::vector<ListedFile> listed = listing_of(arguments.paths, {}, context.signals);
    std::vector<std::string> paths;
    for (const ListedFile& file : listed) paths.push_back(join_path(file.rec.dir, file.rec.name));
    CommandCount count{.total = listed.size()};
    // Asked by the report before each file; the files it lets go count as
    // started.
    const auto stops = [&] {
        if (context.signals.stop_requested()) return true;
        ++count.started;
        return false;
    };
    const InfoOptions options = info_options(arguments);
    const int status = write_info_report(paths, options, context.out, stops);
    return status_after(status, count, !context.out.good(), context,
                        options.json ? StopLine::on_error : StopLine::on_output);
}

// Listed and stopped like the info report.
int run_reveal(const Arguments& arguments, const CommandContext& context) {
    const std::vector<ListedFile> listed = listing_of(arguments.paths, {}, context.signals);
    std::vector<std::string> paths;
    for (const ListedFile& file : listed) paths.push_back(join_path(file.rec.dir, file.rec.name));
    CommandCount count{.total = listed.size()};
    const auto stops = [&] {
        if (context.signals.stop_requested()) return true;
        ++count.started;
        return false;
    };
    const int status = write_reveal_report(paths, {.json = arguments.json}, context.out, stops);
    return status_after(status, count, !context.out.good(), context,
                        arguments.json ? StopLine::on_error : StopLine::on_output);
}

}  // namespace pixelvane
