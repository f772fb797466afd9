#pragma once

#include <cstdint>
#include <functional>

namespace pixelvane {

// Runs write with a descriptor that takes any number of bytes and keeps
// none, and returns how many bytes the call wrote. It is the write end of a
// pipe drained by a thread, so writers that take a descriptor (and splice
// into it) measure their output without creating a file. What write throws
// goes on to the caller.
std::int64_t count_written(const std::function<void(int fd)>& write);

}  // namespace pixelvane
