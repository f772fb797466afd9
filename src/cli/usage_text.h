#pragma once

#include <string>

namespace pixelvane {

// The answer to `pixelvane-cli --help`: the commands, their options, the
// names a folder listing takes (from the format rows) and the exit
// statuses.
std::string usage_text();

}  // namespace pixelvane
