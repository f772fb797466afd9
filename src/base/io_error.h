#pragma once

#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace pixelvane {

// A system call on a file that failed: its errno, and the text a log entry
// shows ("read error: No space left on device", "Cannot open file ...").
// Data that is not what its format says is a format_error instead.
class io_error : public std::system_error {
public:
    io_error(int err, std::string text) : std::system_error(err, std::generic_category()), text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Throws io_error with the text "step: reason".
[[noreturn]] inline void fail_io(int err, const std::string& step) {
    throw io_error(err, step + ": " + std::strerror(err));
}

}  // namespace pixelvane
