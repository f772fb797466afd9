/*
 * Wraps the system calls for opening, reading, writing, hashing and tagging files. Reads share one
 * loop that resumes after short reads and interruptions; both hash functions use its offset form,
 * so they leave the descriptor's position alone. The lower helpers report failure by return value,
 * with errno where needed, while open_regular_file(), write_or_fail(), the hash functions and
 * TargetFile turn it into io_error.
 */
#include "base/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "base/fnv_hash.h"
#include "base/format_error.h"
#include "base/io_error.h"

namespace pixelvane {

int open_for_reading(const std::string& path) { return open_for_reading_at(AT_FDCWD, path); }

int open_for_reading_at(int dir_fd, const std::string& name) {
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    const int fd = ::openat(dir_fd, name.c_str(), flags | O_NOATIME);
    // EPERM: another user's file, whose access time only its owner may keep.
    return fd >= 0 || errno != EPERM ? fd : ::openat(dir_fd, name.c_str(), flags);
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int regular_file_error(const struct stat& attributes) {
    if (S_ISREG(attributes.st_mode)) return 0;
    return S_ISDIR(attributes.st_mode) ? EISDIR : EINVAL;
}

OpenFile open_regular_file(const std::string& path) {
    OpenFile file;
    file.fd.reset(open_for_reading(path));
    if (!file.fd) {
        // Saved first, since building the message may change errno.
        const int err = errno;
        throw io_error(err, "Cannot open file \"" + path + "\". " + std::strerror(err));
    }
    if (::fstat(file.fd.get(), &file.attributes) != 0) fail_io(errno, "read error");
    // Checked on the open descriptor rather than on the path, so the answer holds for the very
    // file that is read later, even if the name is given to another file meanwhile.
    if (!S_ISREG(file.attributes.st_mode)) throw io_error(EINVAL, not_regular_text);
    return file;
}

namespace {

// The read loop of read_full and read_full_at; read_once(p, n, done) reads
// at most n bytes the done bytes already read further on.
template <class ReadOnce>
std::int64_t read_until_full(char* p, std::size_t n, ReadOnce read_once) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = read_once(p + done, n - done, done);
        // An interrupted call has read nothing, so the same request is repeated.
        if (r < 0 && errno == EINTR) continue;
        // A failure gives -1 even after earlier pieces arrived; the count read so far is dropped.
        if (r < 0) return -1;
        if (r == 0) break;
        done += std::size_t(r);
    }
    return std::int64_t(done);
}

}  // namespace

std::int64_t read_full(int fd, char* p, std::size_t n) {
    return read_until_full(p, n, [fd](char* at, std::size_t left, std::size_t) { return ::read(fd, at, left); });
}

std::int64_t read_full_at(int fd, char* p, std::size_t n, std::int64_t offset) {
    return read_until_full(p, n, [fd, offset](char* at, std::size_t left, std::size_t done) {
        // The offset advances with done, because pread does not move the descriptor's position.
        return ::pread(fd, at, left, off_t(offset + std::int64_t(done)));
    });
}

int write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        p += w;
        n -= std::size_t(w);
    }
    return 0;
}

void write_or_fail(int fd, const char* p, std::size_t n) {
    if (const int err = write_all(fd, p, n)) fail_io(err, "write error");
}

void write_or_fail(int fd, std::string_view first, std::string_view second) {
    while (!first.empty()) {
        // writev takes non-const pointers but only reads from them, so the casts change nothing.
        iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                          {const_cast<char*>(second.data()), second.size()}};
        const ssize_t w = ::writev(fd, parts, 2);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) fail_io(errno, "write error");
        const auto done = std::size_t(w);
        // One call may end inside either part. With 10 bytes in first and 100 in second, a result
        // of 30 finishes first and drops 20 from second, leaving 80 for the plain write below; a
        // result of 4 leaves 6 in first and goes round again.
        if (done >= first.size()) {
            second.remove_prefix(done - first.size());
            first = {};
        } else {
            first.remove_prefix(done);
        }
    }
    write_or_fail(fd, second.data(), second.size());
}

namespace {

// The hash of kind of bytes given piece by piece.
class ContentHasher {
public:
    explicit ContentHasher(ContentHash kind) : kind_(kind) {
        // For FNV-1a xxh3_ stays null, which is why add() and value() look at kind_ before they
        // touch it.
        if (kind_ == ContentHash::fnv1a64) return;
        xxh3_.reset(XXH3_createState());
        if (!xxh3_) throw std::bad_alloc();
        XXH3_64bits_reset(xxh3_.get());
    }
    void add(std::string_view bytes) {
        if (kind_ == ContentHash::fnv1a64)
            fnv_.add(bytes);
        else
            XXH3_64bits_update(xxh3_.get(), bytes.data(), bytes.size());
    }
    std::uint64_t value() const {
        return kind_ == ContentHash::fnv1a64 ? fnv_.value() : std::uint64_t(XXH3_64bits_digest(xxh3_.get()));
    }

private:
    // The state comes from XXH3_createState(), so it must go back through the library's own free
    // function, not delete.
    struct FreeState {
        void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
    };
    ContentHash kind_;
    Fnv1a64 fnv_;
    std::unique_ptr<XXH3_state_t, FreeState> xxh3_;
};

}  // namespace

std::optional<std::uint64_t> hash_of_file(int fd, ContentHash kind, const std::function<bool()>& keep_going) {
    constexpr std::size_t piece = std::size_t(1) << 18;
    std::string buffer(piece, '\0');
    ContentHasher hash(kind);
    for (std::int64_t offset = 0;;) {
        // Not asked before the first piece, so a file shorter than one piece (262144 bytes) is
        // hashed without a question.
        if (offset > 0 && keep_going && !keep_going()) return std::nullopt;
        const std::int64_t got = read_full_at(fd, buffer.data(), piece, offset);
        if (got < 0) fail_io(errno, "read error");
        hash.add(std::string_view(buffer).substr(0, std::size_t(got)));
        // A short count means the end of the file. A file of exactly 262144 bytes therefore takes
        // a second read, which returns 0 and adds nothing to the hash.
        if (std::size_t(got) < piece) return hash.value();
        offset += got;
    }
}

std::uint64_t hash_of_bytes(int fd, std::int64_t size, ContentHash kind) {
    constexpr std::size_t piece = std::size_t(1) << 18;
    // No larger than the file needs, so a small file does not pay for a full piece.
    std::string buffer(std::size_t(std::min<std::int64_t>(size, std::int64_t(piece))), '\0');
    ContentHasher hash(kind);
    for (std::int64_t offset = 0; offset < size;) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(size - offset, std::int64_t(buffer.size())));
        const std::int64_t got = read_full_at(fd, buffer.data(), want, offset);
        if (got < 0) fail_io(errno, "read error");
        // The file ended before size bytes. No call failed and errno says nothing, so EIO stands
        // in as the reason.
        if (std::size_t(got) < want) fail_io(EIO, "read error");
        hash.add(std::string_view(buffer).substr(0, want));
        offset += got;
    }
    return hash.value();
}

int set_attribute(int fd, const std::string& name, std::string_view value) {
    // Flags of 0 create the attribute or replace the value it has.
    return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

std::optional<std::string> attribute_of(int fd, const std::string& name, std::size_t max_size) {
    std::string value(max_size, '\0');
    // A value longer than the buffer makes the call fail with ERANGE, so it is reported as missing
    // rather than cut short.
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0) return std::nullopt;
    value.resize(std::size_t(got));
    return value;
}

TargetFile::TargetFile(const std::string& path, bool exclusive) : TargetFile(AT_FDCWD, path, path, exclusive) {}

TargetFile::TargetFile(int dir_fd, const std::string& name, const std::string& path, bool exclusive) {
    // The mode 0600 below applies only to a file this call creates; an existing one that is
    // emptied keeps its permissions.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    fd_ = ::openat(dir_fd, name.c_str(), flags, 0600);
    if (fd_ < 0) {
        const int err = errno;
        throw io_error(err, "Cannot create file \"" + path + "\". " + std::strerror(err));
    }
}

// A failure to close goes unreported here, so a writer that must know its data was accepted calls
// close() first.
TargetFile::~TargetFile() {
    if (fd_ >= 0) ::close(fd_);
}

void TargetFile::close() {
    const int fd = fd_;
    // Cleared before the call, so that when close() throws, the destructor does not close the same
    // number again, which another open may have been given by then.
    fd_ = -1;
    if (::close(fd) != 0) fail_io(errno, "write error");
}

}  // namespace pixelvane
