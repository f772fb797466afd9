#include "formats/common/descriptor_sink.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "base/io_error.h"
#include "base/posix_io.h"

namespace pixelvane {

namespace {

// Own bytes go to the file once this many are pending.
constexpr std::size_t pending_limit = std::size_t(1) << 16;
// The buffer of a copy the kernel cannot make.
constexpr std::size_t buffer_size = std::size_t(1) << 18;
// The most one copy_file_range call is asked for; while progress is told,
// the most between two reports.
constexpr std::int64_t max_kernel_run = std::int64_t(1) << 30;
constexpr std::int64_t max_reported_run = std::int64_t(1) << 22;

}  // namespace

void DescriptorSink::write(std::string_view bytes) {
    pending_ += bytes;
    if (pending_.size() >= pending_limit) flush();
}

void DescriptorSink::copy_source(std::int64_t from, std::int64_t to) {
    // A small run (a movie's samples between those of a dropped track, say)
    // joins the pending bytes: one read in place of a copy call and a write.
    if (to > from && to - from < std::int64_t(pending_limit)) {
        gather(from, to);
        if (progress_) progress_(std::min(to, progress_total_), progress_total_);
        return;
    }
    flush();
    while (from < to) {
        const std::int64_t done = copy_run(from, to);
        if (done == 0) return;  // the source shrank; the check finds the short copy
        from += done;
        if (progress_) progress_(std::min(from, progress_total_), progress_total_);
    }
}

void DescriptorSink::write_held(std::string_view bytes) {
    // Small pieces are gathered like own bytes; larger ones go out from
    // where they are, after what is pending, in one call.
    if (pending_.size() + bytes.size() < pending_limit) {
        pending_ += bytes;
        return;
    }
    write_or_fail(target_fd_, pending_, bytes);
    pending_.clear();
}

void DescriptorSink::gather(std::int64_t from, std::int64_t to) {
    const std::size_t at = pending_.size();
    pending_.resize(at + std::size_t(to - from));
    const std::int64_t got = read_full_at(source_fd_, pending_.data() + at, std::size_t(to - from), from);
    if (got < 0) {
        pending_.resize(at);
        fail_io(errno, "read error");
    }
    pending_.resize(at + std::size_t(got));  // the source shrank: the check finds the short copy
    if (pending_.size() >= pending_limit) flush();
}

void DescriptorSink::flush() {
    write_or_fail(target_fd_, pending_);
    pending_.clear();
}

std::int64_t DescriptorSink::copy_run(std::int64_t from, std::int64_t to) {
    const auto want = std::size_t(std::min(to - from, progress_ ? max_reported_run : max_kernel_run));
    if (kernel_copy_) {
        const ssize_t n = retry_on_interrupt([&] {
            loff_t in = from;
            return ::copy_file_range(source_fd_, &in, target_fd_, nullptr, want, 0);
        });
        if (n >= 0) return n;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail_io(errno, "write error");
        kernel_copy_ = false;
    }
    if (!buffer_) buffer_ = std::make_unique<char[]>(buffer_size);
    const std::int64_t r = read_full_at(source_fd_, buffer_.get(), std::min(want, buffer_size), from);
    if (r < 0) fail_io(errno, "read error");
    write_or_fail(target_fd_, buffer_.get(), std::size_t(r));
    return r;
}

}  // namespace pixelvane
