/*
 * Turns the words of a command line into an Arguments record, and that record into the options of
 * a strip or info run. The first word picks the command; each later word is sorted into a path or
 * an option, and an option is looked up in one table whose row says which commands accept it,
 * whether it takes a value and how to store it. Rules that join options run after the last word,
 * since options may come in any order. Paths of a --files-from list are added by a separate call
 * after parsing. A refused word or combination is thrown as a UsageError.
 */
#include "cli/arguments.h"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/text_escape.h"
#include "metadata/kept_metadata.h"

namespace pixelvane {

namespace {

using enum Command;

// The commands that accept an option, one bit per command.
using CommandSet = unsigned;
// The enumerator's position is the shift: strip gives 1, check, the fourth, gives 8, so
// commands(strip, check) is 9.
constexpr CommandSet bit_of(Command command) { return 1U << unsigned(command); }
template <typename... Commands>
constexpr CommandSet commands(Commands... each) {
    // A fold over | has no value for an empty pack, so a set without a command does not compile.
    return (bit_of(each) | ...);
}
// Lists the commands by hand: a new one must be added here too before it accepts --files-from and
// --null.
constexpr CommandSet every_command = commands(strip, info, restore, check, reveal);

struct CommandName {
    std::string_view name;
    Command command;
};

// clang-format off
constexpr CommandName command_names[] = {
    {.name = "strip",   .command = strip},
    {.name = "info",    .command = info},
    {.name = "restore", .command = restore},
    {.name = "check",   .command = check},
    {.name = "reveal",  .command = reveal},
};
// clang-format on

constexpr unsigned max_jobs = 1024;
// The digits of max_jobs, to be changed with it. The bound on length also keeps std::stoul from
// throwing on a number too large: "0008" is read as 8, "00008" is refused.
constexpr std::size_t max_jobs_digits = 4;

unsigned jobs_number(const std::string& text) {
    // std::stoul alone would take " 8", "+8" or "8x", so the text must be digits throughout.
    const bool digits =
        !text.empty() && text.size() <= max_jobs_digits && text.find_first_not_of("0123456789") == std::string::npos;
    // Text that is no number becomes 0, which is below the range, so one throw answers both kinds
    // of mistake.
    const unsigned long value = digits ? std::stoul(text) : 0;
    if (value < 1 || value > max_jobs)
        throw UsageError{"--jobs takes a whole number from 1 to " + std::to_string(max_jobs) + ", not '" + text + "'"};
    return unsigned(value);
}

KeepGroups keep_groups(const std::string& text) {
    const std::optional<KeepGroups> groups = parse_keep_groups(text);
    if (!groups)
        throw UsageError{"--keep takes a list of date, camera, copyright and location, not '" + escaped_utf8(text) +
                         "'"};
    return *groups;
}

// Stores an option in the arguments: the value read and checked, or, for an
// option without a value, the flag it sets.
using StoreOption = void (*)(Arguments& arguments, const std::string& value);

struct OptionRule {
    std::string_view spelling;
    std::string_view other_spelling;  // empty when there is none
    bool takes_value;
    CommandSet commands;  // the commands that accept it
    // Called after the checks of read_option, so a value it needs is not empty. Lambdas without
    // captures convert to this pointer, which lets the table be constexpr.
    StoreOption store;
};

// Every option may be given once.
// clang-format off
constexpr OptionRule option_rules[] = {
    {.spelling = "--all",        .other_spelling = "",   .takes_value = false, .commands = commands(strip, check),       .store = [](Arguments& a, const std::string&) { a.all = true; }},
    {.spelling = "--keep",       .other_spelling = "",   .takes_value = true,  .commands = commands(strip, check, info), .store = [](Arguments& a, const std::string& v) { a.keep = keep_groups(v); }},
    {.spelling = "--dry-run",    .other_spelling = "",   .takes_value = false, .commands = commands(strip),              .store = [](Arguments& a, const std::string&) { a.dry_run = true; }},
    {.spelling = "--reveal",     .other_spelling = "",   .takes_value = false, .commands = commands(strip),              .store = [](Arguments& a, const std::string&) { a.reveal = true; }},
    {.spelling = "--output",     .other_spelling = "",   .takes_value = true,  .commands = commands(strip),              .store = [](Arguments& a, const std::string& v) { a.output_dir = v; }},
    {.spelling = "--jobs",       .other_spelling = "",   .takes_value = true,  .commands = commands(strip),              .store = [](Arguments& a, const std::string& v) { a.jobs = jobs_number(v); }},
    {.spelling = "--json",       .other_spelling = "",   .takes_value = false, .commands = commands(info, reveal),       .store = [](Arguments& a, const std::string&) { a.json = true; }},
    {.spelling = "--verbose",    .other_spelling = "-v", .takes_value = false, .commands = commands(info),               .store = [](Arguments& a, const std::string&) { a.verbose = true; }},
    {.spelling = "--files-from", .other_spelling = "",   .takes_value = true,  .commands = every_command,                .store = [](Arguments& a, const std::string& v) { a.files_from = v; }},
    {.spelling = "--null",       .other_spelling = "-0", .takes_value = false, .commands = every_command,                .store = [](Arguments& a, const std::string&) { a.null_separated = true; }},
};
// clang-format on
static_assert(std::size(option_rules) == 10);

using GivenOptions = std::array<bool, std::size(option_rules)>;

// The reference is to a row of the static table, so it stays valid after the call.
const CommandName& command_named(const std::string& name) {
    for (const CommandName& row : command_names)
        if (row.name == name) return row;
    throw UsageError{"unknown command '" + escaped_utf8(name) + "'"};
}

// The pointer must lead into option_rules itself: read_option subtracts the start of the table
// from it to get the row's index.
const OptionRule* rule_named(std::string_view name) {
    for (const OptionRule& rule : option_rules)
        if (rule.spelling == name || (!rule.other_spelling.empty() && rule.other_spelling == name)) return &rule;
    return nullptr;
}

// "--" is no path here, so parse_arguments can see it as the end of the options. A file named
// "-5.jpg" has to stand after "--" or be written "./-5.jpg".
bool is_path(const std::string& arg) { return arg.empty() || arg == "-" || arg[0] != '-'; }

// An option as written: "--name=value" carries its value, any other
// spelling is all name.
struct OptionWord {
    std::string name;
    std::optional<std::string> value;
};

OptionWord option_word(const std::string& arg) {
    const std::size_t equals = arg.find('=');
    // Only long spellings are split: "-v=1" stays whole and matches no rule.
    if (!arg.starts_with("--") || equals == std::string::npos) return {arg, std::nullopt};
    // Splits at the first equals sign, so "--output=a=b" has the value "a=b". "--output=" has an
    // empty value, which is not the same as none.
    return {arg.substr(0, equals), arg.substr(equals + 1)};
}

// Reads the option at args[i] into the arguments; i moves past a value
// given as the next argument.
void read_option(const std::vector<std::string>& args, std::size_t& i, const CommandName& command, Arguments& a,
                 GivenOptions& given) {
    const OptionWord word = option_word(args[i]);
    const OptionRule* rule = rule_named(word.name);
    // An option of another command is as unknown as a misspelt one: --json has the bits of info
    // and reveal, 2 + 16, and strip's bit 1 is not among them.
    if (!rule || (rule->commands & bit_of(command.command)) == 0)
        throw UsageError{"unknown option '" + escaped_utf8(args[i]) + "' for " + std::string(command.name)};
    if (!rule->takes_value && word.value) throw UsageError{"option " + word.name + " takes no value"};
    std::string value;
    if (rule->takes_value) {
        // Asks whether a value was written, not whether it is empty: "--output= dir" is refused
        // below and does not take "dir". A following argument is taken whatever it looks like, so
        // "--output --all" names a folder "--all".
        if (word.value)
            value = *word.value;
        else if (i + 1 < args.size())
            value = args[++i];
        // Covers "--jobs=", an empty next argument and a command line that ends at the option.
        if (value.empty()) throw UsageError{"option " + word.name + " needs a value"};
    }
    // Counted per row, not per spelling, so "-v --verbose" is the same option twice.
    bool& given_before = given[std::size_t(rule - option_rules)];
    if (given_before) throw UsageError{"option " + word.name + " given twice"};
    given_before = true;
    rule->store(a, value);
}

// True when the path names something that is not a folder; a path that
// names nothing yet is a folder the run makes.
bool names_other_than_folder(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder passes. A path that cannot be looked at counts as
    // not yet there.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The first source folder that the output folder is, or holds: a listing
// leaves the output folder out, so nothing in it would be written.
std::optional<std::string> source_inside_output(const Arguments& a) {
    // The caller makes sure that output_dir is set. The error code keeps the file system calls
    // below from throwing.
    std::error_code ec;
    // The weak form also resolves a folder whose last parts do not exist yet.
    const std::filesystem::path output = std::filesystem::weakly_canonical(*a.output_dir, ec);
    if (ec) return std::nullopt;
    for (const std::string& path : a.paths) {
        if (!std::filesystem::is_directory(path, ec)) continue;
        const std::filesystem::path source = std::filesystem::canonical(path, ec);
        if (ec) continue;
        // Compares whole path components, so /a/pic does not hold /a/pics. With output /data and
        // source /data/photos the output runs out first and the source is returned; with source
        // /data and output /data/out it does not, and the run is allowed.
        const auto [out_end, source_end] = std::mismatch(output.begin(), output.end(), source.begin(), source.end());
        if (out_end == output.end()) return path;
    }
    return std::nullopt;
}

// "-" (standard input) is a filter's one path: strip --all and check
// --all read it and info reports it; nothing else does.
void check_standard_input(const Arguments& a) {
    const auto dashes = std::count(a.paths.begin(), a.paths.end(), "-");
    if (dashes == 0) return;
    // A list could add more paths once this check is over, so it is refused along with a second
    // path.
    if (a.paths.size() > 1 || a.files_from) throw UsageError{"- (standard input) must be the only path"};
    if (a.command == restore) throw UsageError{"restore cannot read standard input"};
    if (a.command == reveal) throw UsageError{"reveal cannot read standard input"};
    if (a.command == strip && !a.all)
        throw UsageError{"strip - needs --all: only a strip of all metadata writes the clean copy to standard output"};
    if (a.command == check && !a.all) throw UsageError{"check - needs --all"};
    // The option table gives --dry-run and --output to strip alone, so these last two rules
    // concern strip --all.
    if (a.dry_run) throw UsageError{"option --dry-run cannot be used with - (standard input)"};
    if (a.output_dir)
        throw UsageError{"option --output cannot be used with - (standard input): the copy goes to standard output"};
}

// The rules that join options, checked once all are read.
void check_combinations(const Arguments& a) {
    check_standard_input(a);
    if (a.null_separated && !a.files_from) throw UsageError{"option -0 needs --files-from"};
    // With a list, the paths may still be empty here: add_listed_paths fills them later.
    if (a.paths.empty() && !a.files_from) throw UsageError{"no file or folder given"};
    // info accepts --keep but not --all, so it is exempt.
    if (a.keep && !a.all && a.command != info) throw UsageError{"option --keep needs --all"};
    if (a.output_dir && names_other_than_folder(*a.output_dir))
        throw UsageError{"--output " + *a.output_dir + " is not a folder"};
    if (a.output_dir)
        if (const std::optional<std::string> source = source_inside_output(a))
            throw UsageError{"--output " + *a.output_dir + " holds the source folder " + *source};
}

}  // namespace

Arguments parse_arguments(const std::vector<std::string>& args) {
    // at throws std::out_of_range for an empty list; run_cli refuses that case before it calls.
    const CommandName& command = command_named(args.at(0));
    Arguments a{.command = command.command};
    GivenOptions given{};
    bool options_ended = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Once the options have ended, this comes before the test for "--", so a second "--" is a
        // path.
        if (options_ended || is_path(args[i]))
            a.paths.push_back(args[i]);
        else if (args[i] == "--")
            options_ended = true;
        else
            read_option(args, i, command, a, given);
    }
    check_combinations(a);
    return a;
}

std::vector<std::string> read_path_list(std::istream& in, bool null_separated) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const char end = null_separated ? '\0' : '\n';
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find(end, start);
        // The last entry may lack its end mark.
        if (stop == std::string::npos) stop = text.size();
        // For "a", two line breaks and "b", the entry between the breaks starts and stops at 2 and
        // is skipped; "b" runs from 3 to the end of the text, 4.
        if (stop > start) paths.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return paths;
}

void add_listed_paths(Arguments& arguments, std::istream& in) {
    if (!arguments.files_from) return;
    const std::string& name = *arguments.files_from;
    std::vector<std::string> listed;
    if (name == "-") {
        listed = read_path_list(in, arguments.null_separated);
    } else {
        std::ifstream file(name, std::ios::binary);
        if (!file) throw UsageError{"cannot read --files-from " + name + ": " + std::strerror(errno)};
        listed = read_path_list(file, arguments.null_separated);
    }
    // Listed paths follow those of the command line and are not read as options, so a listed name
    // may begin with a dash.
    arguments.paths.insert(arguments.paths.end(), listed.begin(), listed.end());
}

bool reads_standard_input(const Arguments& arguments) {
    return arguments.paths.size() == 1 && arguments.paths.front() == "-";
}

StripOptions strip_options(const Arguments& arguments) {
    // Without --jobs the number of processors decides. An empty output_dir means that --output was
    // not given, as read_option refuses an empty value, and 0 keeps no group.
    return {.mode = arguments.all ? StripMode::all_metadata : StripMode::classic,
            .jobs = arguments.jobs ? *arguments.jobs : online_cpu_count(),
            .dry_run = arguments.dry_run,
            .output_dir = arguments.output_dir.value_or(std::string()),
            .keep = arguments.keep.value_or(KeepGroups{0}),
            .reveal = arguments.reveal};
}

InfoOptions info_options(const Arguments& arguments) {
    return {.json = arguments.json, .verbose = arguments.verbose, .keep = arguments.keep.value_or(KeepGroups{0})};
}

}  // namespace pixelvane
