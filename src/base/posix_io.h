#pragma once

#include <sys/stat.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/content_hash.h"

namespace pixelvane {

// Opens a file for reading, close-on-exec and without waiting on a FIFO.
// Where the system allows it (the caller's own file, or a privileged
// caller) the reads leave the file's access time as it was: reading a photo
// to strip it is not looking at it. Returns the descriptor, or -1 with errno
// set.
int open_for_reading(const std::string& path);
// The same for name in the folder open as dir_fd (AT_FDCWD: the working
// directory).
int open_for_reading_at(int dir_fd, const std::string& name);

// An open file descriptor, closed when the object goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A regular file open for reading, with its attributes as found on opening.
struct OpenFile {
    UniqueFd fd;
    struct stat attributes {};
    std::int64_t size() const { return std::int64_t(attributes.st_size); }
};

// The reason given for a FIFO, socket or device where a regular file is
// wanted: such a file is never read, since a read could wait for ever.
inline constexpr const char* not_regular_text = "not a regular file";

// 0 when the attributes are a regular file's; otherwise why such a file is
// not read as one: EISDIR for a folder, EINVAL for anything else.
int regular_file_error(const struct stat& attributes);

// Calls call again for as long as it fails (returns a negative value) with
// errno EINTR, and returns what the last call returned, errno as it left it.
template <class Call>
auto retry_on_interrupt(Call call) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

// Opens path with open_for_reading and checks on the descriptor that it is a
// regular file (a FIFO or device is never waited on or read). Throws
// io_error: "Cannot open file \"path\". reason", or "not a regular file".
OpenFile open_regular_file(const std::string& path);

// Reads n bytes into p from the descriptor's position (read_full) or from
// offset (read_full_at), resuming after short reads and interruptions,
// until n are read or the file ends. Returns the count read, short only at
// the end of the file, or -1 with errno set when a read fails.
std::int64_t read_full(int fd, char* p, std::size_t n);
std::int64_t read_full_at(int fd, char* p, std::size_t n, std::int64_t offset);

// Writes all n bytes at the descriptor's position, resuming after short
// writes and interruptions. Returns 0, or the errno of the failing write.
int write_all(int fd, const char* p, std::size_t n);

// The same, throwing io_error ("write error: ...") on failure.
void write_or_fail(int fd, const char* p, std::size_t n);
inline void write_or_fail(int fd, const std::string& bytes) { write_or_fail(fd, bytes.data(), bytes.size()); }
// Writes first, then second, in as few calls as the system takes; throws
// io_error ("write error: ...") on failure.
void write_or_fail(int fd, std::string_view first, std::string_view second);

// The hash of kind (content_hash.h) of the open file's bytes, read with
// pread from its start to its end; keep_going, when given, is asked between
// pieces, and false ends the read without an answer. Throws io_error
// ("read error: ...") when a read fails.
std::optional<std::uint64_t> hash_of_file(int fd, ContentHash kind, const std::function<bool()>& keep_going = {});
// The hash of the first size bytes of the open file, which holds at least
// that many (the file's size, known already, spares the read that finds its
// end). Throws io_error ("read error: ...") when a read fails or the file
// is shorter.
std::uint64_t hash_of_bytes(int fd, std::int64_t size, ContentHash kind);

// Extended attributes of an open file. set_attribute returns 0 or the errno
// of the failure (ENOTSUP where the file system keeps none). attribute_of
// gives the value, or nothing when the file has none by that name, the file
// system keeps none, or the value is longer than max_size.
int set_attribute(int fd, const std::string& name, std::string_view value);
std::optional<std::string> attribute_of(int fd, const std::string& name, std::size_t max_size = 1024);

// A file being written (and read back): created with mode 0600, never through a symbolic
// link; with exclusive set it must not exist yet, otherwise it is emptied.
// Throws io_error: the constructor "Cannot create file ..." when the file
// cannot be made, close() "write error: ..." when the system reports a
// failed write on closing.
class TargetFile {
public:
    TargetFile(const std::string& path, bool exclusive);
    // The file name in the folder open as dir_fd; path is how errors name it.
    TargetFile(int dir_fd, const std::string& name, const std::string& path, bool exclusive);
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;
    int fd() const { return fd_; }
    void close();

private:
    int fd_ = -1;
};

}  // namespace pixelvane
