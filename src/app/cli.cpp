#include "app/cli.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <ostream>

#include "app/info_report.h"
#include "app/strip_batch.h"

namespace pixelvane {

namespace {

constexpr const char* usage_text =
    "Usage: pixelvane-cli strip FILE...\n"
    "       pixelvane-cli strip --all FILE...\n"
    "       pixelvane-cli info [--json] [--verbose] FILE...\n"
    "\n"
    "strip  Removes the Exif block, the IPTC block and the comment from each\n"
    "       JPEG file without re-encoding the image. A file that gets smaller is\n"
    "       replaced; the original is kept beside it as FILE.backup-NNN.\n"
    "       With --all, removes every piece of metadata wherever it sits (and\n"
    "       any data after the image), keeping the colour profile and the\n"
    "       orientation.\n"
    "       --jobs N (before the files) strips N files at a time; the\n"
    "       default is one per processor.\n"
    "info   Prints the metadata that a strip would remove, block by block;\n"
    "       --json prints it as a JSON array, --verbose adds unknown tags.\n"
    "\n"
    "A symbolic link is stripped at the file it points to and stays a link.\n"
    "\n"
    "SIGINT (Ctrl-C), SIGTERM and SIGHUP stop the run after the current file;\n"
    "so does a standard output that can no longer be written (a closed pipe).\n"
    "The summary is then followed by \"Stopped after N of M files.\"\n"
    "\n"
    "Exit status: 0 when every file was handled, 1 when a file had an error,\n"
    "2 for a usage error, 128 + the signal's number after a stop by a signal\n"
    "(130 for Ctrl-C), 141 when standard output could not be written.\n";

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

// Writes each entry as it comes; a failed write shows in failed().
class StreamLog : public StripLog {
public:
    explicit StreamLog(std::ostream& out) : out_(out) {}
    void clear() override {}
    void append(const std::string& entry) override { out_ << as_lines(entry) << std::endl; }
    bool failed() const { return !out_; }

private:
    std::ostream& out_;
};

// Shows "[i/n]", the file being worked on, on standard error when it is a
// terminal.
class TerminalProgress : public StripProgress {
public:
    TerminalProgress(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
    void set_range(int, int maximum) override { total_ = maximum / progress_per_file; }
    void set_position(int position) override {
        const int current = std::min(position / progress_per_file + 1, total_);
        if (enabled_ && current != shown_) err_ << "\r[" << current << "/" << total_ << "]" << std::flush;
        shown_ = current;
    }
    void set_visible(bool visible) override {
        if (enabled_ && !visible) err_ << "\r\033[K" << std::flush;
    }

private:
    std::ostream& err_;
    bool enabled_;
    int total_ = 0;
    int shown_ = 0;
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

FileRec file_rec_for_argument(const std::string& arg) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(arg, ec);
    return file_rec_of(ec ? arg : absolute.string());
}

// Reads "--jobs N" or "--jobs=N" at arg and moves arg past it; false for a
// malformed count.
bool parse_jobs(std::vector<std::string>::const_iterator& arg, std::vector<std::string>::const_iterator end,
                unsigned& jobs) {
    std::string value;
    if (*arg == "--jobs") {
        if (++arg == end) return false;
        value = *arg++;
    } else {
        value = arg++->substr(7);
    }
    unsigned count = 0;
    const auto [rest, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (ec != std::errc() || rest != value.data() + value.size() || count == 0) return false;
    jobs = count;
    return true;
}

// "--all" and "--jobs N" (or "--jobs=N") may come before the files.
int run_strip(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto first_file = args.begin();
    StripOptions options;
    options.jobs = online_cpu_count();
    while (first_file != args.end()) {
        if (*first_file == "--all") {
            options.mode = StripMode::all_metadata;
            ++first_file;
        } else if (*first_file == "--jobs" || first_file->starts_with("--jobs=")) {
            if (!parse_jobs(first_file, args.end(), options.jobs)) {
                err << usage_text;
                return 2;
            }
        } else {
            break;
        }
    }
    if (first_file == args.end()) {
        err << usage_text;
        return 2;
    }
    const std::vector<std::string> files(first_file, args.end());
    std::vector<FileRec> list;
    for (const auto& f : files) list.push_back(file_rec_for_argument(f));
    StreamLog log(out);
    TerminalProgress progress(err, &err == &std::cerr && ::isatty(STDERR_FILENO));
    RunFlags flags;
    // A signal stops after the current file, like closing the window does.
    // The handlers stay until the last line is out.
    const StopSignals signals;
    const StripOutcome outcome = strip_batch(
        list, log, progress,
        [&] {
            if (stop_signal != 0 || log.failed()) flags.stop_requested = true;
        },
        flags, options);
    const int signal_number = stop_signal;
    if (signal_number == 0 && !log.failed()) return outcome.errors > 0 ? 1 : 0;
    const std::string stopped =
        "Stopped after " + std::to_string(outcome.handled) + " of " + std::to_string(files.size()) + " files.";
    if (!log.failed()) out << stopped << std::endl;
    // Where the log cannot go, the reason for the stop still shows.
    if (log.failed()) err << stopped << " Standard output could not be written." << std::endl;
    return signal_number != 0 ? 128 + signal_number : output_failed_status;
}

// Options of info come before the files; "--" ends them.
int run_info(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    InfoOptions options;
    std::size_t first = 0;
    for (; first < args.size() && args[first].starts_with("-"); ++first) {
        if (args[first] == "--") {
            ++first;
            break;
        }
        if (args[first] == "--json") {
            options.json = true;
        } else if (args[first] == "--verbose" || args[first] == "-v") {
            options.verbose = true;
        } else {
            err << "pixelvane-cli: info: unknown option " << escaped_text(args[first]) << '\n';
            return 2;
        }
    }
    if (first == args.size()) {
        err << usage_text;
        return 2;
    }
    return write_info_report({args.begin() + std::ptrdiff_t(first), args.end()}, options, out);
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        out << usage_text;
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        out << "pixelvane-cli " << PIXELVANE_VERSION << '\n';
        return 0;
    }
    if (args.size() < 2 || (args[0] != "strip" && args[0] != "info")) {
        err << usage_text;
        return 2;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    return args[0] == "strip" ? run_strip(rest, out, err) : run_info(rest, out, err);
}

}  // namespace pixelvane
