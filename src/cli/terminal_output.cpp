/*
 * Shows a run's progress as one line that is rewritten in place on a terminal, and writes the
 * run's log entries to a stream. The two share the screen, so the log erases the progress line
 * before each entry, and the next finished file draws it again. Entries are left in the stream's
 * buffer until a flush, which an interactive log does at once and another log when its interval
 * has passed.
 */
#include "cli/terminal_output.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <ostream>

namespace pixelvane {

namespace {

constexpr double bytes_per_megabyte = 1e6;
// Until the run has taken this long, it shows no progress line.
constexpr double seconds_before_progress = 1.0;
// Terminal controls: back to the line's start; erase to the line's end.
constexpr const char* line_start = "\r";
constexpr const char* erase_to_line_end = "\033[K";

}  // namespace

bool is_terminal(const std::ostream& stream) {
    // The stream is known by its address, so another stream object answers false even if it writes
    // to a terminal.
    if (&stream == &std::cout) return ::isatty(STDOUT_FILENO) != 0;
    if (&stream == &std::cerr) return ::isatty(STDERR_FILENO) != 0;
    return false;
}

std::string progress_line(int done, int total, std::int64_t bytes_done, std::int64_t bytes_total, double seconds) {
    const double megabytes_done = double(bytes_done) / bytes_per_megabyte;
    char text[128];
    // With 3 of 10 files, 5000000 of 20000000 bytes and 2 seconds this gives "3/10 files, 5.0 of
    // 20.0 MB, 2.5 MB/s". The test on seconds avoids a division by zero.
    std::snprintf(text, sizeof text, "%d/%d files, %.1f of %.1f MB, %.1f MB/s", done, total, megabytes_done,
                  double(bytes_total) / bytes_per_megabyte, seconds > 0 ? megabytes_done / seconds : 0.0);
    return text;
}

std::string as_lines(const std::string& entry) {
    std::string out;
    out.reserve(entry.size());
    for (std::size_t i = 0; i < entry.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR, also one that ends the entry, is
        // copied as it is.
        if (entry[i] == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') {
            out += '\n';
            ++i;
        } else {
            out += entry[i];
        }
    }
    return out;
}

TerminalProgress::TerminalProgress(std::ostream& err, bool enabled, std::vector<std::int64_t> sizes)
    : err_(err), enabled_(enabled), sizes_(std::move(sizes)) {
    for (const std::int64_t s : sizes_) bytes_total_ += s;
}

// The run counts progress_per_file steps per file: after a file, the
// position is the number of files done times that.
void TerminalProgress::set_position(int position) {
    if (!enabled_ || position <= 0) return;
    // The bound keeps done_ a valid end for sizes_, which the loop below indexes.
    const std::size_t files_done = std::min(std::size_t(position / progress_per_file), sizes_.size());
    if (files_done == done_) return;
    while (done_ < files_done) bytes_done_ += sizes_[done_++];
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The counts above are already brought up to date, so the first line shown includes the files
    // finished during the quiet time.
    if (seconds < seconds_before_progress) return;
    err_ << line_start << progress_line(int(done_), int(sizes_.size()), bytes_done_, bytes_total_, seconds)
         << erase_to_line_end << std::flush;
    shown_ = true;
}

void TerminalProgress::set_visible(bool visible) {
    // Becoming visible draws nothing by itself; the line returns when the next file is done.
    if (!visible) erase();
}

void TerminalProgress::erase() {
    if (shown_) err_ << line_start << erase_to_line_end << std::flush;
    shown_ = false;
}

StreamLog::StreamLog(std::ostream& out, TerminalProgress& progress, bool interactive)
    : out_(out), progress_(progress), interactive_(interactive) {}

void StreamLog::append(const std::string& entry) {
    progress_.erase();
    out_ << as_lines(entry) << '\n';
    pending_ = true;
    if (interactive_) flush();
}

void StreamLog::flush_when_due() {
    // Without a new entry since the last flush there is nothing to hand on, whatever time has
    // passed.
    if (pending_ && std::chrono::steady_clock::now() - last_flush_ >= flush_interval) flush();
}

void StreamLog::flush() {
    out_.flush();
    pending_ = false;
    last_flush_ = std::chrono::steady_clock::now();
}

bool StreamLog::failed() const { return !out_; }

}  // namespace pixelvane
