/*
 * Keeps two runs from working in one folder at the same time and clears away temporary files and
 * directories whose process is gone. Both lock and open go through held, which turns a folder path
 * into a device and inode identity and that into one open descriptor, so different paths to a
 * folder share one entry. The mutex guards these maps, and a pointer from held is good only while
 * it is locked. Taking a folder's lock for the first time also sweeps that folder, judging
 * leftovers by the process number in their names.
 */
#include "batch/folder_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/ascii_text.h"
#include "base/posix_io.h"

namespace pixelvane {

std::string folder_busy_text(const std::string& folder) { return "another pixelvane run is working in " + folder; }

// A bare name gives ".", "/a" gives "/" rather than an empty string, and "/x/y" gives "/x".
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// Any number of 18 digits fits a 64-bit long, so number_of cannot overflow on text that
// digits_only has accepted.
constexpr std::size_t most_digits = 18;

bool digits_only(std::string_view text) {
    return !text.empty() && text.size() <= most_digits &&
           std::all_of(text.begin(), text.end(), [](char c) { return ascii::is_digit(c); });
}

// Expects digits_only to have passed the text: "407" builds up as 4, 40, 407.
long number_of(std::string_view digits) {
    long number = 0;
    for (const char c : digits) number = number * 10 + (c - '0');
    return number;
}

// False only when no process has the number: one of another user answers
// EPERM, and counts as alive.
bool process_alive(long pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

// True for the number of a process that is gone, not this one.
bool owner_gone(long owner) { return owner > 0 && owner != long(::getpid()) && !process_alive(owner); }

}  // namespace

// Returns 0 for a name of another form, which owner_gone never takes for a process.
// ".pixelvane-4120-7.tmp" gives 4120.
long temp_file_owner(const std::string& name) {
    // ".pixelvane-", the process number, '-', the try's number, ".tmp".
    static constexpr std::string_view prefix = ".pixelvane-";
    static constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return 0;
    // The subtraction cannot wrap: no ending of the prefix is a beginning of the suffix, so a name
    // with both is at least as long as the two together.
    const std::string_view middle =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos) return 0;
    const std::string_view pid = middle.substr(0, dash);
    if (!digits_only(pid) || !digits_only(middle.substr(dash + 1))) return 0;
    return number_of(pid);
}

// "pixelvane-4120-aB3xYz" leaves "4120-aB3xYz", 11 characters with the dash at 4, so 11 - 4 - 1 =
// 6 matches and the result is 4120. Any other form gives 0.
long temp_dir_owner(const std::string& name) {
    // "pixelvane-", the process number, '-', mkdtemp's six letters or digits.
    static constexpr std::string_view prefix = "pixelvane-";
    constexpr std::size_t unique_size = 6;
    if (!name.starts_with(prefix)) return 0;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || rest.size() - dash - 1 != unique_size) return 0;
    const std::string_view unique = rest.substr(dash + 1);
    const auto letter_or_digit = [](char c) { return ascii::is_upper(c) || ascii::is_lower(c) || ascii::is_digit(c); };
    if (!std::all_of(unique.begin(), unique.end(), letter_or_digit)) return 0;
    const std::string_view pid = rest.substr(0, dash);
    return digits_only(pid) ? number_of(pid) : 0;
}

int remove_stale_temp_dirs(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    // Paths are gathered first and removed after closedir, so the folder is not changed while it
    // is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!owner_gone(temp_dir_owner(name))) continue;
        struct stat st;
        // The entry itself is examined, not what a link points to: a symbolic link, a plain file
        // or another user's directory is left alone even when its name fits.
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        stale.push_back(join_path(folder, name));
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& path : stale) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (!ec) ++removed;
    }
    return removed;
}

int remove_stale_temp_files(int folder_fd) {
    // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and
    // folder_fd, with the lock on it, stays open.
    const int fd = ::dup(folder_fd);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!owner_gone(temp_file_owner(name))) continue;
        struct stat st;
        if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(folder_fd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

FolderLocks::Held* FolderLocks::held(const std::string& folder) {
    const std::uint64_t use = ++uses_;
    // A path can be known while its descriptor has been let go; the folder is then opened again
    // below.
    if (const auto known = identities_.find(folder); known != identities_.end()) {
        if (const auto found = held_.find(known->second); found != held_.end()) {
            found->second.last_use = use;
            return &found->second;
        }
    }
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return nullptr;
    const Identity identity{st.st_dev, st.st_ino};
    identities_[folder] = identity;
    // The same folder by another path, held already: a second lock of it
    // would be refused as another run's.
    if (const auto found = held_.find(identity); found != held_.end()) {
        found->second.last_use = use;
        return &found->second;
    }
    // Room is made before the new entry exists, so the pointer returned here is not to one being
    // erased.
    if (held_.size() >= max_held) let_go_of_the_oldest();
    Held& entry = held_[identity];
    entry.fd = std::make_shared<UniqueFd>(std::move(fd));
    entry.last_use = use;
    return &entry;
}

// Fails only when another holder has the lock. The lock lasts as long as the descriptor stays
// open, so nothing here releases it explicitly.
StepResult FolderLocks::lock(const std::string& folder) {
    const std::lock_guard guard(mutex_);
    Held* entry = held(folder);
    if (!entry || entry->locked) return {};  // worked in unlocked, or held already
    if (retry_on_interrupt([&] { return ::flock(entry->fd->get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) return {EWOULDBLOCK, folder_busy_text(folder)};
        return {};  // a file system without locks: worked in unlocked
    }
    entry->locked = true;
    // Done once the lock is held, and not again while the entry stays, since later calls return
    // early.
    remove_stale_temp_files(entry->fd->get());
    return {};
}

// The caller shares ownership, so the descriptor stays open even if the entry is let go meanwhile;
// null when the folder cannot be opened.
FolderLocks::OpenFolder FolderLocks::open(const std::string& folder) {
    const std::lock_guard guard(mutex_);
    Held* entry = held(folder);
    return entry ? entry->fd : nullptr;
}

void FolderLocks::let_go_of_the_oldest() {
    // Half of them go: the run has most likely finished with those folders,
    // as its list comes folder by folder.
    std::vector<std::uint64_t> uses;
    for (const auto& [identity, held] : held_) uses.push_back(held.last_use);
    // Only the middle value has to be in its sorted place. Uses 3, 9, 5, 12 give 9 at index 2, so
    // the entries with 3 and 5 go.
    std::nth_element(uses.begin(), uses.begin() + std::ptrdiff_t(uses.size() / 2), uses.end());
    const std::uint64_t keep_from = uses[uses.size() / 2];
    std::erase_if(held_, [&](const auto& item) { return item.second.last_use < keep_from; });
}

}  // namespace pixelvane
