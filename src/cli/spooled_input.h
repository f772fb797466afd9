#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/posix_io.h"

namespace pixelvane {

// A stream (standard input, a pipe, bytes handed over) held in a private
// file of its own, so that the readers that look at a file twice (a clean,
// then the check of its copy against the source) can read it again.

// How many bytes of a stream are held in memory; a longer stream goes to an
// unnamed file in the temporary folder.
inline constexpr std::int64_t memory_spool_limit = std::int64_t(64) << 20;

// How many of the first bytes are read at once and handed to the readers:
// as many as a strip reads first.
inline constexpr std::size_t spool_head_size = std::size_t(1) << 17;

// Reads up to n bytes of a stream into p: the count read, 0 at its end.
// Throws io_error when the read fails.
using StreamRead = std::function<std::size_t(char* p, std::size_t n)>;

// Takes the bytes of a private file: called with consecutive pieces.
using PieceWrite = std::function<void(std::string_view piece)>;

// A stream's bytes in a file no other process can open: an anonymous memory
// file while they fit in memory_spool_limit, else an unnamed file in the
// temporary folder ($TMPDIR, else /tmp), made with O_TMPFILE or, where the
// file system has none, mkstemp and unlink at once. The file goes with the
// object.
class SpooledInput {
public:
    SpooledInput(UniqueFd fd, std::int64_t size, std::string head);
    int fd() const { return fd_.get(); }
    std::int64_t size() const { return size_; }
    // The first bytes, up to spool_head_size.
    const std::string& head() const { return head_; }
    // A path that opens the file again (/proc/self/fd/N), for the readers
    // that take a path. Valid while the object lives.
    std::string reopen_path() const;

private:
    UniqueFd fd_;
    std::int64_t size_;
    std::string head_;
};

// Reads the stream to its end into a private file, in memory while it fits
// in memory_limit. Throws io_error when a read or the private file fails.
SpooledInput spool_stream(const StreamRead& read, std::int64_t memory_limit = memory_spool_limit);

// The bytes in a private file, as spool_stream puts them.
SpooledInput spool_bytes(std::string_view bytes, std::int64_t memory_limit = memory_spool_limit);

// An empty private file, open for reading and writing, for about
// expected_size bytes: in memory up to memory_spool_limit, else in the
// temporary folder. Throws io_error when it cannot be made.
UniqueFd private_file(std::int64_t expected_size);

// The first size bytes of the file fd, from its start, in pieces to write.
// Throws io_error when a read fails or the file is shorter.
void copy_file_out(int fd, std::int64_t size, const PieceWrite& write);

// A StreamRead of an open descriptor, resuming after interruptions.
StreamRead descriptor_read(int fd);

}  // namespace pixelvane
