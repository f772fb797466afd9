#include "batch/file_ops.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "base/posix_io.h"

namespace pixelvane {

namespace {

int errno_of(int rc) { return rc == 0 ? 0 : errno; }

int rename_no_replace_call(const char* from, const char* to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // The file system cannot refuse a replacement itself: test, then rename.
    struct stat st;
    if (::lstat(to, &st) == 0) return EEXIST;
    return errno_of(::rename(from, to));
}

#ifdef SYS_renameat2
int exchange_names(const char* a, const char* b) {
    return errno_of(int(::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE)));
}
#endif

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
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

int FileOps::link_file(const std::string& from, const std::string& to) {
    return errno_of(::link(from.c_str(), to.c_str()));
}

int FileOps::rename_file(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
    // A rename over an existing file makes ext4 and btrfs write the renamed
    // file's data out inside the call, which costs more than the whole copy
    // of a small photo. Exchanging the two names and then removing the old
    // file's name does not: the data is written out in the background, as
    // any new file's is.
    const int exchanged = exchange_names(from.c_str(), to.c_str());
    if (exchanged == 0) {
        if (::unlink(from.c_str()) == 0) return 0;
        // What was at to cannot go (a folder, say): both names go back.
        const int err = errno;
        exchange_names(from.c_str(), to.c_str());
        return err;
    }
    // Other answers than these mean no exchange on this file system, or
    // nothing at to to exchange with.
    if (exchanged != EINVAL && exchanged != ENOSYS && exchanged != EOPNOTSUPP && exchanged != ENOENT) return exchanged;
#endif
    return errno_of(::rename(from.c_str(), to.c_str()));
}

int FileOps::rename_no_replace(const std::string& from, const std::string& to) {
    return rename_no_replace_call(from.c_str(), to.c_str());
}

int FileOps::copy_new_file(const std::string& from, const std::string& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
        if (r < 0) return fail(errno);
        if (r == 0) break;
        if (const int err = write_all(out.get(), buf.data(), std::size_t(r))) return fail(err);
    }
    if (::fsync(out.get()) != 0) return fail(errno);
    if (int err = out.release_close()) return fail(err);
    return 0;
}

int FileOps::remove_file(const std::string& path) { return errno_of(::unlink(path.c_str())); }

int FileOps::size_of_file(const std::string& path, std::int64_t& size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    size = std::int64_t(st.st_size);
    return 0;
}

int FileOps::copy_attributes(const std::string& path, const struct stat& st, bool set_owner) {
    // The owner first: chown may clear set-id bits that chmod then restores.
    // Only a privileged process may give a file away; others keep their own.
    if (set_owner && ::chown(path.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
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

namespace {

// ".backup-" and the counter in at least three digits.
std::string backup_suffix(long counter) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".backup-%.*ld", 3, counter);
    return suffix;
}

}  // namespace

FoundPath backup_name_for(const std::string& path, FileOps& ops) {
    for (long counter = 0; counter < max_backup_tries; ++counter) {
        struct stat st;
        const std::string candidate = path + backup_suffix(counter);
        const int err = ops.stat_file(candidate, st);
        if (err == ENOENT) return {candidate};
        if (err != 0) return {"", err};
    }
    return {"", EEXIST};
}

FoundPath resolve_link(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {path};
    char* target = ::realpath(path.c_str(), nullptr);
    if (!target) return {"", errno};
    FoundPath found{target};
    std::free(target);
    return found;
}

namespace {

StepResult reason(const std::string& step, int err) { return {err, step + ": " + std::strerror(err)}; }

constexpr int max_name_races = 100;

// Makes the backup with make (a link or a rename to the name), trying the
// next free name when another file takes one between the search and the
// step. name_error tells a failed search from a failed step.
struct Backup {
    std::string path;
    int error = 0;
    bool name_error = false;
};

template <class Make>
Backup make_backup(const std::string& path, FileOps& ops, Make make) {
    // Most files have no backup yet: the first name is tried at once. When
    // it is taken, or the step fails, the search finds the next free name or
    // tells a name that cannot be (too long, say) from a step that cannot be
    // done.
    const std::string first = path + backup_suffix(0);
    Backup backup{first, make(first)};
    if (backup.error == 0) return backup;
    backup = {"", EEXIST};
    for (int attempt = 0; attempt < max_name_races && backup.error == EEXIST; ++attempt) {
        const FoundPath name = backup_name_for(path, ops);
        if (name.error) return {"", name.error, true};
        backup = {name.path, make(name.path)};
    }
    return backup;
}

// A new file beside path with the temporary file's bytes, for a temporary
// directory on another file system: a rename cannot cross to it. The name is
// short and hidden, so it fits wherever the backup name fits.
FoundPath copy_beside(const std::string& temp_path, const std::string& path, FileOps& ops) {
    const std::string dir = path.substr(0, path.find_last_of('/') + 1);
    int err = EEXIST;
    for (int attempt = 0; attempt < max_name_races && err == EEXIST; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".pixelvane-%ld-%d.tmp", long(::getpid()), attempt);
        err = ops.copy_new_file(temp_path, dir + name);
        if (err == 0) return {dir + name};
    }
    return {"", err};
}

// The stripped file on its way to the file's name: the temporary file, or a
// copy of it beside the file when the two are on different file systems.
class Incoming {
public:
    Incoming(const std::string& temp_path, const std::string& path, const struct stat& original, FileOps& ops)
        : temp_path_(temp_path), path_(path), original_(original), ops_(ops), source_(temp_path) {}
    ~Incoming() {
        if (source_ != temp_path_) ops_.remove_file(source_);
    }
    Incoming(const Incoming&) = delete;
    Incoming& operator=(const Incoming&) = delete;

    // Brings the stripped file to the file's folder when it is known to be
    // elsewhere, before the original is touched.
    StepResult stage_if_elsewhere() {
        struct stat st;
        if (ops_.stat_file(temp_path_, st) != 0) return {};
        temp_has_owner_ = st.st_uid == original_.st_uid && st.st_gid == original_.st_gid;
        if (st.st_dev == original_.st_dev) return {};
        if (const int err = stage()) return reason("cannot copy the stripped file into place", err);
        return {};
    }

    // Gives the stripped file the original's attributes, so the name never
    // shows it with the temporary file's mode, and moves it to the name with
    // move (a replacing or a non-replacing rename).
    template <class Move>
    StepResult move_into_place(Move move) {
        ops_.copy_attributes(source_, original_, !owner_is_right());
        int err = move(source_, path_);
        if (err == EXDEV && source_ == temp_path_) {
            // Another file system after all (a bind mount shares the device).
            if ((err = stage())) return reason("cannot copy the stripped file into place", err);
            ops_.copy_attributes(source_, original_, !owner_is_right());
            err = move(source_, path_);
        }
        if (err) return reason("cannot move the stripped file into place", err);
        if (source_ != temp_path_) ops_.remove_file(temp_path_);
        source_ = temp_path_;
        return {};
    }

private:
    // Whether the file on its way already has the original's owner: the
    // temporary file, when it was found to (a copy beside the file gets
    // the group of the file's folder).
    bool owner_is_right() const { return source_ == temp_path_ && temp_has_owner_; }

    int stage() {
        const FoundPath copy = copy_beside(temp_path_, path_, ops_);
        if (copy.error == 0) source_ = copy.path;
        return copy.error;
    }

    const std::string& temp_path_;
    const std::string& path_;
    const struct stat& original_;
    FileOps& ops_;
    std::string source_;
    bool temp_has_owner_ = false;
};

}  // namespace

StepResult replace_with_backup(const std::string& temp_path, const std::string& path, FileOps& ops) {
    struct stat original;
    if (int err = ops.stat_file(path, original)) return reason("cannot read the file's attributes", err);
    return replace_with_backup(temp_path, path, original, ops);
}

StepResult replace_with_backup(const std::string& temp_path, const std::string& path, const struct stat& original,
                               FileOps& ops) {
    Incoming incoming(temp_path, path, original, ops);
    if (StepResult staged = incoming.stage_if_elsewhere(); !staged) return staged;

    // The backup as a second name of the original: the file's own name is
    // then replaced by the stripped file in one rename, and holds one or
    // the other at every instant. A link never replaces a file, so a backup
    // that appears between the name search and the link is never lost.
    Backup backup = make_backup(path, ops, [&](const std::string& name) { return ops.link_file(path, name); });
    if (backup.name_error) return reason("cannot find a backup name", backup.error);
    if (backup.error == 0) {
        StepResult moved = incoming.move_into_place(
            [&](const std::string& from, const std::string& to) { return ops.rename_file(from, to); });
        // The name still holds the original: its second name goes again.
        if (!moved) ops.remove_file(backup.path);
        return moved;
    }

    // No link: the file system has none (FAT, exFAT, some network file
    // systems), a policy forbids links to other users' files, or the link
    // failed otherwise. The file moves to its backup name and the stripped
    // file into its place; a failure puts the file back.
    backup = make_backup(path, ops, [&](const std::string& name) { return ops.rename_no_replace(path, name); });
    if (backup.name_error) return reason("cannot find a backup name", backup.error);
    if (backup.error) return reason("cannot rename the file to its backup name", backup.error);
    StepResult moved = incoming.move_into_place(
        [&](const std::string& from, const std::string& to) { return ops.rename_no_replace(from, to); });
    if (moved) return {};
    if (int back = ops.rename_no_replace(backup.path, path))
        moved.reason += "; the original is kept as " + backup.path + " (" + std::strerror(back) + ")";
    return moved;
}

namespace {

// The folders of the PrivateTempDir objects alive now. When the process ends
// through exit() while one lives (a toolkit that loses its display exits
// from inside its event processing), a handler removes them; the registry
// is never destroyed, so it outlives every other static object.
struct LiveTempDirs {
    std::mutex mutex;
    std::set<std::string> paths;
};

LiveTempDirs& live_temp_dirs() {
    static LiveTempDirs* live = [] {
        auto* dirs = new LiveTempDirs;
        std::atexit([] {
            LiveTempDirs& all = live_temp_dirs();
            const std::lock_guard lock(all.mutex);
            for (const std::string& path : all.paths) {
                std::error_code ec;
                std::filesystem::remove_all(path, ec);
            }
            all.paths.clear();
        });
        return dirs;
    }();
    return *live;
}

}  // namespace

StepResult place_new_file(const std::string& from, bool move, const std::string& target, const std::string& original,
                          FileOps& ops) {
    struct stat attributes;
    if (int err = ops.stat_file(original, attributes)) return reason("cannot read the file's attributes", err);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    if (ec) return {ec.value(), "cannot create the folder for " + target + ": " + ec.message()};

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
    if (err == EEXIST) return {err, target + " already exists"};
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
        const unsigned long long number = std::stoull(digits);
        if (best.empty() || number < best_number) {
            best = it->path().native();
            best_number = number;
        }
    }
    return best;
}

StepResult restore_backup(const std::string& backup, const std::string& path) {
    if (::rename(backup.c_str(), path.c_str()) != 0) return reason("cannot rename " + backup, errno);
    return {};
}

PrivateTempDir::PrivateTempDir(bool create) {
    if (!create) return;
    std::string pattern = join_path(temp_directory(), "pixelvane-XXXXXX");
    LiveTempDirs& live = live_temp_dirs();
    const std::lock_guard lock(live.mutex);
    if (::mkdtemp(pattern.data())) {
        path_ = pattern;
        live.paths.insert(path_);
    } else {
        error_ = "cannot create a temporary directory in " + temp_directory() + ": " + std::strerror(errno);
    }
}

PrivateTempDir::~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    LiveTempDirs& live = live_temp_dirs();
    const std::lock_guard lock(live.mutex);
    live.paths.erase(path_);
}

}  // namespace pixelvane
