#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_source.h"

namespace pixelvane {

// A copy going to an open file, written at the file's position: its own
// bytes and the source's small runs gathered into large writes, the larger
// runs copied by the kernel where it can (copy_file_range), else read and
// written through one buffer.
// Throws io_error ("write error: ...", "read error: ...") when a write to
// the target or a read of the source fails.
class DescriptorSink : public ByteSink {
public:
    DescriptorSink(int source_fd, int target_fd) : source_fd_(source_fd), target_fd_(target_fd) {}
    void write(std::string_view bytes) override;
    // A run the source shrank out of is copied as far as the source goes;
    // the check of the copy finds it short.
    void copy_source(std::int64_t from, std::int64_t to) override;
    // Bytes of the source the caller holds already (a read buffer that is
    // about to be refilled), written after what is pending: a large run from
    // where it is, a small one gathered with the pending bytes.
    void write_held(std::string_view bytes);
    // Hands what is pending to the file.
    void flush();
    // Tells progress, after every run of the source copied (a few MiB at
    // most then), how far into the source of total bytes the copy has come.
    void report_progress(CopyProgress progress, std::int64_t total) {
        progress_ = std::move(progress);
        progress_total_ = total;
    }

private:
    std::int64_t copy_run(std::int64_t from, std::int64_t to);
    void gather(std::int64_t from, std::int64_t to);

    int source_fd_;
    int target_fd_;
    bool kernel_copy_ = true;
    std::string pending_;
    std::unique_ptr<char[]> buffer_;
    CopyProgress progress_{};
    std::int64_t progress_total_ = 0;
};

}  // namespace pixelvane
