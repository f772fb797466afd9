#pragma once

#include <string>
#include <vector>

namespace pixelvane::test {

struct ChildResult {
    // The exit status, or 128 + the signal's number when a signal ended it.
    int status = -1;
    std::string out, err;
};

// Runs the program with the arguments and exactly the given environment
// ("NAME=value" entries; none is an empty environment), with standard input
// from /dev/null, and collects what it writes until it ends.
ChildResult run_program(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment = {});

}  // namespace pixelvane::test
