/*
 * Starts the built programs as child processes and checks what a user or script sees: exit status,
 * standard output and standard error. The table tests run a list of cases through
 * test::run_program and compare all three. The command-line program is tested in each build, while
 * the window program's cases and tests are compiled only when PIXELVANE_WINDOW_PATH is defined.
 * The expected statuses are 0 for an answered option, 1 when no display can be opened and 2 for an
 * unknown option.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

// The programs as they are started: options answered without a window or a
// display, and a window program that ends with a message where no display
// is to be had.

namespace pixelvane {
namespace {

const std::string no_display_line =
    "pixelvane: no display to open the window on; use pixelvane-cli to strip files from a terminal\n";

// The search starts at the second-to-last character, so a closing newline isn't taken for the
// start of the last line. For "ab\ncd\n" it starts at index 4, finds the newline at 2 and returns
// "cd\n", newline included. A text with a single line comes back whole. The callers exist only in
// builds with the window program, hence maybe_unused.
[[maybe_unused]] std::string last_line(const std::string& text) {
    const std::size_t start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    return start == std::string::npos || start + 1 >= text.size() ? text : text.substr(start + 1);
}

TEST(programs, answer_help_and_version_without_a_display) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string out_start;
    };
    const std::string cli = PIXELVANE_CLI_PATH;
    // Not const, because the window program's cases are appended below when that program is built.
    std::vector<Case> cases = {
        {"cli version", cli, {"--version"}, "pixelvane-cli " PIXELVANE_VERSION "\n"},
        {"cli help", cli, {"--help"}, "Usage: pixelvane-cli "},
        {"cli short help", cli, {"-h"}, "Usage: pixelvane-cli "},
    };
#ifdef PIXELVANE_WINDOW_PATH
    const std::string window = PIXELVANE_WINDOW_PATH;
    const std::string window_version = "pixelvane " PIXELVANE_VERSION "\n";
    const std::vector<Case> window_cases = {
        {"version", window, {"--version"}, window_version},
        {"help", window, {"--help"}, "Usage: pixelvane "},
        {"short help", window, {"-h"}, "Usage: pixelvane "},
        {"help before a file", window, {"--help", "photo.jpg"}, "Usage: pixelvane "},
        {"file before version", window, {"photo.jpg", "--version"}, window_version},
        {"first of both", window, {"--version", "--help"}, window_version},
    };
    cases.insert(cases.end(), window_cases.begin(), window_cases.end());
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ChildResult r = test::run_program(c.program, c.args);
        EXPECT_EQ(0, r.status);
        // Only the start is compared, so the help text can grow without breaking the test. Output
        // shorter than the expected start still fails, since substr then returns just what is
        // there.
        EXPECT_EQ(c.out_start, r.out.substr(0, c.out_start.size()));
        EXPECT_EQ("", r.err);
    }
}

#ifdef PIXELVANE_WINDOW_PATH

TEST(programs, window_without_a_display_says_so_in_one_line_and_exits_with_1) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
    };
    // The "--" case shows that a later "--help" is no longer an option: the program goes on to
    // open its window and fails with 1 instead of printing help with 0. Display variables that are
    // set but empty count as no display.
    const Case cases[] = {
        {"empty environment", {}, {}},
        {"a file", {"photo.jpg"}, {}},
        {"help after the end of options", {"--", "--help"}, {}},
        {"empty display variables", {}, {"DISPLAY=", "WAYLAND_DISPLAY="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ChildResult r = test::run_program(PIXELVANE_WINDOW_PATH, c.args, c.environment);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(no_display_line, r.err);
    }
}

TEST(programs, window_whose_display_cannot_be_reached_exits_with_1) {
    // Qt reports the failed connection itself; the program's line comes last
    // and it ends with 1 instead of aborting.
    const test::ChildResult r =
        test::run_program(PIXELVANE_WINDOW_PATH, {"photo.jpg"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:7391"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(no_display_line, last_line(r.err));
}

TEST(programs, window_refuses_an_unknown_option_with_2) {
    // The offscreen platform needs no display, so the failure comes from the option and not from a
    // missing screen.
    const test::ChildResult r =
        test::run_program(PIXELVANE_WINDOW_PATH, {"--shrink", "photo.jpg"}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("pixelvane: unknown option '--shrink' (see pixelvane --help)\n", last_line(r.err));
}

#endif

}  // namespace
}  // namespace pixelvane
