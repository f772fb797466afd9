#include "app/cli.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <ostream>

#include "app/info_report.h"
#include "app/strip_batch.h"

namespace pixelvane {

namespace {

constexpr const char* usage_text =
    "Usage: pixelvane-cli strip FILE...\n"
    "       pixelvane-cli info [--json] [--verbose] FILE...\n"
    "\n"
    "strip  Removes the Exif block, the IPTC block and the comment from each\n"
    "       JPEG file without re-encoding the image. A file that gets smaller is\n"
    "       replaced; the original is kept beside it as FILE.backup-NNN.\n"
    "       --jobs N (before the files) strips N files at a time; the\n"
    "       default is one per processor.\n"
    "info   Prints the metadata that a strip would remove, block by block;\n"
    "       --json prints it as a JSON array, --verbose adds unknown tags.\n"
    "\n"
    "Exit status: 0 when every file was handled, 1 when a file had an error,\n"
    "2 for a usage error.\n";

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

class StreamLog : public StripLog {
public:
    explicit StreamLog(std::ostream& out) : out_(out) {}
    void clear() override {}
    void append(const std::string& entry) override { out_ << as_lines(entry) << std::endl; }

private:
    std::ostream& out_;
};

// Shows "[i/n]" on standard error when it is a terminal.
class TerminalProgress : public StripProgress {
public:
    TerminalProgress(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
    void set_range(int, int maximum) override { total_ = maximum + 1; }
    void set_position(int position) override {
        if (enabled_) err_ << "\r[" << position + 1 << "/" << total_ << "]" << std::flush;
    }
    void set_visible(bool visible) override {
        if (enabled_ && !visible) err_ << "\r\033[K" << std::flush;
    }

private:
    std::ostream& err_;
    bool enabled_;
    int total_ = 0;
};

// Set by the handler on whichever thread the signal arrives.
std::atomic<bool> interrupted = false;
static_assert(std::atomic<bool>::is_always_lock_free);

void on_interrupt(int) { interrupted = true; }

FileRec file_rec_for_argument(const std::string& arg) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(arg, ec);
    return file_rec_of(ec ? arg : absolute.string());
}

// Reads "--jobs N" or "--jobs=N" (N from 1 up) in front of the files and
// moves arg past it; false for a malformed count.
bool parse_jobs(std::vector<std::string>::const_iterator& arg, std::vector<std::string>::const_iterator end,
                unsigned& jobs) {
    std::string value;
    if (arg != end && *arg == "--jobs") {
        if (++arg == end) return false;
        value = *arg++;
    } else if (arg != end && arg->starts_with("--jobs=")) {
        value = arg++->substr(7);
    } else {
        return true;
    }
    unsigned count = 0;
    const auto [rest, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (ec != std::errc() || rest != value.data() + value.size() || count == 0) return false;
    jobs = count;
    return true;
}

// "--jobs N" or "--jobs=N" may come before the files.
int run_strip(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto first_file = args.begin();
    StripOptions options;
    options.jobs = online_cpu_count();
    if (!parse_jobs(first_file, args.end(), options.jobs) || first_file == args.end()) {
        err << usage_text;
        return 2;
    }
    std::vector<FileRec> list;
    for (auto f = first_file; f != args.end(); ++f) list.push_back(file_rec_for_argument(*f));
    StreamLog log(out);
    TerminalProgress progress(err, &err == &std::cerr && ::isatty(STDERR_FILENO));
    RunFlags flags;
    // Ctrl-C stops taking files, like closing the window does.
    interrupted = false;
    auto previous = std::signal(SIGINT, on_interrupt);
    const StripOutcome outcome = strip_batch(
        list, log, progress,
        [&] {
            if (interrupted) flags.stop_requested = true;
        },
        flags, options);
    std::signal(SIGINT, previous);
    return outcome.errors > 0 ? 1 : 0;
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
    const std::vector<std::string> files(args.begin() + 1, args.end());
    return args[0] == "strip" ? run_strip(files, out, err) : run_info(files, out, err);
}

}  // namespace pixelvane
