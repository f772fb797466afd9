#include "batch/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <iterator>

namespace pixelvane {

namespace {

// The handler's state. Both are lock-free atomics, so the handler may store
// them on whichever thread the signal arrives and a run may read them on any
// other.
std::atomic<int> received_signal = 0;
std::atomic<int> wake_write_fd = -1;
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop_signal(int number) {
    const int saved_errno = errno;
    received_signal = number;
    const int fd = wake_write_fd;
    if (fd >= 0) {
        const char byte = char(number);
        // A full pipe already holds a wake-up; the byte may be dropped.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

struct sigaction action_of(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    return action;
}

}  // namespace

StopSignals::StopSignals(BrokenPipe broken_pipe) : broken_pipe_(broken_pipe) {
    received_signal = 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read_fd_ = fds[0];
        wake_write_fd = fds[1];
    }
    const struct sigaction stop = action_of(on_stop_signal, SA_RESTART);
    for (std::size_t i = 0; i < std::size(signal_numbers); ++i) ::sigaction(signal_numbers[i], &stop, &previous_[i]);
    if (broken_pipe_ == BrokenPipe::ignored) {
        const struct sigaction ignore = action_of(SIG_IGN, 0);
        ::sigaction(SIGPIPE, &ignore, &previous_pipe_);
    }
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(signal_numbers); ++i) ::sigaction(signal_numbers[i], &previous_[i], nullptr);
    if (broken_pipe_ == BrokenPipe::ignored) ::sigaction(SIGPIPE, &previous_pipe_, nullptr);
    if (wake_read_fd_ < 0) return;
    ::close(wake_write_fd.exchange(-1));
    ::close(wake_read_fd_);
}

int StopSignals::received() const { return received_signal; }

}  // namespace pixelvane
