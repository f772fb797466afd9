#pragma once

#include <cstddef>
#include <string>

namespace pixelvane {

// Writes all n bytes at the descriptor's position, resuming after short
// writes and interruptions. Returns 0, or the errno of the failing write.
int write_all(int fd, const char* p, std::size_t n);

// The same, throwing format_error ("write error: ...") on failure.
void write_or_fail(int fd, const char* p, std::size_t n);
inline void write_or_fail(int fd, const std::string& bytes) { write_or_fail(fd, bytes.data(), bytes.size()); }

}  // namespace pixelvane
