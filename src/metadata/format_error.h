#pragma once

#include <stdexcept>
#include <string>

namespace pixelvane {

// The one error type of the metadata code: a file or block that cannot be
// read as the format says. Decoders throw it through fail_format(); the
// readers' entry points turn it into a failed read.
class format_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail_format(const std::string& what) { throw format_error(what); }

}  // namespace pixelvane
