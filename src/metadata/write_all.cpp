#include "metadata/write_all.h"

#include <cerrno>
#include <cstring>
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

}  // namespace pixelvane
