/*
 * Checks the text helpers and the two classes that write to a terminal or a log file. String
 * streams stand in for the real outputs, so the tests can compare what was written. A StreamLog is
 * built on an output stream and a TerminalProgress; the progress line is disabled throughout, so
 * its error stream must stay empty.
 */
#include "cli/terminal_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <streambuf>

namespace pixelvane {
namespace {

TEST(terminal_output, progress_line_shows_files_bytes_and_rate) {
    // Megabytes are counted as 1,000,000 bytes. 2,500,000 bytes in 2.0 seconds is 1.25 MB/s, shown
    // as 1.2. With zero seconds the rate is shown as 0.0 rather than as the result of a division
    // by zero.
    EXPECT_EQ("3/10 files, 2.5 of 10.0 MB, 1.2 MB/s", progress_line(3, 10, 2500000, 10000000, 2.0));
    EXPECT_EQ("0/0 files, 0.0 of 0.0 MB, 0.0 MB/s", progress_line(0, 0, 0, 0, 0.0));
}

TEST(terminal_output, an_entry_s_cr_lf_pairs_are_line_breaks) {
    struct Case {
        std::string entry, lines;
    };
    // Only a CR directly before an LF is dropped, and once per pair: "\r\r\n" keeps its first CR.
    // A lone CR stays, also at the end.
    for (const Case& c : {Case{"a\r\nb", "a\nb"}, Case{"a\rb\n", "a\rb\n"}, Case{"\r\n\r\n", "\n\n"},
                          Case{"a\r", "a\r"}, Case{"\r\r\n", "\r\n"}}) {
        SCOPED_TRACE(testing::PrintToString(c.entry));
        EXPECT_EQ(c.lines, as_lines(c.entry));
    }
}

TEST(terminal_output, only_the_standard_streams_can_be_terminals) {
    std::ostringstream text;
    EXPECT_FALSE(is_terminal(text));
    // Under the test runner the standard streams are files or pipes.
    EXPECT_EQ(::isatty(STDOUT_FILENO) != 0, is_terminal(std::cout));
    EXPECT_EQ(::isatty(STDERR_FILENO) != 0, is_terminal(std::cerr));
}

// A stream buffer that keeps what is written and counts the flushes.
class CountingBuffer : public std::stringbuf {
public:
    int flushes = 0;

protected:
    // std::ostream::flush reaches the buffer through sync, so each flush of the stream is counted
    // here.
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

TEST(terminal_output, a_terminal_log_is_flushed_at_each_entry_and_a_file_log_when_asked) {
    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "terminal" : "file");
        CountingBuffer buffer;
        std::ostream out(&buffer);
        std::ostringstream err;
        TerminalProgress progress(err, false, {});
        StreamLog log(out, progress, interactive);
        log.append("a.jpg -> Shrunk\r\n   note");
        // The interactive log has flushed by itself after the entry; the other one waits until
        // flush is called, which adds one to either count.
        EXPECT_EQ(interactive ? 1 : 0, buffer.flushes);
        EXPECT_EQ("a.jpg -> Shrunk\n   note\n", buffer.str());
        log.flush();
        EXPECT_EQ(interactive ? 2 : 1, buffer.flushes);
        // Nothing pending: nothing to write.
        log.flush_when_due();
        EXPECT_EQ(interactive ? 2 : 1, buffer.flushes);
        EXPECT_FALSE(log.failed());
        // Sets the state a failed write would leave on the stream; failed() must then report it.
        out.setstate(std::ios::badbit);
        EXPECT_TRUE(log.failed());
        EXPECT_EQ("", err.str());
    }
}

TEST(terminal_output, a_disabled_progress_line_writes_nothing) {
    std::ostringstream err;
    TerminalProgress progress(err, false, {100, 200});
    progress.set_position(progress_per_file);
    progress.set_position(2 * progress_per_file);
    progress.set_visible(false);
    progress.erase();
    EXPECT_EQ("", err.str());
}

}  // namespace
}  // namespace pixelvane
