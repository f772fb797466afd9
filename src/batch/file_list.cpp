#include "batch/file_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/posix_io.h"
#include "formats/registry.h"

namespace pixelvane {

namespace {

std::string with_trailing_slash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// The entry of a path that cannot be worked on, with the errno behind the
// reason (0 when none is).
ListedFile listed_error(FileRec rec, const std::string& reason, int error_number) {
    rec.error = reason;
    return {std::move(rec), reason, error_number};
}

// The entry of a given path that could not be read: a folder named with a
// trailing separator is named by its last component all the same.
ListedFile unreadable(std::string path, const std::string& reason, int error_number) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return listed_error(file_rec_of(path), reason, error_number);
}

ListedFile unreadable(std::string path, int error_number) {
    return unreadable(std::move(path), std::strerror(error_number), error_number);
}

// The names a listing takes: those of the formats the strip cleans and of
// the TIFF-structured files a read takes, ASCII letters in any case.
bool has_image_name(const std::string& name) { return is_listed_name(name); }

using Identity = std::pair<dev_t, ino_t>;

// What a listing does with one entry of a folder.
enum class EntryKind {
    file,     // an image file, or a link to one
    folder,   // a folder that is neither hidden nor a link
    special,  // an image name on a FIFO, socket or device, or a link to one
    broken,   // an image name on a link that leads nowhere (or cannot be followed)
};

struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::file;
    int error = 0;  // why a broken link cannot be followed
};

// The entry's kind, or nothing when the listing leaves it out: other names,
// backups, hidden folders and links to folders.
std::optional<FolderEntry> entry_of(int dir_fd, std::string name, unsigned char type) {
    const bool image = has_image_name(name) && !is_backup_name(name);
    struct stat st;
    if (type == DT_UNKNOWN) {
        // Some file systems do not say: the entry itself is asked.
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;  // gone
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
    }
    if (type == DT_DIR) {
        if (name.front() == '.') return std::nullopt;
        return FolderEntry{std::move(name), EntryKind::folder};
    }
    if (!image) return std::nullopt;
    if (type == DT_REG) return FolderEntry{std::move(name), EntryKind::file};
    if (type != DT_LNK) return FolderEntry{std::move(name), EntryKind::special};
    if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0) return FolderEntry{std::move(name), EntryKind::broken, errno};
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderEntry{std::move(name), S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::special};
}

// The entries of one open folder a listing takes, sorted by name. Answers
// 0, or the errno of a failed read of the folder.
int read_folder(int dir_fd, std::vector<FolderEntry>& entries) {
    const int fd = ::dup(dir_fd);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        return err;
    }
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            err = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (auto entry = entry_of(dir_fd, std::string(name), e->d_type)) entries.push_back(std::move(*entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return err;
}

// One listing: where it writes, what it leaves out, and whether it was
// stopped.
struct Walk {
    const ListingOptions& options;
    std::optional<Identity> left_out;
    std::vector<ListedFile>& out;
    bool stopped = false;

    bool stop_now() {
        if (!stopped && options.stop && options.stop()) stopped = true;
        return stopped;
    }
    bool is_left_out(int fd) const {
        struct stat st;
        return left_out && ::fstat(fd, &st) == 0 && Identity{st.st_dev, st.st_ino} == *left_out;
    }
};

// Appends the files below the open folder root + relative (relative empty
// or ending in '/'). Subfolders are opened relative to their folder, so that
// the walk goes as deep as the tree does; a file whose path is too long for
// the system to open by name is an error entry.
void list_folder(int dir_fd, const std::string& root, const std::string& relative, Walk& walk) {
    std::vector<FolderEntry> entries;
    if (const int err = read_folder(dir_fd, entries)) {
        walk.out.push_back(
            relative.empty() ? unreadable(root, err)
                             : listed_error({relative.substr(0, relative.size() - 1), root}, std::strerror(err), err));
        return;
    }
    for (const FolderEntry& e : entries) {
        if (walk.stop_now()) return;
        const std::string name = relative + e.name;
        if (e.kind == EntryKind::folder) {
            const UniqueFd sub(
                ::openat(dir_fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            if (!sub) {
                const int err = errno;
                walk.out.push_back(listed_error({name, root}, std::strerror(err), err));
            } else if (!walk.is_left_out(sub.get())) {
                list_folder(sub.get(), root, name + "/", walk);
            }
            continue;
        }
        int err = 0;
        std::string reason;
        if (e.kind == EntryKind::special) {
            reason = not_regular_text;
        } else if (e.kind == EntryKind::broken) {
            err = e.error;
        } else if (root.size() + name.size() >= PATH_MAX) {
            err = ENAMETOOLONG;
        } else if (walk.options.check_readable && ::faccessat(dir_fd, e.name.c_str(), R_OK, AT_EACCESS) != 0) {
            err = errno;
        }
        if (err != 0) reason = std::strerror(err);
        walk.out.push_back(reason.empty() ? ListedFile{{name, root}, {}} : listed_error({name, root}, reason, err));
    }
}

}  // namespace

std::vector<ListedFormat> listed_formats() {
    std::vector<ListedFormat> formats;
    for (const FormatRow* row : format_rows()) {
        ListedFormat& format = formats.emplace_back(ListedFormat{std::string(row->name), {}});
        for (const auto* names : {&row->extensions, &row->listed_raw_extensions})
            for (std::string_view ext : *names) format.extensions.emplace_back(ext);
    }
    return formats;
}

bool is_backup_name(const std::string& name) {
    static constexpr std::string_view mark = ".backup-";
    const auto at = name.rfind(mark);
    if (at == std::string::npos) return false;
    const std::string_view digits = std::string_view(name).substr(at + mark.size());
    return digits.size() >= 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<ListedFile> expand_paths(const std::vector<std::string>& paths, const ListingOptions& options) {
    std::vector<ListedFile> out;
    Walk walk{options, std::nullopt, out};
    struct stat st;
    if (!options.left_out.empty() && ::stat(options.left_out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        walk.left_out = Identity{st.st_dev, st.st_ino};
    for (const std::string& path : paths) {
        if (walk.stop_now()) break;
        if (::stat(path.c_str(), &st) != 0) {
            const int err = errno;
            out.push_back(unreadable(path, err));
        } else if (S_ISDIR(st.st_mode)) {
            const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECTORY));
            const int err = errno;
            if (!folder)
                out.push_back(unreadable(path, err));
            else if (!walk.is_left_out(folder.get()))
                list_folder(folder.get(), with_trailing_slash(path), "", walk);
        } else if (!S_ISREG(st.st_mode)) {
            // A FIFO or device, given or behind a link, is never opened.
            out.push_back(unreadable(path, not_regular_text, 0));
        } else if (options.check_readable && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
            // For a file the permission check alone answers, which costs
            // less than an open.
            const int err = errno;
            out.push_back(unreadable(path, err));
        } else {
            out.push_back({file_rec_of(path), {}});
        }
    }
    return out;
}

}  // namespace pixelvane
