#include "cli/cli.h"

#include <csignal>
#include <iostream>
#include <optional>

#include "batch/stop_signals.h"
#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/usage_text.h"

namespace pixelvane {

namespace {

constexpr int usage_error_status = 2;

bool asks_for_help(const std::vector<std::string>& args, const std::string& arg) {
    return arg == "-h" || arg == "--help" || (&arg == &args.front() && arg == "help");
}

// The answer to help or the version, wherever either stands before "--".
std::optional<std::string> help_or_version(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (asks_for_help(args, arg)) return usage_text();
        if (arg == "--version") return std::string("pixelvane-cli ") + PIXELVANE_VERSION + '\n';
    }
    return std::nullopt;
}

// SIGPIPE ignored while a filter runs: a closed output shows as a failed
// write, which the filter answers with 141 after its last line.
class BrokenPipeIgnored {
public:
    BrokenPipeIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~BrokenPipeIgnored() { ::sigaction(SIGPIPE, &previous_, nullptr); }
    BrokenPipeIgnored(const BrokenPipeIgnored&) = delete;
    BrokenPipeIgnored& operator=(const BrokenPipeIgnored&) = delete;

private:
    struct sigaction previous_ {};
};

int run_filter(const Arguments& arguments, const FilterContext& context) {
    const BrokenPipeIgnored broken_pipe;
    switch (arguments.command) {
        case Command::strip:
            return run_strip_filter(arguments, context);
        case Command::check:
            return run_check_filter(arguments, context);
        case Command::info:
        case Command::restore:  // parse_arguments refuses these two
        case Command::reveal:
            break;
    }
    return run_info_filter(arguments, context);
}

int run_command(const Arguments& arguments, const CommandContext& context) {
    switch (arguments.command) {
        case Command::strip:
            return run_strip(arguments, context);
        case Command::restore:
            return run_restore(arguments, context);
        case Command::check:
            return run_check(arguments, context);
        case Command::reveal:
            return run_reveal(arguments, context);
        case Command::info:
            break;
    }
    return run_info(arguments, context);
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return run_cli(args, std::cin, out, err);
}

int run_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (const std::optional<std::string> answer = help_or_version(args)) {
        out << *answer;
        return 0;
    }
    try {
        if (args.empty()) throw UsageError{"no command given"};
        Arguments arguments = parse_arguments(args);
        add_listed_paths(arguments, in);
        if (reads_standard_input(arguments)) return run_filter(arguments, {.in = in, .out = out, .err = err});
        // SIGINT, SIGTERM and SIGHUP stop every command, from its listing on;
        // the handlers stay until the last line is out. A closed pipe shows
        // as a failed write instead of ending the program.
        const StopSignals signals(BrokenPipe::ignored);
        return run_command(arguments, {.out = out, .err = err, .signals = signals});
    } catch (const UsageError& e) {
        err << "pixelvane-cli: " << e.message << " (see pixelvane-cli --help)\n";
        return usage_error_status;
    }
}

}  // namespace pixelvane
