#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "batch/strip_batch.h"

namespace pixelvane {

// True when the stream is the program's standard output or standard error
// and that is a terminal.
bool is_terminal(const std::ostream& stream);

// The progress display's text: files done of total, megabytes done of the
// total and the rate so far.
std::string progress_line(int done, int total, std::int64_t bytes_done, std::int64_t bytes_total, double seconds);

// A log entry's CR LF pairs as line breaks.
std::string as_lines(const std::string& entry);

// One line on a terminal while a run goes on: it shows once the run has
// taken a second, and goes before each log entry and at the end. Disabled,
// it shows nothing. sizes holds the size of each file of the run.
class TerminalProgress : public StripProgress {
public:
    TerminalProgress(std::ostream& err, bool enabled, std::vector<std::int64_t> sizes);
    void set_range(int, int) override {}
    void set_position(int position) override;
    void set_visible(bool visible) override;
    void erase();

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

// The log on a stream. A terminal (interactive) gets each entry at once; a
// file or pipe gets them in writes at most flush_interval apart, as the
// run's pump comes by, since one write per small file costs a good part of
// its strip.
class StreamLog : public RunLog {
public:
    static constexpr std::chrono::milliseconds flush_interval{2};

    StreamLog(std::ostream& out, TerminalProgress& progress, bool interactive);
    void clear() override {}
    void append(const std::string& entry) override;
    // Writes what is pending once flush_interval has passed since the last
    // write.
    void flush_when_due();
    void flush();
    bool failed() const;

private:
    std::ostream& out_;
    TerminalProgress& progress_;
    const bool interactive_;
    bool pending_ = false;
    std::chrono::steady_clock::time_point last_flush_{};
};

}  // namespace pixelvane
