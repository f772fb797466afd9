#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace pixelvane {

// The command-line front end: `pixelvane-cli strip|restore|check|info ...`.
// Returns the process exit status. A --files-from list named "-" is read
// from in (standard input for the first form).
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace pixelvane
