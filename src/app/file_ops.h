#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>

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

// A directory private to one run (mode 0700) under the temporary directory;
// removed with what it holds when the object goes.
class PrivateTempDir {
public:
    PrivateTempDir();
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
