#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace pixelvane {

// The command-line front end: `pixelvane-cli strip FILE...` and
// `pixelvane-cli info FILE...`. Returns the process exit status.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pixelvane
