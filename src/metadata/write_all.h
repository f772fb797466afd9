#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pixelvane {

// Opens a file for reading, close-on-exec and without waiting on a FIFO.
// Where the system allows it (the caller's own file, or a privileged
// caller) the reads leave the file's access time as it was: reading a photo
// to strip it is not looking at it. Returns the descriptor, or -1 with errno
// set.
int open_for_reading(const std::string& path);

// Writes all n bytes at the descriptor's position, resuming after short
// writes and interruptions. Returns 0, or the errno of the failing write.
int write_all(int fd, const char* p, std::size_t n);

// The same, throwing format_error ("write error: ...") on failure.
void write_or_fail(int fd, const char* p, std::size_t n);
inline void write_or_fail(int fd, const std::string& bytes) { write_or_fail(fd, bytes.data(), bytes.size()); }
// Writes first, then second, in as few calls as the system takes.
void write_or_fail(int fd, std::string_view first, std::string_view second);

// A file being written (and read back): created with mode 0600, never through a symbolic
// link; with exclusive set it must not exist yet, otherwise it is emptied.
// Throws format_error ("Cannot create file ..." or "write error: ...").
class TargetFile {
public:
    TargetFile(const std::string& path, bool exclusive);
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;
    int fd() const { return fd_; }
    void close();

private:
    int fd_ = -1;
};

}  // namespace pixelvane
