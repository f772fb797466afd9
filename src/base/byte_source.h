#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pixelvane {

// Told how far a copy of image data has come: bytes done of the total. It is
// called after every step of at most a few MiB and once at the end, with done
// equal to total unless the file shrank while it was copied.
using CopyProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Bytes read in order by offset: a file through a buffer of its own, or a
// block in memory. Reading holds at most one buffer whatever the source's
// size.
class ByteSource {
public:
    // The largest run a caller may ask to see in one piece: a whole JPEG
    // marker segment with its marker.
    static constexpr std::size_t max_piece = 65537;

    virtual ~ByteSource() = default;
    virtual std::int64_t size() const = 0;
    // The bytes from offset on that are at hand: at least min(want, size -
    // offset) of them in one piece (want <= max_piece), empty at the end.
    // The view stays valid until the next call. Throws io_error when a read
    // fails.
    virtual std::string_view bytes_at(std::int64_t offset, std::size_t want) = 0;
    // True when every view stays valid as long as the source lives (bytes
    // held in memory by the caller).
    virtual bool views_stay_valid() const { return false; }
};

class MemoryBytes : public ByteSource {
public:
    explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
    std::int64_t size() const override { return std::int64_t(bytes_.size()); }
    std::string_view bytes_at(std::int64_t offset, std::size_t want) override;
    bool views_stay_valid() const override { return true; }

private:
    std::string_view bytes_;
};

class FileBytes : public ByteSource {
public:
    // Reads an open descriptor, which stays the caller's. Reads that head
    // (the bytes already read from the file's start) covers come from it.
    FileBytes(int fd, std::int64_t size, std::string_view head = {});
    ~FileBytes() override;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::int64_t size() const override { return size_; }
    std::string_view bytes_at(std::int64_t offset, std::size_t want) override;
    // The descriptor read, for a copy the kernel makes from it.
    int descriptor() const { return fd_; }
    // The bytes already read from the file's start.
    std::string_view head() const { return head_; }

private:
    static constexpr std::size_t capacity = std::size_t(1) << 18;
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::string_view head_;
    std::unique_ptr<char[]> buffer_;
    std::int64_t start_ = 0;  // file offset of buffer_[0]
    std::size_t held_ = 0;    // bytes held in buffer_
};

// Exactly n bytes from offset, or fewer at the end of the source; n may be
// larger than max_piece (the bytes are gathered piece by piece). Throws
// io_error when a read fails.
std::string read_bytes(ByteSource& src, std::int64_t offset, std::size_t n);

// True when the length bytes of a from a_offset are the bytes of b from
// b_offset; false when either source ends before them. a and b may be the
// same source. Reads piece by piece. Throws io_error when a read fails.
bool same_range(ByteSource& a, std::int64_t a_offset, ByteSource& b, std::int64_t b_offset, std::int64_t length);

// True when both sources hold the same bytes. Throws io_error when a read
// fails.
bool same_bytes(ByteSource& a, ByteSource& b);

// Where a written copy goes: bytes of its own, and runs of its source's
// bytes. A sink that writes a file throws io_error when a write fails, and
// copy_source throws io_error when a read of the source fails.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::string_view bytes) = 0;
    // The source's bytes from `from` up to `to`.
    virtual void copy_source(std::int64_t from, std::int64_t to) = 0;
};

// A sink that keeps the copy in memory, reading the source's runs from src.
class StringSink : public ByteSink {
public:
    explicit StringSink(ByteSource& src) : src_(src) {}
    void write(std::string_view bytes) override { out += bytes; }
    void copy_source(std::int64_t from, std::int64_t to) override;
    std::string out;

private:
    ByteSource& src_;
};

// A sink that only counts: the size a copy would have.
class CountingSink : public ByteSink {
public:
    void write(std::string_view bytes) override { size += std::int64_t(bytes.size()); }
    void copy_source(std::int64_t from, std::int64_t to) override { size += to > from ? to - from : 0; }
    std::int64_t size = 0;
};

}  // namespace pixelvane
