/*
 * Puts a finished file in place of an original or at a new target, and finds and restores the
 * backups this leaves. Errno values travel from the FileOps methods up to replace_with_backup and
 * place_new_file, which branch on EEXIST and EXDEV and turn a failure into a text, empty on
 * success. To move a file, both try a rename first and fall back to a copy across file systems.
 * FileOps holds no state, and both functions reach it through the ops reference, so an overriding
 * object can make its steps fail.
 */
#include "app/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "metadata/write_all.h"

namespace pixelvane {

namespace {

int errno_of(int rc) { return rc == 0 ? 0 : errno; }

int rename_no_replace_call(const char* from, const char* to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // These two are what a kernel or file system without the flag answers, so the code below takes
    // over. Other errors are final: callers need EEXIST and EXDEV unchanged.
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // The file system cannot refuse a replacement itself: test, then rename.
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link at to counts as existing too.
    if (::lstat(to, &st) == 0) return EEXIST;
    return errno_of(::rename(from, to));
}

// Owns one descriptor and closes it when the scope ends, early returns included. A negative value
// from a failed open is held but not closed. Two owners would close the same number twice, hence
// no copying.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result, which the destructor cannot do. fd_ is cleared first, so
    // the destructor does not close a number that another open may have reused.
    int release_close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

}  // namespace

int FileOps::stat_file(const std::string& path, struct stat& st) { return errno_of(::stat(path.c_str(), &st)); }

int FileOps::rename_no_replace(const std::string& from, const std::string& to) {
    return rename_no_replace_call(from.c_str(), to.c_str());
}

int FileOps::copy_new_file(const std::string& from, const std::string& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // O_EXCL turns an existing target into EEXIST here, ahead of the cleanup below, so a file that
    // was already there is not unlinked.
    if (out.get() < 0) return errno;
    // From here on the file at to is ours: a failure removes it again.
    auto fail = [&](int err) {
        ::unlink(to.c_str());
        return err;
    };
    std::string buf(1 << 16, '\0');
    for (;;) {
        const ssize_t r = ::read(in.get(), buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        // errno is copied into the argument before fail calls unlink, which could change it.
        if (r < 0) return fail(errno);
        if (r == 0) break;
        if (const int err = write_all(out.get(), buf.data(), std::size_t(r))) return fail(err);
    }
    // Callers may remove the source after a successful return, so the data is flushed to disk
    // before that.
    if (::fsync(out.get()) != 0) return fail(errno);
    if (int err = out.release_close()) return fail(err);
    return 0;
}

int FileOps::remove_file(const std::string& path) { return errno_of(::unlink(path.c_str())); }

int FileOps::copy_attributes(const std::string& path, const struct stat& st) {
    // The owner first: chown may clear set-id bits that chmod then restores.
    // Only a privileged process may give a file away; others keep their own.
    if (::chown(path.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
    if (::chmod(path.c_str(), st.st_mode & 07777) != 0) return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return errno_of(::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

FileOps& real_file_ops() {
    static FileOps ops;
    return ops;
}

std::string temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::int64_t size_of_file(const std::string& path) {
    if (path.empty()) return -1;
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the S_ISREG test then
    // turns it away.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return -1;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return std::int64_t(st.st_size);
}

bool erase_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    return ::unlink(path.c_str()) == 0;
}

std::string backup_name_for(const std::string& path, FileOps& ops) {
    for (long counter = 0;; ++counter) {
        char suffix[32];
        // The precision pads to three digits and does not cut longer numbers: 7 gives .backup-007,
        // 1000 gives .backup-1000.
        std::snprintf(suffix, sizeof suffix, ".backup-%.*ld", 3, counter);
        struct stat st;
        const std::string candidate = path + suffix;
        if (ops.stat_file(candidate, st) == ENOENT) return candidate;
    }
}

namespace {

std::string reason(const std::string& step, int err) { return step + ": " + std::strerror(err); }

}  // namespace

std::string replace_with_backup(const std::string& temp_path, const std::string& path, FileOps& ops) {
    struct stat original;
    if (int err = ops.stat_file(path, original)) return reason("cannot read the file's attributes", err);

    // The backup rename never replaces a file, so a backup that appears
    // between the name search and the rename is never overwritten.
    std::string backup;
    // Starting at EEXIST gets the loop going. A name taken in the meantime leads to a new search,
    // up to 100 attempts in all, and any other result ends the loop.
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        backup = backup_name_for(path, ops);
        err = ops.rename_no_replace(path, backup);
    }
    if (err) return reason("cannot rename the file to its backup name", err);

    // For failures after the original has moved to its backup name: renames it back and, if that
    // fails too, tells the user where it is.
    auto restore = [&](const std::string& what, int cause) {
        if (int back = ops.rename_no_replace(backup, path))
            return reason(what, cause) + "; the original is kept as " + backup + " (" + std::strerror(back) + ")";
        return reason(what, cause);
    };

    // Give the copy the original's attributes before it takes the file's
    // place, so the file is never seen with the temporary file's mode.
    ops.copy_attributes(temp_path, original);
    err = ops.rename_no_replace(temp_path, path);
    if (err == EXDEV) {
        // The temporary directory is on another file system: copy, then drop
        // the temporary file.
        err = ops.copy_new_file(temp_path, path);
        if (err) return restore("cannot copy the stripped file into place", err);
        // The copy was created with mode 0600 and new times, so what was set on the temporary file
        // did not carry over.
        ops.copy_attributes(path, original);
        ops.remove_file(temp_path);
        return {};
    }
    if (err) return restore("cannot move the stripped file into place", err);
    return {};
}

std::string place_new_file(const std::string& from, bool move, const std::string& target, const std::string& original,
                           FileOps& ops) {
    struct stat attributes;
    if (int err = ops.stat_file(original, attributes)) return reason("cannot read the file's attributes", err);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    if (ec) return "cannot create the folder for " + target + ": " + ec.message();

    // Starting at EXDEV sends a plain copy down the same path as a move that rename cannot make
    // across file systems.
    int err = EXDEV;
    if (move) {
        // The attributes first, so the file never shows at target with the
        // temporary file's mode.
        ops.copy_attributes(from, attributes);
        err = ops.rename_no_replace(from, target);
    }
    if (err == EXDEV) {
        err = ops.copy_new_file(from, target);
        if (err == 0) {
            ops.copy_attributes(target, attributes);
            if (move) ops.remove_file(from);
        }
    }
    if (err == EEXIST) return target + " already exists";
    if (err) return reason("cannot write " + target, err);
    return {};
}

std::string first_backup_of(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().native() + ".backup-";
    std::error_code ec;
    std::string best;
    unsigned long long best_number = 0;
    for (std::filesystem::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (name.size() < prefix.size() + 3 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        // Counters past what fits are not ones this program wrote.
        if (digits.size() > 18) continue;
        // Cannot throw: the text has 3 to 18 digits, and the largest, 999999999999999999, fits in
        // 64 bits.
        const unsigned long long number = std::stoull(digits);
        // Compared as numbers, over the whole listing, because directory order is arbitrary and
        // text order would put 1000 before 999.
        if (best.empty() || number < best_number) {
            best = it->path().native();
            best_number = number;
        }
    }
    return best;
}

std::string restore_backup(const std::string& backup, const std::string& path) {
    if (::rename(backup.c_str(), path.c_str()) != 0) return reason("cannot rename " + backup, errno);
    return {};
}

PrivateTempDir::PrivateTempDir(bool create) {
    if (!create) return;
    std::string pattern = join_path(temp_directory(), "pixelvane-XXXXXX");
    // mkdtemp writes the chosen name over the X's in pattern itself. path_ is set only on success,
    // which is what ok() reports.
    if (::mkdtemp(pattern.data())) {
        path_ = pattern;
    } else {
        error_ = "cannot create a temporary directory in " + temp_directory() + ": " + std::strerror(errno);
    }
}

PrivateTempDir::~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace pixelvane
