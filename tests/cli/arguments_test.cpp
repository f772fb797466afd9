/*
 * Runs command lines through parse_arguments and compares the parsed Arguments, or the message of
 * the UsageError it throws, with tables of expected results. The later tests follow what happens
 * after parsing: a path list is read from a stream, its entries are added to the parsed paths, and
 * the Arguments become the options of a strip or info run. Some rows look at the real file system,
 * so they need /tmp to be a folder and /dev/null to exist and not be one.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace pixelvane {
namespace {

// The message of the UsageError the command line gives, or "" when it
// parses.
std::string usage_error_of(const std::vector<std::string>& args) {
    // Only UsageError is turned into text; any other exception escapes and fails the test that
    // called this.
    try {
        parse_arguments(args);
    } catch (const UsageError& e) {
        return e.message;
    }
    return "";
}

TEST(arguments, each_option_is_read_in_each_of_its_spellings) {
    // A row names only the fields it sets, and the others keep the defaults of Arguments. Most
    // strip rows leave the command out, so they also check that strip is the default command.
    struct Case {
        std::vector<std::string> args;
        Arguments expected;
    };
    // A value given with "=" starts after the first "=", so --output=o=p gives "o=p". A value
    // given as the next argument is taken even when it looks like an option: --output --all gives
    // the folder "--all" and leaves all false.
    const std::vector<Case> cases = {
        {{"strip", "a"}, {.command = Command::strip, .paths = {"a"}}},
        {{"strip", "--all", "a"}, {.all = true, .paths = {"a"}}},
        {{"strip", "--dry-run", "a"}, {.dry_run = true, .paths = {"a"}}},
        {{"strip", "--output", "o", "a"}, {.output_dir = "o", .paths = {"a"}}},
        {{"strip", "--output=o=p", "a"}, {.output_dir = "o=p", .paths = {"a"}}},
        {{"strip", "--jobs", "16", "a"}, {.jobs = 16, .paths = {"a"}}},
        {{"strip", "--jobs=1024", "a"}, {.jobs = 1024, .paths = {"a"}}},
        {{"check", "--all", "--keep", "date", "a"},
         {.command = Command::check, .all = true, .keep = 1, .paths = {"a"}}},
        {{"info", "--json", "a"}, {.command = Command::info, .json = true, .paths = {"a"}}},
        {{"info", "--verbose", "a"}, {.command = Command::info, .verbose = true, .paths = {"a"}}},
        {{"info", "-v", "a"}, {.command = Command::info, .verbose = true, .paths = {"a"}}},
        {{"restore", "--files-from", "-", "-0"},
         {.command = Command::restore, .null_separated = true, .files_from = "-"}},
        {{"restore", "--files-from=list", "--null"},
         {.command = Command::restore, .null_separated = true, .files_from = "list"}},
        // "" and whatever follows "--" are paths; "-" (standard input) is the
        // one path of a filter.
        {{"check", "", "--", "--all", "-v"}, {.command = Command::check, .paths = {"", "--all", "-v"}}},
        {{"check", "--all", "--", "-"}, {.command = Command::check, .all = true, .paths = {"-"}}},
        {{"info", "--json", "-"}, {.command = Command::info, .json = true, .paths = {"-"}}},
        {{"strip", "--output", "--all", "a"}, {.output_dir = "--all", .paths = {"a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Arguments a = parse_arguments(c.args);
        const Arguments& e = c.expected;
        EXPECT_EQ(e.command, a.command);
        EXPECT_EQ(e.all, a.all);
        EXPECT_EQ(e.dry_run, a.dry_run);
        EXPECT_EQ(e.json, a.json);
        EXPECT_EQ(e.verbose, a.verbose);
        EXPECT_EQ(e.null_separated, a.null_separated);
        EXPECT_EQ(e.output_dir, a.output_dir);
        EXPECT_EQ(e.jobs, a.jobs);
        // Only the presence of keep is compared. The 1 in the check row means "given" and is not
        // the value expected for date.
        EXPECT_EQ(e.keep.has_value(), a.keep.has_value());
        EXPECT_EQ(e.files_from, a.files_from);
        EXPECT_EQ(e.paths, a.paths);
    }
}

// The options each command takes, as its help lists them; every other
// command refuses each of them. (--keep without --all is refused later, as
// a combination, by strip and check.)
TEST(arguments, an_option_is_accepted_only_by_its_commands) {
    // The option and its value are separate arguments here, so front() is the spelling the refusal
    // quotes.
    struct Case {
        std::vector<std::string> option;
        std::vector<std::string> accepted_by;
    };
    const std::vector<Case> cases = {
        {{"--all"}, {"strip", "check"}},
        {{"--keep", "date"}, {"strip", "check", "info"}},
        {{"--dry-run"}, {"strip"}},
        {{"--output", "out-folder-that-is-not-there"}, {"strip"}},
        {{"--jobs", "2"}, {"strip"}},
        {{"--json"}, {"info"}},
        {{"--verbose"}, {"info"}},
        {{"-v"}, {"info"}},
        {{"--files-from", "-"}, {"strip", "restore", "check", "info"}},
    };
    for (const Case& c : cases) {
        for (const std::string command : {"strip", "restore", "check", "info"}) {
            SCOPED_TRACE(command + " " + c.option.front());
            std::vector<std::string> args = {command};
            args.insert(args.end(), c.option.begin(), c.option.end());
            args.push_back("a");
            const bool accepted = std::find(c.accepted_by.begin(), c.accepted_by.end(), command) != c.accepted_by.end();
            const std::string refusal = "unknown option '" + c.option.front() + "' for " + command;
            // Only the exact refusal counts as not accepted. "strip --keep date a" fails with
            // "option --keep needs --all", which is a different message, so strip still counts as
            // taking --keep.
            EXPECT_EQ(accepted, usage_error_of(args) != refusal);
        }
    }
}

TEST(arguments, the_first_rule_broken_is_the_one_reported) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Several rows break two rules to fix their order. A second --jobs without a value is reported
    // as missing its value, but with "x" it is reported as given twice, before "x" is judged as a
    // number. "strip --keep date" lacks both a path and --all, and the missing path wins. The row
    // with --output / and "a" parses only while the working directory has no folder named a.
    const std::vector<Case> cases = {
        // Read left to right: an unknown option before a missing value.
        {{"strip", "--bogus", "--jobs"}, "unknown option '--bogus' for strip"},
        {{"strip", "--jobs", "2", "--jobs"}, "option --jobs needs a value"},
        {{"strip", "--jobs", "2", "--jobs", "x"}, "option --jobs given twice"},
        // Two spellings of one option are one option.
        {{"info", "-v", "--verbose", "a"}, "option --verbose given twice"},
        {{"check", "--null", "-0", "--files-from", "-"}, "option -0 given twice"},
        {{"strip", "--all=", "a"}, "option --all takes no value"},
        {{"strip", "-v=1", "a"}, "unknown option '-v=1' for strip"},
        {{"strip", "--=x", "a"}, "unknown option '--=x' for strip"},
        {{"strip", "--keep", "date,lens", "--all", "a"},
         "--keep takes a list of date, camera, copyright and location, not 'date,lens'"},
        {{"strip", "--jobs", "10000", "a"}, "--jobs takes a whole number from 1 to 1024, not '10000'"},
        {{"strip", "--jobs", "1025", "a"}, "--jobs takes a whole number from 1 to 1024, not '1025'"},
        {{"strip", "--jobs", "-1", "a"}, "--jobs takes a whole number from 1 to 1024, not '-1'"},
        // The combinations come after every option is read.
        {{"strip", "-0"}, "option -0 needs --files-from"},
        {{"strip", "--keep", "date"}, "no file or folder given"},
        {{"strip", "--keep", "date", "a"}, "option --keep needs --all"},
        {{"check", "--keep", "camera", "a"}, "option --keep needs --all"},
        {{"info", "--keep", "camera", "a"}, ""},
        {{"strip", "--output", "/dev/null", "a"}, "--output /dev/null is not a folder"},
        {{"strip", "--output", "/", "a"}, ""},
        // A listing leaves the output folder out: a source folder in it
        // would give nothing to write.
        {{"strip", "--all", "--output", "/", "/tmp/."}, "--output / holds the source folder /tmp/."},
        {{"strip", "--output", "/tmp/", "/tmp"}, "--output /tmp/ holds the source folder /tmp"},
        {{"strip", "--output", "/tmp/stripped", "/tmp"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A row with an empty message must parse without an error.
        EXPECT_EQ(c.message, usage_error_of(c.args));
    }
}

TEST(arguments, a_path_list_holds_its_non_empty_lines_or_nul_ended_names) {
    struct Case {
        std::string text;
        bool null_separated;
        std::vector<std::string> paths;
    };
    // The length 7 keeps the NULs inside the string, which would otherwise end at the first one.
    // With NUL separation the newline stays part of the name "a\nb", and the empty name between
    // the last two NULs is dropped. In line mode a last line without a newline, such as "d", still
    // counts.
    const std::vector<Case> cases = {
        {"a\nb c\n\nd", false, {"a", "b c", "d"}},
        {std::string("a\nb\0c\0\0", 7), true, {"a\nb", "c"}},
        {"", false, {}},
        {"\n\n", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::istringstream in(c.text);
        EXPECT_EQ(c.paths, read_path_list(in, c.null_separated));
    }
}

TEST(arguments, listed_paths_follow_the_paths_on_the_command_line) {
    // With "-" the list is read from the stream passed to add_listed_paths, so a string stream can
    // stand in for standard input.
    Arguments a = parse_arguments({"check", "x", "--files-from", "-"});
    std::istringstream in("y\nz\n");
    add_listed_paths(a, in);
    EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), a.paths);
}

TEST(arguments, the_options_of_a_run_follow_the_command_line) {
    const StripOptions all = strip_options(parse_arguments({"strip", "--all", "--keep=location", "--jobs=3", "a"}));
    EXPECT_EQ(StripMode::all_metadata, all.mode);
    EXPECT_EQ(3U, all.jobs);
    // Only a non-zero keep is checked, so the test does not depend on which bits stand for
    // location.
    EXPECT_NE(0U, all.keep);
    EXPECT_EQ("", all.output_dir);

    const StripOptions plain = strip_options(parse_arguments({"strip", "--dry-run", "--output=o", "a"}));
    EXPECT_EQ(StripMode::classic, plain.mode);
    // Without --jobs the run gets one job for each online processor.
    EXPECT_EQ(online_cpu_count(), plain.jobs);
    EXPECT_TRUE(plain.dry_run);
    EXPECT_EQ("o", plain.output_dir);
    // A keep that was not given becomes 0 in the options.
    EXPECT_EQ(0U, plain.keep);

    // Unlike strip and check, info takes --keep without --all.
    const InfoOptions info = info_options(parse_arguments({"info", "--json", "-v", "--keep", "date", "a"}));
    EXPECT_TRUE(info.json);
    EXPECT_TRUE(info.verbose);
    EXPECT_NE(0U, info.keep);
}

}  // namespace
}  // namespace pixelvane
