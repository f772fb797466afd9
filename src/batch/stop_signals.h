#pragma once

#include <csignal>
#include <iterator>

namespace pixelvane {

// What a stop signal does to SIGPIPE while the installer lives.
enum class BrokenPipe {
    unchanged,  // its action stays as it was
    ignored,    // a write to a closed pipe fails with EPIPE instead of ending the program
};

// While it lives, SIGINT, SIGTERM and SIGHUP only note themselves: the
// handler stores the signal's number, which a run reads between files and
// during a copy, and writes one byte to a pipe that an event loop can watch.
// The run then unwinds normally and its temporary folder goes. The
// destructor puts the previous actions back. One instance at a time: the
// handler's state is the process's.
class StopSignals {
public:
    explicit StopSignals(BrokenPipe broken_pipe = BrokenPipe::unchanged);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The number of the last stop signal that came since the installer was
    // made, or 0. Safe on any thread.
    int received() const;
    bool stop_requested() const { return received() != 0; }

    // Readable once a stop signal has come (one byte per signal, the pipe
    // never blocks the handler); -1 when no pipe could be made, in which case
    // the signals are still noted.
    int wake_fd() const { return wake_read_fd_; }

    static constexpr int signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

private:
    int wake_read_fd_ = -1;
    struct sigaction previous_[std::size(signal_numbers)]{};
    struct sigaction previous_pipe_ {};
    BrokenPipe broken_pipe_;
};

}  // namespace pixelvane
