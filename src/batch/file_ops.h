#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <cstdint>
#include <filesystem>
#include <string>

namespace pixelvane {

// The extended attribute in which a strip records how it made a copy
// (restore.h); a copy of the file made by copy_new_file carries it along.
inline constexpr const char* strip_record_attribute = "user.pixelvane.strip";

// How a copy of a file's bytes ended: 0, or the errno of the read or of the
// write that failed.
struct CopyResult {
    int error = 0;
    bool reading = false;  // the read failed, not the write
};

// A file named relative to a folder held open: the steps work on dir_fd
// and name (one name without a separator, so that no step walks the
// folder's path again), and path, the folder's path and the name, is what
// log entries show. A folder that could not be held open is dir_fd
// AT_FDCWD with name the whole path.
struct FileAt {
    int dir_fd = AT_FDCWD;
    std::string name{};
    std::string path{};
};

// The file at path, walked from the working directory by every step.
FileAt file_at_path(const std::string& path);
// The file name in the folder at folder_path, open as dir_fd (AT_FDCWD:
// not open, every step walks the whole path).
FileAt file_in(int dir_fd, const std::string& folder_path, const std::string& name);
// Another name in the folder of file.
FileAt beside(const FileAt& file, const std::string& name);
// The file's name with suffix added, in the same folder.
FileAt with_suffix(const FileAt& file, const std::string& suffix);

// The file-system steps of a replacement, behind one seam so that tests can
// make any single step fail. Each returns 0 or an errno value. Files are
// named relative to their open folders (FileAt).
class FileOps {
public:
    virtual ~FileOps() = default;
    // The attributes of the file (a symbolic link is followed).
    virtual int stat_file(const FileAt& file, struct stat& st);
    // Makes to a second name of the file at from (a hard link; a symbolic
    // link at from is followed); never replaces an existing to (EEXIST when
    // it exists).
    virtual int link_file(const FileAt& from, const FileAt& to);
    // Makes to a second name of the open file fd, the very file that was
    // read, whatever its old name holds now: through link_file of
    // /proc/self/fd/N, or by the descriptor itself where there is no /proc
    // (which takes a privilege). ENOENT when the file has no name left
    // (another program renamed a new file over its only one).
    virtual int link_open_file(int fd, const FileAt& to);
    // Renames, replacing an existing target in one step. Where the file
    // system can, the two names are exchanged and the name from then removed,
    // so that the file's data is not written out inside the call.
    virtual int rename_file(const FileAt& from, const FileAt& to);
    // Renames without replacing an existing target (EEXIST when it exists).
    virtual int rename_no_replace(const FileAt& from, const FileAt& to);
    // Copies from to a new file at to (created exclusively, mode 0600); on
    // failure no file it created is left at to. Only a regular file is read
    // (EINVAL for anything else, which is never waited on).
    virtual int copy_new_file(const FileAt& from, const FileAt& to);
    // Copies the bytes of the open file from (read from its start, with
    // pread, up to its end) to the open file to at its position.
    virtual CopyResult copy_bytes(int from, int to);
    // Exchanges the files at a and b in one step (EINVAL, ENOSYS or
    // EOPNOTSUPP where the file system cannot).
    virtual int exchange_files(const FileAt& a, const FileAt& b);
    virtual int remove_file(const FileAt& file);
    // The size in bytes of a regular file.
    virtual int size_of_file(const FileAt& file, std::int64_t& size);
    // Gives the file the permission bits and modification time of st, and
    // its owner (where allowed) when set_owner is true.
    virtual int copy_attributes(const FileAt& file, const struct stat& st, bool set_owner = true);
};

FileOps& real_file_ops();

// The user's temporary directory: $TMPDIR when set, else /tmp.
std::string temp_directory();

// Joins a directory and a name with one '/' between them.
std::string join_path(const std::string& dir, const std::string& name);

// How a step of a file's replacement ended: 0, or the errno that stopped it
// and the reason a log entry shows ("cannot find a backup name: File name
// too long").
struct StepResult {
    int error = 0;
    std::string reason{};
    explicit operator bool() const { return error == 0; }
};

// A path, or the errno value that kept it from being found.
struct FoundPath {
    std::string path;
    int error = 0;
};

// A file, or the errno value that kept it from being found.
struct FoundFile {
    FileAt file;
    int error = 0;
};

// The first free backup name: the file's name + ".backup-" + a counter of
// at least three digits, in its folder. The search stops at the first
// answer other than "exists" (a name too long for the file system, say) and
// after max_backup_tries names; the error is then that answer, or EEXIST.
inline constexpr int max_backup_tries = 10000;
FoundFile backup_name_for(const FileAt& file, FileOps& ops = real_file_ops());

// The file a path names: the path itself, or for a symbolic link the file at
// the end of its chain of links (ENOENT for a dangling link).
FoundPath resolve_link(const std::string& path);
// The file at the end of the chain of symbolic links that starts at path, as
// an absolute path (ENOENT for a dangling link).
FoundPath link_target(const std::string& path);

// The file a strip read: the descriptor it was read through (open until
// the strip ends) and its attributes as found when it was opened.
struct ReadFile {
    int fd = -1;
    struct stat attributes {};
};

// Puts the temporary file temp in the place of the file, which must
// still be the file read, and keeps that file under its backup name, with
// its permissions, owner and modification time on the new file. Nothing is
// lost whatever another program does to the name meanwhile:
//  - The backup is made a second name (a hard link) of the open file read,
//    not of whatever the name holds. When that file has lost its last name
//    already (another program's save renamed a new file over it), its bytes
//    are copied from the descriptor to the backup name instead.
//  - The temporary file and the name are exchanged in one step; what came
//    out of the name must be the file read, unchanged. Otherwise the two are
//    exchanged back: the other program's file keeps the name, and the
//    backup stays only when it is the read file's last name. When a second
//    save has taken the name from the stripped file meanwhile, that newest
//    version keeps the name and the first one a backup name of its own.
//  - After the exchange the name must still hold the stripped file.
// Any of these finding another program at work gives file_changed_text.
// A first look at the name before the backup is made finds a file replaced
// or written to since it was read, and leaves it alone.
// Where the file system cannot exchange names, a last look at the name
// precedes a rename over it: a save landing in between is replaced (the one
// window left, only on such file systems). Where it has no hard links, the
// file is renamed to its backup name, checked to be the file read, and the
// new file moved into its place without replacing anything. Whatever fails,
// the original bytes stay at the name or at the backup. Nothing is forced to
// disk: after a power failure soon after a run, a name can hold an empty
// file, and its backup the original.
// temp_attributes: the temporary file's, when known (null: they are asked
// for): a run that makes its copies in one folder finds the file system and
// owner they get once.
StepResult replace_with_backup(const FileAt& temp, const FileAt& file, const ReadFile& read,
                               const struct stat* temp_attributes = nullptr, FileOps& ops = real_file_ops());

// Puts a new file at target, creating the folders above it: the file at
// from is moved there when move is set, else copied. It gets the permissions
// and modification time of the file at original (and its owner, where
// allowed). A copy (also a move that has to cross file systems) is written
// under a hidden temporary name (.pixelvane-PID-N.tmp) in staging (target's
// folder when empty, which must be on the same file system) and renamed to
// target, so that target never shows a partial file, even after a kill. A
// copy of original itself fails when the file no longer has the identity,
// size and modification time of unchanged (when given) at its end. A read
// that fails is named as a read; a full disk names target. A file already
// at target is never replaced (EEXIST); on failure nothing is left at
// target or under the temporary name.
StepResult place_new_file(const FileAt& from, bool move, const std::string& target, const FileAt& original,
                          FileOps& ops = real_file_ops(), const std::string& staging = {},
                          const struct stat* unchanged = nullptr);

// The reason a file's entry gives when the file changed between its read and
// its replacement.
inline constexpr const char* file_changed_text = "the file changed while it was stripped";

// True when the file that st describes (as found when it was read) is no
// longer the file at its name with the same size and modification time.
// One look at the name tells it all: the same file has the same size and
// time whichever of its names or descriptors is asked.
bool changed_since(const FileAt& file, const struct stat& st, FileOps& ops = real_file_ops());

// True when a and b are the same file with the same size and modification
// time.
bool same_contents_state(const struct stat& a, const struct stat& b);

// True when the open file has another size or modification time than st
// (as found when it was read): something wrote to it in place.
bool changed_in_place(int fd, const struct stat& st);

// True when a and b are the same file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// A hidden name for a file on its way into folder: ".pixelvane-PID-N.tmp",
// N counting the tries of this process. A later run cleans up those of
// processes that no longer exist (see FolderLocks).
std::string hidden_temp_name(const std::string& folder, int attempt);

// A directory private to one run (mode 0700) under the temporary directory,
// named "pixelvane-PID-XXXXXX" after the process; removed with what it holds
// when the object goes, or when the process ends through exit() before that
// (as a toolkit does when it loses its display). A run killed outright
// leaves it: remove_stale_temp_dirs removes those of processes gone.
class PrivateTempDir {
public:
    // Made unless create is false (a run that writes nothing): then ok()
    // is false and error() empty.
    explicit PrivateTempDir(bool create = true);
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    // The file name in the folder, named relative to the folder held open.
    FileAt file(const std::string& name) const { return file_in(fd_, path_, name); }

private:
    std::string path_;
    std::string error_;
    int fd_ = AT_FDCWD;  // the folder, held open while it exists
};

}  // namespace pixelvane
