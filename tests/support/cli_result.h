#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace pixelvane::test {

// What a command run in this process wrote and answered.
struct CliResult {
    int status;
    std::string out, err;
};

// Runs the command line with args (the command first) and no standard input.
inline CliResult cli(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status = run_cli(args, in, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace pixelvane::test
