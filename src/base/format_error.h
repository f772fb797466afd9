#pragma once

#include <stdexcept>
#include <string>

namespace pixelvane {

// Data that cannot be read as its format says: a file or block that is
// malformed, or a copy that does not verify. Decoders throw it through
// fail_format(); the readers' entry points turn it into a failed read. A
// failed system call is an io_error (a std::system_error) instead.
class format_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail_format(const std::string& what) { throw format_error(what); }

}  // namespace pixelvane
