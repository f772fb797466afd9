#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "base/format_error.h"
#include "base/text_escape.h"
#include "batch/file_list.h"
#include "batch/restore.h"
#include "batch/strip_batch.h"
#include "cli/info_report.h"
#include "metadata/metadata_survey.h"

namespace pixelvane {

namespace {

constexpr const char* usage_text =
    "Usage: pixelvane-cli strip [--all [--keep GROUPS]] [--dry-run] [--output DIR] [--jobs N] FILE|FOLDER...\n"
    "       pixelvane-cli restore FILE|FOLDER...\n"
    "       pixelvane-cli check [--all [--keep GROUPS]] FILE|FOLDER...\n"
    "       pixelvane-cli info [--json] [--verbose] [--keep GROUPS] FILE|FOLDER...\n"
    "       pixelvane-cli --help | --version\n"
    "\n"
    "strip    Removes the Exif block, the IPTC block and the comment from each\n"
    "         JPEG file without re-encoding the image. A file that gets smaller is\n"
    "         replaced; the original is kept beside it as FILE.backup-NNN.\n"
    "         PNG, WebP, JPEG XL, HEIC/HEIF/AVIF and TIFF files, recognised by\n"
    "         their content, lose all their metadata in both modes; the picture\n"
    "         data is copied byte for byte. Raw camera files are left as they are.\n"
    "  --all        removes all metadata, wherever it sits in the file\n"
    "  --keep GROUPS  with --all, keeps these groups (a comma list): date (the\n"
    "               date taken), camera (make, model, lens, exposure), copyright\n"
    "               (copyright and artist), location (the GPS position)\n"
    "  --dry-run    logs what a run would do and changes nothing\n"
    "  --output DIR writes the stripped copies into DIR under the same names and\n"
    "               leaves the originals as they are (no backups)\n"
    "  --jobs N     works on N files at the same time (default: one per\n"
    "               processor)\n"
    "restore  Puts each file's first backup (the original before its first\n"
    "         strip) back under the file's name, when the name still holds the\n"
    "         file stripped from it (or nothing); later backups stay.\n"
    "check    Changes nothing; lists each file that still holds metadata a strip\n"
    "         (with --all: a strip --all) would remove. Exit status 0 when none\n"
    "         does, 1 when a file does, 2 when a file could not be read.\n"
    "info     Prints the metadata that a strip would remove, block by block\n"
    "         (Exif, GPS, maker note, IPTC, comment, PNG text, XMP).\n"
    "  --keep GROUPS  marks the lines a strip --all --keep GROUPS keeps\n"
    "  --json       prints it as a JSON array\n"
    "  --verbose    adds the tags no table names\n"
    "\n"
    "A folder stands for the image files below it (.jpg .jpeg .jpe .png .apng\n"
    ".webp .jxl .heic .heif .hif .avif .tif .tiff .nef; hidden folders, links to\n"
    "folders, backups and the --output folder left out); the log names them\n"
    "relative to it. Only regular files are read.\n"
    "  --files-from FILE  also takes the paths listed in FILE (- for standard\n"
    "                     input), one per line\n"
    "  -0, --null         the paths in the --files-from list end with NUL bytes\n"
    "  --                 ends the options: what follows is a path\n"
    "\n"
    "Exit status: 0 when every file was handled, 1 when a file had an error (for\n"
    "check: holds metadata, and 2 when a file could not be read), 2 for a usage\n"
    "error. SIGINT, SIGTERM and SIGHUP start no more files, in every command:\n"
    "the run ends after the files in progress, says it was stopped and exits\n"
    "with 128 + the signal's number (130 for Ctrl-C); an output that can no\n"
    "longer be written stops it the same way (exit 141).\n";

// A command line that makes no sense: its one-line message.
struct usage_error {
    std::string message;
};

enum class Command { strip, info, restore, check };

struct Arguments {
    Command command = Command::strip;
    StripOptions options;
    bool all = false;
    bool dry_run = false;
    InfoOptions info;
    bool null_separated = false;
    bool jobs_given = false;
    bool output_given = false;
    bool keep_given = false;
    bool files_from_given = false;
    std::string files_from;
    std::vector<std::string> paths;
};

Command command_named(const std::string& name) {
    if (name == "strip") return Command::strip;
    if (name == "info") return Command::info;
    if (name == "restore") return Command::restore;
    if (name == "check") return Command::check;
    throw usage_error{"unknown command '" + escaped_text(name) + "'"};
}

unsigned parse_jobs(const std::string& text) {
    constexpr unsigned most = 1024;
    unsigned long value = 0;
    const bool digits = !text.empty() && text.size() <= 4 && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) value = std::stoul(text);
    if (!digits || value < 1 || value > most)
        throw usage_error{"--jobs takes a whole number from 1 to " + std::to_string(most) + ", not '" + text + "'"};
    return unsigned(value);
}

KeepGroups parse_keep(const std::string& text) {
    const std::optional<KeepGroups> groups = parse_keep_groups(text);
    if (!groups)
        throw usage_error{"--keep takes a list of date, camera, copyright and location, not '" + escaped_text(text) +
                          "'"};
    return *groups;
}

// Reads the command's options and paths (args[0] is the command).
Arguments parse_arguments(const std::vector<std::string>& args) {
    Arguments a;
    a.command = command_named(args[0]);
    const bool strip = a.command == Command::strip;
    const bool checks = a.command == Command::check;
    const bool info = a.command == Command::info;
    bool options_ended = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            a.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // "--name=value" or "--name value" for the options that take a value.
        const auto eq = arg.find('=');
        const std::string name = arg.compare(0, 2, "--") == 0 && eq != std::string::npos ? arg.substr(0, eq) : arg;
        const bool takes_value = name == "--output" || name == "--jobs" || name == "--files-from" || name == "--keep";
        const bool allowed = name == "--files-from" || name == "-0" || name == "--null" ||
                             ((strip || checks) && name == "--all") ||
                             ((strip || checks || info) && name == "--keep") ||
                             (strip && (name == "--dry-run" || name == "--output" || name == "--jobs")) ||
                             (info && (name == "--json" || name == "--verbose" || name == "-v"));
        if (!allowed) throw usage_error{"unknown option '" + escaped_text(arg) + "' for " + args[0]};
        if (!takes_value && name != arg) throw usage_error{"option " + name + " takes no value"};
        std::string value;
        if (takes_value) {
            if (name != arg) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                throw usage_error{"option " + name + " needs a value"};
            }
            if (value.empty()) throw usage_error{"option " + name + " needs a value"};
        }
        auto once = [&](bool& given) {
            if (given) throw usage_error{"option " + name + " given twice"};
            given = true;
        };
        if (name == "--all") {
            once(a.all);
        } else if (name == "--dry-run") {
            once(a.dry_run);
        } else if (name == "--json") {
            once(a.info.json);
        } else if (name == "--verbose" || name == "-v") {
            once(a.info.verbose);
        } else if (name == "-0" || name == "--null") {
            once(a.null_separated);
        } else if (name == "--output") {
            once(a.output_given);
            a.options.output_dir = value;
        } else if (name == "--jobs") {
            once(a.jobs_given);
            a.options.jobs = parse_jobs(value);
        } else if (name == "--keep") {
            once(a.keep_given);
            a.options.keep = parse_keep(value);
        } else {
            once(a.files_from_given);
            a.files_from = value;
        }
    }
    if (a.null_separated && !a.files_from_given)
        throw usage_error{"option " + std::string("-0") + " needs --files-from"};
    if (a.paths.empty() && !a.files_from_given) throw usage_error{"no file or folder given"};
    if (a.keep_given && !a.all && !info) throw usage_error{"option --keep needs --all"};
    a.info.keep = a.options.keep;
    a.options.mode = a.all ? StripMode::all_metadata : StripMode::classic;
    a.options.dry_run = a.dry_run;
    if (!a.jobs_given) a.options.jobs = online_cpu_count();
    if (a.output_given) {
        struct stat st;
        if (::stat(a.options.output_dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            throw usage_error{"--output " + a.options.output_dir + " is not a folder"};
    }
    return a;
}

// The paths of a --files-from list: one per line, or NUL-terminated. Empty
// entries are left out.
std::vector<std::string> read_path_list(std::istream& in, bool null_separated) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const char end = null_separated ? '\0' : '\n';
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find(end, start);
        if (stop == std::string::npos) stop = text.size();
        if (stop > start) paths.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return paths;
}

void add_listed_paths(Arguments& a, std::istream& in) {
    if (!a.files_from_given) return;
    std::vector<std::string> listed;
    if (a.files_from == "-") {
        listed = read_path_list(in, a.null_separated);
    } else {
        std::ifstream file(a.files_from, std::ios::binary);
        if (!file) throw usage_error{"cannot read --files-from " + a.files_from + ": " + std::strerror(errno)};
        listed = read_path_list(file, a.null_separated);
    }
    a.paths.insert(a.paths.end(), listed.begin(), listed.end());
}

// A log entry's CR LF pairs are line breaks.
std::string as_lines(const std::string& entry) {
    std::string out;
    out.reserve(entry.size());
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') {
            out += '\n';
            ++i;
        } else {
            out += entry[i];
        }
    }
    return out;
}

// A name can hold any byte, line breaks included: each entry is one line.
std::string error_entry(const ListedFile& listed) {
    return escaped_utf8(listed.rec.name + " -> Error: " + listed.error);
}

// Writes the entries of the paths that cannot be read and returns the rest.
std::vector<ListedFile> readable_files(std::vector<ListedFile> listed, std::ostream& out, int& errors) {
    std::vector<ListedFile> readable;
    for (ListedFile& l : listed) {
        if (l.error.empty()) {
            readable.push_back(std::move(l));
        } else {
            out << error_entry(l) << '\n';
            ++errors;
        }
    }
    return readable;
}

// One line on standard error while a run goes on, when that is a terminal:
// it shows once the run has taken a second, and goes before each log entry
// and at the end.
class TerminalProgress : public StripProgress {
public:
    TerminalProgress(std::ostream& err, bool enabled, std::vector<std::int64_t> sizes)
        : err_(err), enabled_(enabled), sizes_(std::move(sizes)) {
        for (const std::int64_t s : sizes_) bytes_total_ += s;
    }
    void set_range(int, int) override {}
    // The run counts progress_per_file steps per file: after a file, the
    // position is the number of files done times that.
    void set_position(int position) override {
        if (!enabled_ || position <= 0) return;
        const std::size_t files_done = std::min(std::size_t(position / progress_per_file), sizes_.size());
        if (files_done == done_) return;
        while (done_ < files_done) bytes_done_ += sizes_[done_++];
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (seconds < 1.0) return;
        err_ << '\r' << progress_line(int(done_), int(sizes_.size()), bytes_done_, bytes_total_, seconds) << "\033[K"
             << std::flush;
        shown_ = true;
    }
    void set_visible(bool visible) override {
        if (!visible) erase();
    }
    void erase() {
        if (shown_) err_ << "\r\033[K" << std::flush;
        shown_ = false;
    }

private:
    std::ostream& err_;
    bool enabled_;
    std::vector<std::int64_t> sizes_;
    std::int64_t bytes_total_ = 0;
    std::int64_t bytes_done_ = 0;
    std::size_t done_ = 0;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The log on a stream. A terminal gets each entry at once; a file or pipe
// gets them in writes at most flush_interval apart, as the run's pump comes
// by, since one write per small file costs a good part of its strip.
class StreamLog : public StripLog {
public:
    StreamLog(std::ostream& out, TerminalProgress& progress, bool interactive)
        : out_(out), progress_(progress), interactive_(interactive) {}
    void clear() override {}
    void append(const std::string& entry) override {
        progress_.erase();
        out_ << as_lines(entry) << '\n';
        pending_ = true;
        if (interactive_) flush();
    }
    // Writes what is pending once flush_interval has passed since the last
    // write.
    void flush_when_due() {
        if (pending_ && std::chrono::steady_clock::now() - last_flush_ >= flush_interval) flush();
    }
    void flush() {
        out_.flush();
        pending_ = false;
        last_flush_ = std::chrono::steady_clock::now();
    }
    bool failed() const { return !out_; }

private:
    static constexpr std::chrono::milliseconds flush_interval{2};
    std::ostream& out_;
    TerminalProgress& progress_;
    const bool interactive_;
    bool pending_ = false;
    std::chrono::steady_clock::time_point last_flush_{};
};

// The signal that asked the run to stop, or 0.
// Set by the handler on whichever thread the signal arrives.
std::atomic<int> stop_signal = 0;
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop_signal(int number) { stop_signal = number; }

// The exit status after a standard output that could not be written, as
// after a SIGPIPE.
constexpr int output_failed_status = 128 + SIGPIPE;

// While it lives, SIGINT, SIGTERM and SIGHUP only note themselves in
// stop_signal, which the run reads between files and during a copy, so the
// run unwinds normally and its temporary folder goes. SIGPIPE is ignored: a
// closed pipe shows as a failed write instead.
class StopSignals {
public:
    StopSignals() {
        stop_signal = 0;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(numbers); ++i) ::sigaction(numbers[i], &action, &previous_[i]);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previous_pipe_);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(numbers); ++i) ::sigaction(numbers[i], &previous_[i], nullptr);
        ::sigaction(SIGPIPE, &previous_pipe_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int numbers[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[std::size(numbers)]{};
    struct sigaction previous_pipe_ {};
};

// The paths as absolute paths, against the working folder read once.
std::vector<std::string> absolute_paths(const std::vector<std::string>& paths) {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    std::vector<std::string> absolute;
    for (const std::string& p : paths) absolute.push_back(ec || p.starts_with('/') ? p : (here / p).native());
    return absolute;
}

// How far a command came: the files it started and the files it had. A
// command stopped by a signal or a failed output says so with these.
struct CommandCount {
    std::size_t started = 0;
    std::size_t total = 0;
};
CommandCount command_count;

// The listing of a command: a stop signal ends it, and a strip's output
// folder is never listed.
std::vector<ListedFile> listing_of(const Arguments& a, const std::vector<std::string>& paths) {
    ListingOptions options;
    if (a.output_given) options.left_out = a.options.output_dir;
    options.stop = [] { return stop_signal != 0; };
    std::vector<ListedFile> listed = expand_paths(paths, options);
    command_count = {0, listed.size()};
    return listed;
}
std::vector<ListedFile> listing_of(const Arguments& a) { return listing_of(a, a.paths); }

// Asked by the info report before each file: true once it is to stop. The
// files it lets go count as started.
bool info_stops() {
    if (stop_signal != 0) return true;
    ++command_count.started;
    return false;
}

// The files of a command that takes them one by one (check), in list order,
// the paths that cannot be read written as error entries first. The loop
// over them ends before the next file once a stop signal has come or the
// output can no longer be written; command_count follows it.
class CommandFiles {
public:
    CommandFiles(const Arguments& a, std::ostream& out, int& errors)
        : out_(out), files_(readable_files(listing_of(a), out, errors)) {
        command_count = {0, files_.size()};
    }
    class Iterator {
    public:
        Iterator(CommandFiles& files, std::size_t index) : files_(files), index_(index) {}
        const ListedFile& operator*() const { return files_.files_[index_]; }
        Iterator& operator++() {
            command_count.started = ++index_;
            return *this;
        }
        bool operator!=(const Iterator& end) const {
            return index_ != end.index_ && stop_signal == 0 && files_.out_.good();
        }

    private:
        CommandFiles& files_;
        std::size_t index_;
    };
    Iterator begin() { return {*this, 0}; }
    Iterator end() { return {*this, files_.size()}; }

private:
    std::ostream& out_;
    std::vector<ListedFile> files_;
};

// The exit status of a command: status as it ends, unless a stop signal
// came or its output could no longer be written. Then the stop is said
// after the summary, on standard error when the output failed (or holds
// JSON), and the status is 128 + the signal's number, or 141.
int status_after(int status, bool output_failed, std::ostream& out, std::ostream& err, bool stop_line_to_err = false) {
    const int signal_number = stop_signal;
    if (signal_number == 0 && !output_failed) return status;
    const std::string stopped = "Stopped after " + std::to_string(command_count.started) + " of " +
                                std::to_string(command_count.total) + " files.";
    if (output_failed)
        err << stopped << " Standard output could not be written." << std::endl;
    else
        (stop_line_to_err ? err : out) << stopped << std::endl;
    return signal_number != 0 ? 128 + signal_number : output_failed_status;
}

int run_strip(const Arguments& a, std::ostream& out, std::ostream& err) {
    int errors = 0;
    const std::vector<ListedFile> readable = readable_files(listing_of(a, absolute_paths(a.paths)), out, errors);
    // Only a terminal shows the progress line, and only it needs the sizes.
    const bool on_terminal = &err == &std::cerr && ::isatty(STDERR_FILENO);
    std::vector<FileRec> list;
    std::vector<std::int64_t> sizes;
    for (const ListedFile& l : readable) {
        list.push_back(l.rec);
        if (!on_terminal) continue;
        std::int64_t size = 0;  // a file that cannot be sized counts as empty
        real_file_ops().size_of_file(join_path(l.rec.dir, l.rec.name), size);
        sizes.push_back(size);
    }
    TerminalProgress progress(err, on_terminal, std::move(sizes));
    StreamLog log(out, progress, &out == &std::cout && ::isatty(STDOUT_FILENO));
    const std::size_t total = list.size();  // the run empties list
    // A signal during the listing starts no file at all.
    if (stop_signal != 0) list.clear();
    RunFlags flags;
    // A signal starts no more files, like closing the window does.
    const StripOutcome outcome = strip_batch(
        list, log, progress,
        [&] {
            log.flush_when_due();
            if (stop_signal != 0 || log.failed()) flags.stop_requested = true;
        },
        flags, a.options);
    log.flush();
    command_count = {std::size_t(outcome.handled), total};
    return status_after(outcome.errors + errors > 0 ? 1 : 0, log.failed(), out, err);
}

// Restores like a strip runs: the log batched the same way, stopped the
// same way.
int run_restore(const Arguments& a, std::ostream& out, std::ostream& err) {
    int errors = 0;
    std::vector<ListedFile> listed = listing_of(a, absolute_paths(a.paths));
    // A name that holds nothing may still have a backup to put there.
    for (ListedFile& l : listed)
        if (l.error_number == ENOENT) l.error.clear(), l.rec.error.clear();
    std::vector<FileRec> list;
    for (const ListedFile& l : readable_files(std::move(listed), out, errors)) list.push_back(l.rec);
    const std::size_t total = list.size();
    if (stop_signal != 0) list.clear();
    TerminalProgress no_progress(err, false, {});
    StreamLog log(out, no_progress, &out == &std::cout && ::isatty(STDOUT_FILENO));
    RunFlags flags;
    const RestoreOutcome outcome = restore_batch(
        list, log,
        [&] {
            log.flush_when_due();
            if (stop_signal != 0 || log.failed()) flags.stop_requested = true;
        },
        flags);
    log.flush();
    command_count = {std::size_t(outcome.handled), total};
    return status_after(outcome.errors + errors > 0 ? 1 : 0, log.failed(), out, err);
}

// Lists the files that hold metadata the chosen mode would remove; 1 when
// any does or a file cannot be checked.
int run_check(const Arguments& a, std::ostream& out) {
    int errors = 0;
    int holding = 0;
    for (const ListedFile& l : CommandFiles(a, out, errors)) {
        // A file whose structure cannot be followed, or that cannot be read,
        // is not known to be clean.
        std::string failure;
        std::vector<std::string> kinds;
        try {
            const std::string path = join_path(l.rec.dir, l.rec.name);
            if (a.all && a.options.keep) {
                kinds = removed_keeping(path, a.options.keep);
            } else {
                const MetadataSurvey survey = survey_metadata(path);
                kinds = a.all ? survey.removed_by_all : survey.removed_by_classic;
            }
        } catch (const format_error& e) {
            failure = e.what();
        } catch (const std::system_error& e) {
            failure = e.what();
        }
        if (!failure.empty()) {
            out << escaped_utf8(l.rec.name + " -> Error: " + failure) << '\n';
            ++errors;
            continue;
        }
        if (kinds.empty()) continue;
        std::string line = l.rec.name + " -> still holds: ";
        for (std::size_t i = 0; i < kinds.size(); ++i) line += (i ? ", " : "") + kinds[i];
        out << escaped_utf8(line) << '\n';
        ++holding;
    }
    out << std::flush;
    // As grep and diff answer: 2 when a file could not be checked, else 1
    // when one holds metadata.
    return errors > 0 ? 2 : holding > 0 ? 1 : 0;
}

// The report names a path that cannot be read in its own place (and in its
// JSON), so such paths go to it as they are.
int run_info(const Arguments& a, std::ostream& out) {
    std::vector<std::string> files;
    for (const ListedFile& l : listing_of(a)) files.push_back(join_path(l.rec.dir, l.rec.name));
    return write_info_report(files, a.info, out, info_stops);
}

bool is_help(const std::string& arg) { return arg == "-h" || arg == "--help"; }

}  // namespace

std::string progress_line(int done, int total, std::int64_t bytes_done, std::int64_t bytes_total, double seconds) {
    char text[128];
    std::snprintf(text, sizeof text, "%d/%d files, %.1f of %.1f MB, %.1f MB/s", done, total, double(bytes_done) / 1e6,
                  double(bytes_total) / 1e6, seconds > 0 ? double(bytes_done) / 1e6 / seconds : 0.0);
    return text;
}

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return run_cli(args, std::cin, out, err);
}

int run_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    // Help and the version answer wherever they stand before "--".
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (is_help(arg) || (&arg == &args.front() && arg == "help")) {
            out << usage_text;
            return 0;
        }
        if (arg == "--version") {
            out << "pixelvane-cli " << PIXELVANE_VERSION << '\n';
            return 0;
        }
    }
    try {
        if (args.empty()) throw usage_error{"no command given"};
        Arguments a = parse_arguments(args);
        add_listed_paths(a, in);
        // SIGINT, SIGTERM and SIGHUP stop every command, from its listing on.
        // The handlers stay until the last line is out.
        const StopSignals signals;
        command_count = {};
        switch (a.command) {
            case Command::strip:
                return run_strip(a, out, err);
            case Command::restore:
                return run_restore(a, out, err);
            case Command::check:
                return status_after(run_check(a, out), !out.good(), out, err);
            case Command::info:
                break;
        }
        const int status = run_info(a, out);
        return status_after(status, !out.good(), out, err, a.info.json);
    } catch (const usage_error& e) {
        err << "pixelvane-cli: " << e.message << " (see pixelvane-cli --help)\n";
        return 2;
    }
}

}  // namespace pixelvane
