#pragma once

#include <sys/stat.h>
#include <cstdint>
#include <filesystem>
#include <string>

namespace pixelvane {

// The file-system steps of a replacement, behind one seam so that tests can
// make any single step fail. Each returns 0 or an errno value.
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual int stat_file(const std::string& path, struct stat& st);
    // Renames without replacing an existing target (EEXIST when it exists).
    virtual int rename_no_replace(const std::string& from, const std::string& to);
    // Copies from to a new file at to (created exclusively, mode 0600); on
    // failure no file it created is left at to.
    virtual int copy_new_file(const std::string& from, const std::string& to);
    virtual int remove_file(const std::string& path);
    // Gives path the permission bits, owner (where allowed) and
    // modification time of st.
    virtual int copy_attributes(const std::string& path, const struct stat& st);
};

FileOps& real_file_ops();

// The user's temporary directory: $TMPDIR when set, else /tmp.
std::string temp_directory();

// Joins a directory and a name with one '/' between them.
std::string join_path(const std::string& dir, const std::string& name);

// Size in bytes of a regular file, or -1 when it cannot be opened or sized.
std::int64_t size_of_file(const std::string& path);

// Deletes the file; true when it could be opened and was deleted.
bool erase_file(const std::string& path);

// The first free backup name: path + ".backup-" + a counter of at least
// three digits.
std::string backup_name_for(const std::string& path, FileOps& ops = real_file_ops());

// Moves the file at path to its backup name and the temporary file into its
// place, keeping the original's permissions, owner and modification time.
// Returns an empty text on success, else the reason. Whatever fails, the
// original bytes stay at path or, when the new file is in place, at the backup.
std::string replace_with_backup(const std::string& temp_path, const std::string& path, FileOps& ops = real_file_ops());

// Puts a new file at target, creating the folders above it: the file at
// from is moved there when move is set, else copied. It gets the permissions
// and modification time of the file at original (and its owner, where
// allowed). A file already at target is never replaced. Returns an empty
// text on success, else the reason; on failure nothing is left at target.
std::string place_new_file(const std::string& from, bool move, const std::string& target, const std::string& original,
                           FileOps& ops = real_file_ops());

// The lowest-numbered backup of the file at path (the original before its
// first strip), or an empty text when it has none.
std::string first_backup_of(const std::string& path);

// Puts backup back at path in one rename, replacing the file there, so the
// name never goes missing. Returns an empty text on success, else the reason.
std::string restore_backup(const std::string& backup, const std::string& path);

// A directory private to one run (mode 0700) under the temporary directory;
// removed with what it holds when the object goes.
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

private:
    std::string path_;
    std::string error_;
};

}  // namespace pixelvane
