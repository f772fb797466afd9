#include "base/byte_source.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "base/io_error.h"
#include "base/posix_io.h"

namespace pixelvane {

std::string_view MemoryBytes::bytes_at(std::int64_t offset, std::size_t) {
    if (offset < 0 || offset >= size()) return {};
    return bytes_.substr(std::size_t(offset));
}

namespace {

// One read buffer kept per thread for the next FileBytes: a fresh buffer
// of this size would come from the system and be faulted in page by page
// for every file.
thread_local std::unique_ptr<char[]> spare_buffer;

std::unique_ptr<char[]> take_buffer(std::size_t size) {
    if (spare_buffer) return std::move(spare_buffer);
    return std::unique_ptr<char[]>(new char[size]);
}

}  // namespace

FileBytes::FileBytes(int fd, std::int64_t size, std::string_view head)
    : fd_(fd),
      size_(size),
      head_(head.substr(0, std::size_t(std::max<std::int64_t>(size, 0)))),
      buffer_(take_buffer(capacity)) {}

FileBytes::~FileBytes() {
    if (!spare_buffer) spare_buffer = std::move(buffer_);
}

std::string_view FileBytes::bytes_at(std::int64_t offset, std::size_t want) {
    if (offset < 0 || offset >= size_) return {};
    const std::size_t needed = std::size_t(std::min<std::int64_t>(std::int64_t(want), size_ - offset));
    if (offset + std::int64_t(needed) <= std::int64_t(head_.size())) return head_.substr(std::size_t(offset));
    if (offset < start_ || offset + std::int64_t(needed) > start_ + std::int64_t(held_)) {
        start_ = offset;
        held_ = 0;
        const std::size_t fill_to = std::size_t(std::min<std::int64_t>(std::int64_t(capacity), size_ - offset));
        // Fewer bytes than asked: the file shrank since it was sized.
        const std::int64_t got = read_full_at(fd_, buffer_.get(), fill_to, offset);
        if (got < 0) fail_io(errno, "read error");
        held_ = std::size_t(got);
        if (held_ == 0) return {};
    }
    return {buffer_.get() + (offset - start_), held_ - std::size_t(offset - start_)};
}

std::string read_bytes(ByteSource& src, std::int64_t offset, std::size_t n) {
    std::string out;
    out.reserve(std::min<std::size_t>(n, ByteSource::max_piece));
    while (out.size() < n) {
        const std::size_t want = std::min(n - out.size(), ByteSource::max_piece);
        const std::string_view piece = src.bytes_at(offset + std::int64_t(out.size()), want);
        if (piece.empty()) break;
        out.append(piece.substr(0, std::min(piece.size(), n - out.size())));
    }
    return out;
}

bool same_range(ByteSource& a, std::int64_t a_offset, ByteSource& b, std::int64_t b_offset, std::int64_t length) {
    // A piece of a is copied before b is read unless a's views stay valid:
    // with a and b the same source (or two windows on one), reading b may
    // replace the buffer a's view points into.
    std::string held;
    while (length > 0) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(length, std::int64_t(ByteSource::max_piece)));
        std::string_view piece = a.bytes_at(a_offset, want).substr(0, want);
        if (!a.views_stay_valid()) piece = held.assign(piece);
        if (piece.empty()) return false;
        if (b.bytes_at(b_offset, piece.size()).substr(0, piece.size()) != piece) return false;
        a_offset += std::int64_t(piece.size());
        b_offset += std::int64_t(piece.size());
        length -= std::int64_t(piece.size());
    }
    return true;
}

bool same_bytes(ByteSource& a, ByteSource& b) { return a.size() == b.size() && same_range(a, 0, b, 0, a.size()); }

void StringSink::copy_source(std::int64_t from, std::int64_t to) {
    while (from < to) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(to - from, std::int64_t(ByteSource::max_piece)));
        const std::string_view piece = src_.bytes_at(from, want);
        if (piece.empty()) break;
        const std::size_t take = std::size_t(std::min<std::int64_t>(std::int64_t(piece.size()), to - from));
        out.append(piece.substr(0, take));
        from += std::int64_t(take);
    }
}

}  // namespace pixelvane
