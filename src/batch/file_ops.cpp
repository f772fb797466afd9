#include "batch/file_ops.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/posix_io.h"

namespace pixelvane {

namespace {

int errno_of(int rc) { return rc == 0 ? 0 : errno; }

int rename_no_replace_call(const FileAt& from, const FileAt& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, from.dir_fd, from.name.c_str(), to.dir_fd, to.name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // The file system cannot refuse a replacement itself: test, then rename.
    struct stat st;
    if (::fstatat(to.dir_fd, to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return errno_of(::renameat(from.dir_fd, from.name.c_str(), to.dir_fd, to.name.c_str()));
}

#ifdef SYS_renameat2
int exchange_names(const FileAt& a, const FileAt& b) {
    return errno_of(int(::syscall(SYS_renameat2, a.dir_fd, a.name.c_str(), b.dir_fd, b.name.c_str(), RENAME_EXCHANGE)));
}
#endif

int remove_name(const FileAt& file) { return errno_of(::unlinkat(file.dir_fd, file.name.c_str(), 0)); }

// The file's own attributes, a symbolic link not followed.
int look_at(const FileAt& file, struct stat& st) {
    return errno_of(::fstatat(file.dir_fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW));
}

// A new file at file, created exclusively with mode 0600 for writing.
int create_new(const FileAt& file) {
    return ::openat(file.dir_fd, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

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

// The folder part of a path, separator included ("" for a bare name).
std::string folder_part(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

// ".pixelvane-PID-N.tmp" (see hidden_temp_name).
std::string hidden_temp_file_name(int attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".pixelvane-%ld-%d.tmp", long(::getpid()), attempt);
    return name;
}

}  // namespace

FileAt file_at_path(const std::string& path) { return {AT_FDCWD, path, path}; }

FileAt file_in(int dir_fd, const std::string& folder_path, const std::string& name) {
    std::string path = join_path(folder_path, name);
    if (dir_fd == AT_FDCWD) return file_at_path(path);
    return {dir_fd, name, std::move(path)};
}

FileAt beside(const FileAt& file, const std::string& name) {
    std::string path = folder_part(file.path) + name;
    if (file.dir_fd == AT_FDCWD) return file_at_path(path);
    return {file.dir_fd, name, std::move(path)};
}

FileAt with_suffix(const FileAt& file, const std::string& suffix) {
    return {file.dir_fd, file.name + suffix, file.path + suffix};
}

int FileOps::stat_file(const FileAt& file, struct stat& st) {
    return errno_of(::fstatat(file.dir_fd, file.name.c_str(), &st, 0));
}

int FileOps::link_file(const FileAt& from, const FileAt& to) {
    return errno_of(::linkat(from.dir_fd, from.name.c_str(), to.dir_fd, to.name.c_str(), AT_SYMLINK_FOLLOW));
}

int FileOps::link_open_file(int fd, const FileAt& to) {
    const int err = link_file(file_at_path("/proc/self/fd/" + std::to_string(fd)), to);
    struct stat proc;
    if (err != ENOENT || ::stat("/proc/self/fd", &proc) == 0) return err;
    // No /proc: the descriptor itself, which only a privileged process may
    // link.
    return errno_of(::linkat(fd, "", to.dir_fd, to.name.c_str(), AT_EMPTY_PATH));
}

int FileOps::rename_file(const FileAt& from, const FileAt& to) {
#ifdef SYS_renameat2
    // A rename over an existing file makes ext4 and btrfs write the renamed
    // file's data out inside the call, which costs more than the whole copy
    // of a small photo. Exchanging the two names and then removing the old
    // file's name does not: the data is written out in the background, as
    // any new file's is.
    const int exchanged = exchange_names(from, to);
    if (exchanged == 0) {
        if (remove_name(from) == 0) return 0;
        // What was at to cannot go (a folder, say): both names go back.
        const int err = errno;
        exchange_names(from, to);
        return err;
    }
    // Other answers than these mean no exchange on this file system, or
    // nothing at to to exchange with.
    if (exchanged != EINVAL && exchanged != ENOSYS && exchanged != EOPNOTSUPP && exchanged != ENOENT) return exchanged;
#endif
    return errno_of(::renameat(from.dir_fd, from.name.c_str(), to.dir_fd, to.name.c_str()));
}

int FileOps::rename_no_replace(const FileAt& from, const FileAt& to) { return rename_no_replace_call(from, to); }

int FileOps::copy_new_file(const FileAt& from, const FileAt& to) {
    Fd in(open_for_reading_at(from.dir_fd, from.name));
    if (in.get() < 0) return errno;
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    Fd out(create_new(to));
    if (out.get() < 0) return errno;
    // From here on the file at to is ours: a failure removes it again.
    auto fail = [&](int err) {
        remove_name(to);
        return err;
    };
    if (const CopyResult copied = copy_bytes(in.get(), out.get()); copied.error) return fail(copied.error);
    // The record of a stripped copy goes with it, where the target's file
    // system keeps it.
    if (const std::optional<std::string> record = attribute_of(in.get(), strip_record_attribute))
        set_attribute(out.get(), strip_record_attribute, *record);
    if (::fsync(out.get()) != 0) return fail(errno);
    if (int err = out.release_close()) return fail(err);
    return 0;
}

CopyResult FileOps::copy_bytes(int from, int to) {
    constexpr std::size_t buffer_size = std::size_t(1) << 18;
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    for (off_t offset = 0;;) {
        const std::int64_t r = read_full_at(from, buffer.get(), buffer_size, offset);
        if (r < 0) return {errno, true};
        if (r == 0) return {};
        if (const int err = write_all(to, buffer.get(), std::size_t(r))) return {err, false};
        offset += r;
    }
}

int FileOps::exchange_files(const FileAt& a, const FileAt& b) {
#ifdef SYS_renameat2
    return exchange_names(a, b);
#else
    return ENOSYS;
#endif
}

int FileOps::remove_file(const FileAt& file) { return remove_name(file); }

int FileOps::size_of_file(const FileAt& file, std::int64_t& size) {
    struct stat st;
    if (::fstatat(file.dir_fd, file.name.c_str(), &st, 0) != 0) return errno;
    if (const int err = regular_file_error(st)) return err;
    size = std::int64_t(st.st_size);
    return 0;
}

int FileOps::copy_attributes(const FileAt& file, const struct stat& st, bool set_owner) {
    // The owner first: chown may clear set-id bits that chmod then restores.
    // Only a privileged process may give a file away; others keep their own.
    const char* name = file.name.c_str();
    if (set_owner && ::fchownat(file.dir_fd, name, st.st_uid, st.st_gid, 0) != 0 && errno != EPERM) return errno;
    if (::fchmodat(file.dir_fd, name, st.st_mode & 07777, 0) != 0) return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return errno_of(::utimensat(file.dir_fd, name, times, 0));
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

FoundFile backup_name_for(const FileAt& file, FileOps& ops) {
    for (long counter = 0; counter < max_backup_tries; ++counter) {
        struct stat st;
        FileAt candidate = with_suffix(file, backup_suffix(counter));
        const int err = ops.stat_file(candidate, st);
        if (err == ENOENT) return {std::move(candidate)};
        if (err != 0) return {{}, err};
    }
    return {{}, EEXIST};
}

FoundPath resolve_link(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {path};
    return link_target(path);
}

FoundPath link_target(const std::string& path) {
    char* target = ::realpath(path.c_str(), nullptr);
    if (!target) return {"", errno};
    FoundPath found{target};
    std::free(target);
    return found;
}

namespace {

StepResult reason(const std::string& step, int err) { return {err, step + ": " + std::strerror(err)}; }

// The same, naming where the disk is full when it is: a run writes on more
// than one file system (the temporary folder, the photo's, the output
// folder).
StepResult reason(const std::string& step, int err, const std::string& where) {
    StepResult result = reason(step, err);
    if (err == ENOSPC) result.reason += " (" + where + ")";
    return result;
}

constexpr int max_name_races = 100;

// Makes the backup with make (a link or a rename to the name), trying the
// next free name when another file takes one between the search and the
// step. name_error tells a failed search from a failed step.
struct Backup {
    FileAt file;
    int error = 0;
    bool name_error = false;
};

template <class Make>
Backup make_backup(const FileAt& file, FileOps& ops, Make make) {
    // Most files have no backup yet: the first name is tried at once. When
    // it is taken, or the step fails, the search finds the next free name or
    // tells a name that cannot be (too long, say) from a step that cannot be
    // done.
    FileAt first = with_suffix(file, backup_suffix(0));
    const int err = make(first);
    if (err == 0) return {std::move(first)};
    Backup backup{{}, EEXIST};
    for (int attempt = 0; attempt < max_name_races && backup.error == EEXIST; ++attempt) {
        FoundFile name = backup_name_for(file, ops);
        if (name.error) return {{}, name.error, true};
        const int made = make(name.file);
        backup = {std::move(name.file), made};
    }
    return backup;
}

// True when the file at file (not a symbolic link followed) is the file
// that st describes.
bool is_file(const FileAt& file, const struct stat& st) {
    struct stat now;
    return look_at(file, now) == 0 && same_file(now, st);
}

// A new file beside path with the temporary file's bytes, for a temporary
// directory on another file system: a rename cannot cross to it. The name is
// short and hidden, so it fits wherever the backup name fits.
FoundFile copy_beside(const FileAt& temp, const FileAt& file, FileOps& ops) {
    int err = EEXIST;
    for (int attempt = 0; attempt < max_name_races && err == EEXIST; ++attempt) {
        FileAt name = beside(file, hidden_temp_file_name(attempt));
        err = ops.copy_new_file(temp, name);
        if (err == 0) return {std::move(name)};
    }
    return {{}, err};
}

// The stripped file on its way to the file's name: the temporary file, or a
// copy of it beside the file when the two are on different file systems.
class Incoming {
public:
    // temp_attributes, when given, are the temporary file's as a stat gave
    // them; otherwise they are asked for.
    Incoming(const FileAt& temp, const FileAt& file, const struct stat& original, const struct stat* temp_attributes,
             FileOps& ops)
        : temp_(temp), file_(file), original_(original), temp_attributes_(temp_attributes), ops_(ops), source_(temp) {}
    ~Incoming() {
        if (staged()) ops_.remove_file(source_);
    }
    Incoming(const Incoming&) = delete;
    Incoming& operator=(const Incoming&) = delete;

    // Brings the stripped file to the file's folder when it is known to be
    // elsewhere, before the original is touched.
    StepResult stage_if_elsewhere() {
        struct stat st;
        if (temp_attributes_)
            st = *temp_attributes_;
        else if (ops_.stat_file(temp_, st) != 0)
            return {};
        temp_has_owner_ = st.st_uid == original_.st_uid && st.st_gid == original_.st_gid;
        if (st.st_dev == original_.st_dev) return {};
        if (const int err = stage())
            return reason("cannot copy the stripped file into place", err, folder_part(file_.path));
        return {};
    }

    // Gives the stripped file the original's attributes, so the name never
    // shows it with the temporary file's mode, and moves it to the name with
    // move (a replacing or a non-replacing rename, or an exchange: then the
    // file that held the name is at outgoing() until finish()).
    template <class Move>
    StepResult move_into_place(Move move) {
        int err = prepare_and_move(move);
        if (err == EXDEV && !staged()) {
            // Another file system after all (a bind mount shares the device).
            if ((err = stage()))
                return reason("cannot copy the stripped file into place", err, folder_part(file_.path));
            err = prepare_and_move(move);
        }
        if (err) return reason("cannot move the stripped file into place", err);
        return {};
    }

    // The name the stripped file came from: after an exchange, the file
    // that held the name is there.
    const FileAt& outgoing() const { return source_; }

    // True when the name holds the stripped file.
    bool name_holds_copy() const { return is_file(file_, moved_); }

    // True when the outgoing name holds the stripped file (after an
    // exchange back).
    bool outgoing_holds_copy() const { return is_file(source_, moved_); }

    // The stripped file is at the name (and the outgoing name was dealt
    // with): the temporary file goes when a copy of it was moved.
    void finish() {
        if (staged()) ops_.remove_file(temp_);
        source_ = temp_;
    }

private:
    // True when a copy of the temporary file beside the file is on its way.
    bool staged() const { return source_.path != temp_.path; }

    // Whether the file on its way already has the original's owner: the
    // temporary file, when it was found to (a copy beside the file gets
    // the group of the file's folder).
    bool owner_is_right() const { return !staged() && temp_has_owner_; }

    template <class Move>
    int prepare_and_move(Move move) {
        ops_.copy_attributes(source_, original_, !owner_is_right());
        if (look_at(source_, moved_) != 0) moved_ = {};
        return move(source_, file_);
    }

    int stage() {
        FoundFile copy = copy_beside(temp_, file_, ops_);
        if (copy.error == 0) source_ = std::move(copy.file);
        return copy.error;
    }

    const FileAt& temp_;
    const FileAt& file_;
    const struct stat& original_;
    const struct stat* temp_attributes_;
    FileOps& ops_;
    FileAt source_;
    struct stat moved_ {};  // the stripped file, as it went to the name
    bool temp_has_owner_ = false;
};

// True when the file at file is the one that st describes, the same file
// with the same size and modification time: one look at the name, as the
// file's size and time are the same whichever of its names is asked.
bool holds_unchanged(const FileAt& file, const struct stat& st) {
    struct stat now;
    return look_at(file, now) == 0 && same_contents_state(now, st);
}

// True when the file at file is the file read and was not written to since.
bool holds_read_file(const FileAt& file, const ReadFile& read) { return holds_unchanged(file, read.attributes); }

// Removes the backup link of the file read when the file has another name
// as well (the name, or wherever another program moved it): the backup
// would tell of a replacement that did not happen. The file's last name
// stays, whatever it is called.
void drop_backup_unless_last_name(const FileAt& backup, const ReadFile& read, FileOps& ops) {
    struct stat now;
    if (::fstat(read.fd, &now) == 0 && now.st_nlink > 1 && is_file(backup, read.attributes)) ops.remove_file(backup);
}

const StepResult file_changed{ESTALE, file_changed_text};

// A file that is not the stripped one came out where it must not stay (the
// temporary folder, a hidden name): it goes to the first free backup name.
StepResult keep_aside(const FileAt& from, const FileAt& file, FileOps& ops) {
    const Backup kept = make_backup(file, ops, [&](const FileAt& name) { return ops.rename_no_replace(from, name); });
    if (kept.error)
        return {ESTALE, std::string(file_changed_text) + "; its newer version is left as " + from.path + " (" +
                            std::strerror(kept.error) + ")"};
    return {ESTALE, std::string(file_changed_text) + "; its newer version is kept as " + kept.file.path};
}

// The bytes of the open file read, copied to a new file at to (created
// exclusively, never replacing anything), with its attributes.
int copy_read_file(const ReadFile& read, const FileAt& to, FileOps& ops) {
    Fd out(create_new(to));
    if (out.get() < 0) return errno;
    int err = ops.copy_bytes(read.fd, out.get()).error;
    if (err == 0) err = out.release_close();
    if (err != 0) {
        remove_name(to);
        return err;
    }
    ops.copy_attributes(to, read.attributes);
    return 0;
}

// The file read lost its last name before its backup could be made (a save
// renamed a new file over it): its bytes go to the backup name from the
// descriptor, and the name keeps the new file.
StepResult keep_lost_original(const FileAt& file, const ReadFile& read, FileOps& ops) {
    const Backup kept = make_backup(file, ops, [&](const FileAt& name) { return copy_read_file(read, name, ops); });
    if (kept.error)
        return {ESTALE,
                std::string(file_changed_text) + "; its old version could not be kept: " + std::strerror(kept.error)};
    return file_changed;
}

// The backup is a link of the file read. The stripped file and the name
// are exchanged; the file that came out must be the one read.
StepResult exchange_into_place(Incoming& incoming, const FileAt& file, const FileAt& backup, const ReadFile& read,
                               FileOps& ops) {
    bool exchanged = false;
    StepResult moved = incoming.move_into_place([&](const FileAt& from, const FileAt& to) {
        const int err = ops.exchange_files(from, to);
        exchanged = err == 0;
        if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
        // No exchange on this file system: a last look, then a rename over
        // the name. A save that lands between the two is replaced.
        if (!holds_read_file(file, read)) return ESTALE;
        return ops.rename_file(from, to);
    });
    if (!moved) {
        // The name still holds what it held: the read file, or another
        // program's (ENOENT: nothing at all, the file was removed).
        drop_backup_unless_last_name(backup, read, ops);
        return moved.error == ESTALE || moved.error == ENOENT ? file_changed : moved;
    }
    if (exchanged) {
        const FileAt& out = incoming.outgoing();
        if (!holds_read_file(out, read)) {
            // Another program's file, or the read file written to in place:
            // it takes the name again. While the stripped file held the
            // name, that program may have kept the stripped file as its
            // "old version" and be about to save over the name again: its
            // own file first gets a backup name of its own, so that such a
            // save cannot take it.
            const bool kept_aside = !is_file(out, read.attributes) && make_backup(file, ops, [&](const FileAt& name) {
                                                                          return ops.link_file(out, name);
                                                                      }).error == 0;
            if (kept_aside && !incoming.name_holds_copy()) {
                // A second save took the name from the stripped file
                // already: the newest version keeps the name, the first
                // its backup name.
                ops.remove_file(out);
                drop_backup_unless_last_name(backup, read, ops);
                return file_changed;
            }
            if (ops.exchange_files(out, file) != 0 || !incoming.outgoing_holds_copy()) {
                drop_backup_unless_last_name(backup, read, ops);
                return keep_aside(out, file, ops);
            }
            drop_backup_unless_last_name(backup, read, ops);
            return file_changed;
        }
        // The original keeps its backup name; its name at the stripped
        // file's old place goes.
        ops.remove_file(out);
    }
    incoming.finish();
    // A save that landed on the name right after the exchange replaced the
    // stripped file: the name holds the other program's file, the backup
    // the original.
    if (!incoming.name_holds_copy()) return file_changed;
    return {};
}

// No link: the file system has none (FAT, exFAT, some network file
// systems), a policy forbids links to other users' files, or the link
// failed otherwise. The file moves to its backup name, which must then hold
// the file read, and the stripped file into its place without replacing
// anything: a save that lands meanwhile keeps the name.
StepResult rename_into_place(Incoming& incoming, const FileAt& file, const ReadFile& read, FileOps& ops) {
    Backup backup = make_backup(file, ops, [&](const FileAt& name) { return ops.rename_no_replace(file, name); });
    if (backup.name_error) return reason("cannot find a backup name", backup.error);
    if (backup.error)
        return backup.error == ENOENT ? file_changed
                                      : reason("cannot rename the file to its backup name", backup.error);
    if (!holds_read_file(backup.file, read)) {
        // Another program's file went to the backup name: it goes back, and
        // the file read is kept from its descriptor when that save left it
        // without a name.
        if (ops.rename_no_replace(backup.file, file) != 0)
            return {ESTALE, std::string(file_changed_text) + "; its newer version is kept as " + backup.file.path};
        struct stat now;
        if (::fstat(read.fd, &now) == 0 && now.st_nlink == 0) return keep_lost_original(file, read, ops);
        return file_changed;
    }
    StepResult moved =
        incoming.move_into_place([&](const FileAt& from, const FileAt& to) { return ops.rename_no_replace(from, to); });
    if (moved.error == EEXIST) return file_changed;  // a save took the name: the backup holds the original
    if (moved) {
        incoming.finish();
        return incoming.name_holds_copy() ? StepResult{} : file_changed;
    }
    if (int back = ops.rename_no_replace(backup.file, file))
        moved.reason += "; the original is kept as " + backup.file.path + " (" + std::strerror(back) + ")";
    return moved;
}

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

StepResult replace_with_backup(const FileAt& temp, const FileAt& file, const ReadFile& read,
                               const struct stat* temp_attributes, FileOps& ops) {
    Incoming incoming(temp, file, read.attributes, temp_attributes, ops);
    if (StepResult staged = incoming.stage_if_elsewhere(); !staged) return staged;

    // The backup as a second name of the file read: the file's own name is
    // then exchanged with the stripped file in one step, and holds one or
    // the other at every instant. A link never replaces a file, so a backup
    // that appears between the name search and the link is never lost.
    const Backup backup = make_backup(file, ops, [&](const FileAt& name) { return ops.link_open_file(read.fd, name); });
    if (backup.name_error) return reason("cannot find a backup name", backup.error);
    if (backup.error == 0) return exchange_into_place(incoming, file, backup.file, read, ops);
    struct stat now;
    if (backup.error == ENOENT && ::fstat(read.fd, &now) == 0 && now.st_nlink == 0)
        return keep_lost_original(file, read, ops);
    return rename_into_place(incoming, file, read, ops);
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

std::string hidden_temp_name(const std::string& folder, int attempt) {
    return join_path(folder, hidden_temp_file_name(attempt));
}

bool same_contents_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool changed_since(const FileAt& file, const struct stat& st, FileOps& ops) {
    struct stat now;
    return ops.stat_file(file, now) != 0 || !same_contents_state(now, st);
}

bool changed_in_place(int fd, const struct stat& st) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return true;
    return now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != st.st_mtim.tv_nsec;
}

namespace {

// A new file under a hidden temporary name in a folder, removed again
// unless it was moved away.
class HiddenFile {
public:
    explicit HiddenFile(const std::string& folder) {
        for (int attempt = 0; attempt < max_name_races; ++attempt) {
            path_ = hidden_temp_name(folder, attempt);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        error_ = fd_ >= 0 ? 0 : errno;
    }
    ~HiddenFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!moved_) ::unlink(path_.c_str());
    }
    HiddenFile(const HiddenFile&) = delete;
    HiddenFile& operator=(const HiddenFile&) = delete;

    int error() const { return error_; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    int close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }
    void moved() { moved_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool moved_ = false;
};

// Copies from into a hidden file in staging, gives it the attributes and
// renames it to target without replacing anything there.
StepResult copy_into_place(const FileAt& from, const std::string& target, const std::string& staging,
                           const struct stat& attributes, const struct stat* unchanged, FileOps& ops) {
    UniqueFd in(open_for_reading_at(from.dir_fd, from.name));
    struct stat opened {};
    if (!in) return reason("cannot read " + from.path, errno);
    if (::fstat(in.get(), &opened) != 0) return reason("cannot read " + from.path, errno);
    if (!S_ISREG(opened.st_mode)) return {EINVAL, not_regular_text};
    HiddenFile copy(staging);
    if (copy.error()) return reason("cannot write " + target, copy.error(), target);
    const CopyResult copied = ops.copy_bytes(in.get(), copy.fd());
    if (copied.error && copied.reading) return reason("cannot read " + from.path, copied.error);
    if (copied.error) return reason("cannot write " + target, copied.error, target);
    // The copy holds the file as it was when read only when the file did not
    // change during the copy, nor since it was read.
    struct stat after {};
    if (::fstat(in.get(), &after) != 0 || !same_contents_state(opened, after) ||
        (unchanged && !same_contents_state(*unchanged, after)))
        return {ESTALE, file_changed_text};
    if (const int err = copy.close()) return reason("cannot write " + target, err, target);
    const FileAt hidden = file_at_path(copy.path());
    ops.copy_attributes(hidden, attributes);
    const int err = ops.rename_no_replace(hidden, file_at_path(target));
    if (err == EEXIST) return {err, target + " already exists"};
    if (err) return reason("cannot write " + target, err, target);
    copy.moved();
    return {};
}

}  // namespace

StepResult place_new_file(const FileAt& from, bool move, const std::string& target, const FileAt& original,
                          FileOps& ops, const std::string& staging, const struct stat* unchanged) {
    struct stat attributes;
    if (int err = ops.stat_file(original, attributes)) return reason("cannot read the file's attributes", err);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    std::filesystem::create_directories(folder, ec);
    if (ec) return {ec.value(), "cannot create the folder for " + target + ": " + ec.message()};
    // A name already taken is found before anything is copied; the rename at
    // the end never replaces one that appears meanwhile.
    struct stat existing;
    if (::lstat(target.c_str(), &existing) == 0) return {EEXIST, target + " already exists"};

    if (move) {
        // The attributes first, so the file never shows at target with the
        // temporary file's mode.
        ops.copy_attributes(from, attributes);
        const int err = ops.rename_no_replace(from, file_at_path(target));
        if (err == EEXIST) return {err, target + " already exists"};
        if (err != EXDEV) return err ? reason("cannot write " + target, err, target) : StepResult{};
    }
    const StepResult placed = copy_into_place(from, target, staging.empty() ? folder.native() : staging, attributes,
                                              move ? nullptr : unchanged, ops);
    if (placed && move) ops.remove_file(from);
    return placed;
}

PrivateTempDir::PrivateTempDir(bool create) {
    if (!create) return;
    std::string pattern = join_path(temp_directory(), "pixelvane-" + std::to_string(::getpid()) + "-XXXXXX");
    LiveTempDirs& live = live_temp_dirs();
    const std::lock_guard lock(live.mutex);
    if (::mkdtemp(pattern.data())) {
        path_ = pattern;
        live.paths.insert(path_);
        // Held open, so that the steps on the files in it walk no path; a
        // folder that cannot be opened is named by its path.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) fd_ = AT_FDCWD;
    } else {
        error_ = "cannot create a temporary directory in " + temp_directory() + ": " + std::strerror(errno);
    }
}

PrivateTempDir::~PrivateTempDir() {
    if (fd_ >= 0) ::close(fd_);
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    LiveTempDirs& live = live_temp_dirs();
    const std::lock_guard lock(live.mutex);
    live.paths.erase(path_);
}

}  // namespace pixelvane
