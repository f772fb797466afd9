/*
 * Copies a stream or a byte string into a nameless file that can be read again by offset or
 * reopened by path. Both spool functions feed pieces of at most 1 MiB to a SpoolFile, which starts
 * in memory and moves to disk at most once. Its finish hands the descriptor over to a
 * SpooledInput.
 */
#include "cli/spooled_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/io_error.h"
#include "base/posix_io.h"

namespace pixelvane {

namespace {

// The pieces a stream is read and written in.
constexpr std::size_t piece_size = std::size_t(1) << 20;

std::string temporary_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// An unnamed file in the temporary folder: O_TMPFILE where the file system
// has it, else a fresh name removed at once.
UniqueFd unnamed_temporary_file() {
    const std::string folder = temporary_folder();
    // O_EXCL together with O_TMPFILE keeps the file from being linked to a name later. A failure
    // of any kind falls through to the named file below.
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600));
    if (fd) return fd;
    // mkostemp writes the chosen name over the X's, which is how unlink finds the file; the open
    // descriptor keeps the data after that.
    std::string pattern = folder + "/pixelvane-XXXXXX";
    fd = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) fail_io(errno, "cannot make a temporary file in " + folder);
    ::unlink(pattern.c_str());
    return fd;
}

UniqueFd memory_file() {
    UniqueFd fd(::memfd_create("pixelvane-input", MFD_CLOEXEC));
    return fd ? std::move(fd) : unnamed_temporary_file();
}

void write_piece(int fd, std::string_view piece) {
    if (const int err = write_all(fd, piece.data(), piece.size())) fail_io(err, "write error");
}

std::string read_head(int fd, std::int64_t size) {
    std::string head(std::size_t(std::min<std::int64_t>(size, std::int64_t(spool_head_size))), '\0');
    const std::int64_t got = read_full_at(fd, head.data(), head.size(), 0);
    if (got < 0) fail_io(errno, "read error");
    head.resize(std::size_t(got));
    return head;
}

// A file being filled piece by piece: in memory until it outgrows the
// bound, then moved to the temporary folder.
class SpoolFile {
public:
    explicit SpoolFile(std::int64_t memory_limit) : memory_limit_(memory_limit) {}
    void append(std::string_view piece) {
        // Checked before writing: with a 64 MiB limit and full pieces, the 64th still fits exactly
        // and the 65th moves the file first.
        if (!moved_ && size_ + std::int64_t(piece.size()) > memory_limit_) move_to_disk();
        write_piece(fd_.get(), piece);
        size_ += std::int64_t(piece.size());
    }
    SpooledInput finish() {
        // The head must be read before the descriptor is moved out; nothing can be appended
        // afterwards.
        std::string head = read_head(fd_.get(), size_);
        return {std::move(fd_), size_, std::move(head)};
    }

private:
    void move_to_disk() {
        UniqueFd disk = unnamed_temporary_file();
        // Copying leaves the disk file's position after the last byte, so the next append
        // continues there and size_ stays as it is.
        copy_file_out(fd_.get(), size_, [&](std::string_view p) { write_piece(disk.get(), p); });
        fd_ = std::move(disk);
        moved_ = true;
    }

    std::int64_t memory_limit_;
    UniqueFd fd_ = memory_file();
    std::int64_t size_ = 0;
    bool moved_ = false;
};

}  // namespace

SpooledInput::SpooledInput(UniqueFd fd, std::int64_t size, std::string head)
    : fd_(std::move(fd)), size_(size), head_(std::move(head)) {}

// Opening this path gives a new file position at the start, separate from that of fd().
std::string SpooledInput::reopen_path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

SpooledInput spool_stream(const StreamRead& read, std::int64_t memory_limit) {
    SpoolFile file(memory_limit);
    const auto buffer = std::make_unique<char[]>(piece_size);
    while (const std::size_t n = read(buffer.get(), piece_size)) file.append({buffer.get(), n});
    return file.finish();
}

SpooledInput spool_bytes(std::string_view bytes, std::int64_t memory_limit) {
    SpoolFile file(memory_limit);
    for (std::size_t at = 0; at < bytes.size(); at += piece_size) file.append(bytes.substr(at, piece_size));
    return file.finish();
}

UniqueFd private_file(std::int64_t expected_size) {
    return expected_size <= memory_spool_limit ? memory_file() : unnamed_temporary_file();
}

void copy_file_out(int fd, std::int64_t size, const PieceWrite& write) {
    const auto buffer = std::make_unique<char[]>(piece_size);
    for (std::int64_t at = 0; at < size;) {
        const auto want = std::size_t(std::min<std::int64_t>(size - at, std::int64_t(piece_size)));
        const std::int64_t got = read_full_at(fd, buffer.get(), want, at);
        if (got < 0) fail_io(errno, "read error");
        // The file ended before size bytes; without this check the loop would never advance.
        if (got == 0) fail_io(EIO, "read error");
        write({buffer.get(), std::size_t(got)});
        at += got;
    }
}

// The descriptor is only borrowed and must stay open while the returned function is in use.
StreamRead descriptor_read(int fd) {
    return [fd](char* p, std::size_t n) {
        // A pipe may give fewer than n bytes; only a count of zero ends the loop in spool_stream.
        const ssize_t got = retry_on_interrupt([&] { return ::read(fd, p, n); });
        if (got < 0) fail_io(errno, "read error");
        return std::size_t(got);
    };
}

}  // namespace pixelvane
