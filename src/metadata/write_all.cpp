/*
 * Repeats write calls until the whole buffer is out, turns errno values into format_error, and
 * keeps a descriptor that its owner closes on destruction. The destructor ignores the result of
 * closing, so a caller that needs to hear of a late write error calls close() itself.
 */
#include "metadata/write_all.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "metadata/format_error.h"

namespace pixelvane {

int write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        p += w;
        n -= std::size_t(w);
    }
    return 0;
}

void write_or_fail(int fd, const char* p, std::size_t n) {
    if (const int err = write_all(fd, p, n)) fail_format(std::string("write error: ") + std::strerror(err));
}

TargetFile::TargetFile(const std::string& path, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    fd_ = ::open(path.c_str(), flags, 0600);
    if (fd_ < 0) fail_format("Cannot create file \"" + path + "\". " + std::strerror(errno));
}

TargetFile::~TargetFile() {
    if (fd_ >= 0) ::close(fd_);
}

void TargetFile::close() {
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the same number again when the
    // line below throws.
    fd_ = -1;
    if (::close(fd) != 0) fail_format(std::string("write error: ") + std::strerror(errno));
}

}  // namespace pixelvane
