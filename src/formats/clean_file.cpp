#include "formats/clean_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/io_error.h"
#include "base/posix_io.h"

namespace pixelvane {

namespace {

// The copy going to a file: its own bytes gathered into large writes, the
// source's runs copied by the kernel where it can (copy_file_range), else
// read and written through one buffer.
class DescriptorSink : public ByteSink {
public:
    DescriptorSink(int source_fd, int target_fd) : source_fd_(source_fd), target_fd_(target_fd) {}
    void write(std::string_view bytes) override {
        pending_ += bytes;
        if (pending_.size() >= pending_limit) flush();
    }
    void copy_source(std::int64_t from, std::int64_t to) override {
        flush();
        while (from < to) {
            const std::int64_t done = copy_run(from, to);
            if (done == 0) return;  // the source shrank; the check finds the short copy
            from += done;
        }
    }
    void flush() {
        write_or_fail(target_fd_, pending_);
        pending_.clear();
    }

private:
    static constexpr std::size_t pending_limit = std::size_t(1) << 16;
    static constexpr std::size_t buffer_size = std::size_t(1) << 18;

    std::int64_t copy_run(std::int64_t from, std::int64_t to) {
        const auto want = std::size_t(std::min<std::int64_t>(to - from, std::int64_t(1) << 30));
        if (kernel_copy_) {
            loff_t in = from;
            const ssize_t n = ::copy_file_range(source_fd_, &in, target_fd_, nullptr, want, 0);
            if (n >= 0) return n;
            if (errno == EINTR) return copy_run(from, to);
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                fail_io(errno, "write error");
            kernel_copy_ = false;
        }
        if (!buffer_) buffer_ = std::make_unique<char[]>(buffer_size);
        const ssize_t r = ::pread(source_fd_, buffer_.get(), std::min(want, buffer_size), off_t(from));
        if (r < 0 && errno == EINTR) return copy_run(from, to);
        if (r < 0) fail_io(errno, "read error");
        write_or_fail(target_fd_, buffer_.get(), std::size_t(r));
        return r;
    }

    int source_fd_;
    int target_fd_;
    bool kernel_copy_ = true;
    std::string pending_;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace

bool holds_only_kept_exif(const FormatRow& row, ByteSource& src, const CleanOptions& options) {
    if (!options.exif) return false;
    const FormatSurvey survey = row.survey(src, true);
    if (survey.kinds != std::vector<std::string>{"Exif"}) return false;
    std::size_t exif_blocks = 0;
    for (const MetadataBlock& b : survey.blocks) {
        if (b.kind != MetadataBlock::Kind::exif) continue;
        if (b.bytes != *options.exif) return false;
        ++exif_blocks;
    }
    return exif_blocks == 1;
}

CleanedFile write_clean_file(const FormatRow& row, int source_fd, std::int64_t size, std::string_view head,
                             int target_fd, const CleanOptions& options) {
    FileBytes src(source_fd, size, head);
    if (holds_only_kept_exif(row, src, options)) return {.source_size = size};
    DescriptorSink sink(source_fd, target_fd);
    const CleanResult result = row.clean(src, sink, options);
    if (!result.changed) return {.source_size = size};
    sink.flush();
    struct stat st {};
    if (::fstat(target_fd, &st) != 0) fail_io(errno, "read error");
    FileBytes written(target_fd, std::int64_t(st.st_size));
    FileBytes source_again(source_fd, size, head);
    row.verify(source_again, written, options);
    // A copy that kept tags can be the file itself, written by an earlier
    // strip with the same choice.
    if (options.exif && st.st_size == size && same_bytes(source_again, written)) return {.source_size = size};
    return {.changed = true, .source_size = size, .copy_size = std::int64_t(st.st_size), .notes = result.notes};
}

std::optional<std::int64_t> clean_size(const FormatRow& row, ByteSource& src, const CleanOptions& options) {
    if (holds_only_kept_exif(row, src, options)) return std::nullopt;
    CountingSink sink;
    if (!row.clean(src, sink, options).changed) return std::nullopt;
    // A copy of the same size that keeps tags is taken for the file itself,
    // as a run finds by comparing.
    if (options.exif && sink.size == src.size()) return std::nullopt;
    return sink.size;
}

std::optional<std::string> clean_bytes(const FormatRow& row, std::string_view bytes, const CleanOptions& options) {
    MemoryBytes src(bytes);
    if (holds_only_kept_exif(row, src, options)) return std::nullopt;
    StringSink sink(src);
    if (!row.clean(src, sink, options).changed) return std::nullopt;
    MemoryBytes source_again(bytes);
    MemoryBytes written(sink.out);
    row.verify(source_again, written, options);
    if (sink.out == bytes) return std::nullopt;
    return std::move(sink.out);
}

}  // namespace pixelvane
