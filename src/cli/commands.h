#pragma once

#include <iosfwd>

#include "batch/stop_signals.h"
#include "cli/arguments.h"

namespace pixelvane {

// What a command writes to and heeds: its log or report on out, the
// progress line and what does not fit the output on err, and the stop
// signals, which end it from its listing on.
struct CommandContext {
    std::ostream& out;
    std::ostream& err;
    const StopSignals& signals;
};

// Each command answers the process exit status. A command stopped by a
// signal, or by an output that can no longer be written, starts no more
// files, says so after its summary and answers 128 + the signal's number
// (141 for the output).

// Strips the files, each logged as its strip ends; 1 when a file had an
// error.
int run_strip(const Arguments& arguments, const CommandContext& context);
// Puts each file's first backup back, logged like a strip.
int run_restore(const Arguments& arguments, const CommandContext& context);
// Lists the files that hold metadata the chosen mode would remove: 1 when
// one does, 2 when a file could not be checked.
int run_check(const Arguments& arguments, const CommandContext& context);
// Writes the info report of the files: 1 when a file could not be read.
int run_info(const Arguments& arguments, const CommandContext& context);
// Writes what each file reveals about a person, a place or a device: 1 when
// a file could not be read.
int run_reveal(const Arguments& arguments, const CommandContext& context);

// What a filter (a command whose one path is "-") reads and writes. A
// filter installs no stop handlers: it leaves nothing behind (its private
// files have no names), so SIGINT may end it at once.
struct FilterContext {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// The commands on standard input, named "-" in their entries. Whatever the
// content, the input is held in a private file (in memory up to
// memory_spool_limit). Input that cannot be read, or that no format reads,
// answers 2 and writes nothing on out; an output that can no longer be
// written answers 141.
//
// strip --all: the clean copy on out (the input as it came when there is
// nothing to drop or the copy is not smaller), the entry and the summary
// on err; 1 and nothing on out when the input cannot be cleaned.
int run_strip_filter(const Arguments& arguments, const FilterContext& context);
// check --all: the entry on out when the input holds metadata (1).
int run_check_filter(const Arguments& arguments, const FilterContext& context);
// info: the report of the input on out; 1 when it cannot be read.
int run_info_filter(const Arguments& arguments, const FilterContext& context);

}  // namespace pixelvane
