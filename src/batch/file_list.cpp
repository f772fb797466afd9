#include "batch/file_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

namespace pixelvane {

namespace {

std::string with_trailing_slash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// The entry of a path that could not be read: a folder named with a
// trailing separator is named by its last component all the same.
ListedFile unreadable(std::string path, const std::string& reason) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return {file_rec_of(path), reason};
}

// 0 when the path can be opened for reading, else the errno. For a file
// the permission check alone answers, which costs less than an open.
int read_error_of(const std::string& path, bool folder) {
    if (!folder) return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? 0 : errno;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECTORY);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// The names a read takes: JPEG (.jpg, .jpeg, .jpe) and TIFF-structured
// files (.tif, .tiff, .nef), ASCII letters in any case.
bool has_image_name(const std::string& name) {
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "tif" || ext == "tiff" || ext == "nef";
}

struct FolderEntry {
    std::string name;
    bool folder = false;
};

// The entries of one folder a listing takes, sorted by name: image files
// (links to them included) and the folders that are neither hidden nor links.
std::vector<FolderEntry> listed_entries(const std::string& dir, std::error_code& ec) {
    std::vector<FolderEntry> entries;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().native();
        std::error_code type_ec;
        const fs::file_status own = it->symlink_status(type_ec);
        if (type_ec) continue;  // gone since the folder was read
        if (fs::is_directory(own)) {
            if (name.front() != '.') entries.push_back({std::move(name), true});
            continue;
        }
        const bool regular =
            fs::is_regular_file(own) || (fs::is_symlink(own) && fs::is_regular_file(it->status(type_ec)));
        if (regular && has_image_name(name) && !is_backup_name(name)) entries.push_back({std::move(name), false});
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

// Appends the files below root + relative (relative empty or ending in '/').
void list_folder(const std::string& root, const std::string& relative, std::vector<ListedFile>& out) {
    std::error_code ec;
    const std::vector<FolderEntry> entries = listed_entries(root + relative, ec);
    if (ec) {
        out.push_back(relative.empty() ? unreadable(root, ec.message())
                                       : ListedFile{{relative.substr(0, relative.size() - 1), root}, ec.message()});
        return;
    }
    for (const FolderEntry& e : entries) {
        if (e.folder)
            list_folder(root, relative + e.name + "/", out);
        else
            out.push_back({{relative + e.name, root}, {}});
    }
}

}  // namespace

bool is_backup_name(const std::string& name) {
    static constexpr std::string_view mark = ".backup-";
    const auto at = name.rfind(mark);
    if (at == std::string::npos) return false;
    const std::string_view digits = std::string_view(name).substr(at + mark.size());
    return digits.size() >= 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<ListedFile> expand_paths(const std::vector<std::string>& paths) {
    std::vector<ListedFile> out;
    for (const std::string& path : paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            out.push_back(unreadable(path, std::strerror(errno)));
            continue;
        }
        const bool folder = S_ISDIR(st.st_mode);
        if (const int err = read_error_of(path, folder)) {
            out.push_back(unreadable(path, std::strerror(err)));
            continue;
        }
        if (folder)
            list_folder(with_trailing_slash(path), "", out);
        else
            out.push_back({file_rec_of(path), {}});
    }
    return out;
}

}  // namespace pixelvane
