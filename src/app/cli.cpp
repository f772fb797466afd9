#include "app/cli.h"

#include <ostream>

namespace pixelvane {

int run_cli(const std::vector<std::string>&, std::ostream&, std::ostream&) { return 2; }

}  // namespace pixelvane
