#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "batch/strip_batch.h"
#include "cli/info_report.h"

namespace pixelvane {

enum class Command { strip, info, restore, check, reveal };

// A command line that makes no sense: its one-line message.
struct UsageError {
    std::string message;
};

// One command line as given: the command, its options and its paths.
struct Arguments {
    Command command = Command::strip;
    bool all = false;
    bool dry_run = false;
    bool reveal = false;  // strip: each entry says what the strip removed and kept of what the file reveals
    bool json = false;
    bool verbose = false;
    bool null_separated = false;  // the --files-from list ends its paths with NUL bytes
    std::optional<std::string> output_dir{};
    std::optional<unsigned> jobs{};
    std::optional<KeepGroups> keep{};
    std::optional<std::string> files_from{};
    std::vector<std::string> paths{};
};

// Reads a command line; args[0] is the command. Each option is read by its
// rule ("--name value" or "--name=value" for one that takes a value; "--"
// ends the options, "-" and "" are paths), then the combinations are
// checked. "-" stands for standard input. Throws UsageError.
Arguments parse_arguments(const std::vector<std::string>& args);

// Adds the paths of the --files-from list, if one was given: read from in
// when its name is "-". Throws UsageError when the list cannot be read.
void add_listed_paths(Arguments& arguments, std::istream& in);

// The paths of a --files-from list: one per line, or NUL-terminated. Empty
// entries are left out.
std::vector<std::string> read_path_list(std::istream& in, bool null_separated);

// True when the one path is "-": the command is a filter of standard input
// (parse_arguments allows that for strip --all, check --all and info only).
bool reads_standard_input(const Arguments& arguments);

// What the run of a strip and of the info report are told.
StripOptions strip_options(const Arguments& arguments);
InfoOptions info_options(const Arguments& arguments);

}  // namespace pixelvane
