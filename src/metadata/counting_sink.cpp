#include "metadata/counting_sink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pixelvane {

namespace {

// Reads the pipe to its end and counts. Moving the bytes on to /dev/null
// spares copying them through this process; a plain read serves where that
// cannot be done.
std::int64_t drain(int read_fd) {
    std::int64_t count = 0;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    while (null_fd >= 0) {
        const ssize_t n = ::splice(read_fd, nullptr, null_fd, nullptr, std::size_t(1) << 20, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        count += n;
    }
    if (null_fd >= 0) ::close(null_fd);
    constexpr std::size_t chunk_size = std::size_t(1) << 16;
    const std::unique_ptr<char[]> buffer(new char[chunk_size]);
    for (;;) {
        const ssize_t n = ::read(read_fd, buffer.get(), chunk_size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        count += n;
    }
    return count;
}

class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);  // a smaller pipe works too
    }
    ~Pipe() {
        close_write();
        ::close(fds_[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_write() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace

std::int64_t count_written(const std::function<void(int fd)>& write) {
    Pipe pipe;
    std::int64_t count = 0;
    std::thread drainer([&] { count = drain(pipe.read_end()); });
    // The drainer ends when the write end is closed, however write ends.
    try {
        write(pipe.write_end());
    } catch (...) {
        pipe.close_write();
        drainer.join();
        throw;
    }
    pipe.close_write();
    drainer.join();
    return count;
}

}  // namespace pixelvane
