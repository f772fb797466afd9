#include "batch/restore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/ascii_text.h"
#include "base/byte_source.h"
#include "base/format_error.h"
#include "base/io_error.h"
#include "base/posix_io.h"
#include "base/text_escape.h"
#include "batch/file_failure.h"
#include "batch/folder_lock.h"
#include "formats/jpeg/marker_walk.h"

namespace pixelvane {

namespace {

// A backup's name: the file's name, ".backup-", then the counter in at least
// three digits. Counters past what fits in 64 bits are not ones this program
// wrote.
constexpr std::string_view backup_mark = ".backup-";
constexpr std::size_t least_digits = 3;
constexpr std::size_t most_digits = 18;

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return ascii::is_digit(c); });
}

}  // namespace

const BackupIndex::Backups& BackupIndex::backups_in(const std::string& folder) {
    auto [found, fresh] = folders_.try_emplace(folder);
    Backups& backups = found->second;
    if (!fresh) return backups;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return backups;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        const auto at = name.rfind(backup_mark);
        if (at == std::string_view::npos || at == 0) continue;
        const std::string_view digits = name.substr(at + backup_mark.size());
        if (digits.size() < least_digits || digits.size() > most_digits || !all_digits(digits)) continue;
        unsigned long long number = 0;
        for (const char c : digits) number = number * 10 + unsigned(c - '0');
        auto& best = backups[std::string(name.substr(0, at))];
        if (best.second.empty() || number < best.first) best = {number, std::string(name)};
    }
    ::closedir(dir);
    return backups;
}

std::string BackupIndex::first_backup(const std::string& folder, const std::string& name) {
    const Backups& backups = backups_in(folder);
    const auto found = backups.find(name);
    return found == backups.end() ? std::string() : found->second.second;
}

void BackupIndex::forget(const std::string& folder, const std::string& name) { folders_[folder].erase(name); }

namespace {

// The offset of the first start-of-scan marker of a JPEG file whose marker
// segments can be followed, else nothing.
std::optional<std::int64_t> first_scan(const OpenFile& file) {
    FileBytes src(file.fd.get(), file.size());
    try {
        return walk_header(src, [](const HeaderSegment&) {});
    } catch (const format_error&) {
        // Not a JPEG file, or one whose structure cannot be followed.
        return std::nullopt;
    }
}

bool same_modification_time(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Up to n bytes at offset; fewer only at the end of the file.
std::size_t read_at(const OpenFile& file, char* buffer, std::size_t n, std::int64_t offset) {
    const std::int64_t got = read_full_at(file.fd.get(), buffer, n, offset);
    if (got < 0) fail_io(errno, "read error");
    return std::size_t(got);
}

}  // namespace

NameHolds what_the_name_holds(const std::string& path, const std::string& backup,
                              const std::function<bool()>& keep_going, OpenFile& current) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return NameHolds::nothing;
    current = open_regular_file(path);
    const OpenFile& now = current;
    if (now.size() == 0) return NameHolds::nothing;
    const OpenFile kept = open_regular_file(backup);
    const std::optional<std::int64_t> now_scan = first_scan(now);
    const std::optional<std::int64_t> kept_scan = first_scan(kept);
    if (!now_scan || !kept_scan)
        return same_modification_time(now.attributes, kept.attributes) ? NameHolds::stripped_copy
                                                                       : NameHolds::another_file;
    // The image data of the stripped file: all of the backup's, or the part
    // up to the end of the image when the strip dropped data after it.
    const std::int64_t length = now.size() - *now_scan;
    if (*kept_scan + length > kept.size()) return NameHolds::another_file;
    constexpr std::size_t piece = std::size_t(1) << 18;
    const auto ours = std::make_unique_for_overwrite<char[]>(piece);
    const auto theirs = std::make_unique_for_overwrite<char[]>(piece);
    for (std::int64_t done = 0; done < length;) {
        if (done > 0 && keep_going && !keep_going()) return NameHolds::stopped;
        const auto want = std::size_t(std::min<std::int64_t>(std::int64_t(piece), length - done));
        if (read_at(now, ours.get(), want, *now_scan + done) != want ||
            read_at(kept, theirs.get(), want, *kept_scan + done) != want ||
            std::memcmp(ours.get(), theirs.get(), want) != 0)
            return NameHolds::another_file;
        done += std::int64_t(want);
    }
    return NameHolds::stripped_copy;
}

std::string restored_entry(const std::string& name, const std::string& backup) {
    return name + " -> Restored from " + backup + ".";
}

std::string restored_total_entry(int restored) { return "\r\nFiles restored: " + std::to_string(restored); }

namespace {

struct RestoreResult {
    std::string entry{};
    bool error = false;
    bool restored = false;
    bool stopped = false;
};

RestoreResult error_result(const std::string& name, const std::string& reason) {
    return {error_entry_text(name, reason), true};
}

// A link is followed to its file: a strip keeps the backups beside that.
std::string resolved(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    return ec ? path : target.native();
}

// True when the file at path is the open file current, unchanged since it
// was compared.
bool holds_compared_file(const std::string& path, const OpenFile& current) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && same_file(st, current.attributes) &&
           !changed_in_place(current.fd.get(), current.attributes);
}

// Puts the backup at path, where the file current (the one compared) is:
// the two names are exchanged, and the file that went to the backup's name
// is removed once it is known to be the one compared, unchanged; a file
// that took the name meanwhile (or the compared one written to since) goes
// back, and nothing is removed. Where names cannot be exchanged, a rename
// replaces the file after a last look that it is still the one compared: a
// save that lands between the two is replaced, the one window left, only on
// such file systems.
StepResult put_back(const std::string& backup, const std::string& path, const OpenFile& current, FileOps& ops) {
    const auto rename_error = [&](int err) {
        return StepResult{err, "cannot rename " + backup + ": " + std::strerror(err)};
    };
    const int exchanged = ops.exchange_files(backup, path);
    if (exchanged == 0) {
        if (!holds_compared_file(backup, current)) {
            ops.exchange_files(backup, path);
            return {EEXIST, another_file_text};
        }
        if (const int err = ops.remove_file(backup)) {
            ops.exchange_files(backup, path);
            return rename_error(err);
        }
        return {};
    }
    if (exchanged != EINVAL && exchanged != ENOSYS && exchanged != EOPNOTSUPP) return rename_error(exchanged);
    if (!holds_compared_file(path, current)) return {EEXIST, another_file_text};
    if (const int err = ops.rename_file(backup, path)) return rename_error(err);
    return {};
}

RestoreResult restore_one(const FileRec& rec, BackupIndex& index, FolderLocks& locks,
                          const std::function<bool()>& keep_going, FileOps& ops) {
    if (!rec.error.empty()) return error_result(rec.name, rec.error);
    const std::string given = join_path(rec.dir, rec.name);
    const std::string path = resolved(given);
    const std::string folder = folder_of(path);
    const std::string file = path.substr(path.find_last_of('/') + 1);
    const std::string backup_name = index.first_backup(folder, file);
    struct stat st;
    const bool missing = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
    if (backup_name.empty()) return error_result(rec.name, missing ? std::strerror(ENOENT) : "no backup found");
    const std::string backup = join_path(folder, backup_name);
    if (const StepResult locked = locks.lock(folder); !locked) return error_result(rec.name, locked.reason);

    OpenFile current;
    NameHolds holds = NameHolds::another_file;
    // A file that cannot be read is not known to be the stripped one.
    if (const std::optional<std::string> failure =
            failure_of([&] { holds = what_the_name_holds(path, backup, keep_going, current); }))
        return error_result(rec.name, *failure);
    if (holds == NameHolds::stopped) return {.stopped = true};
    if (holds == NameHolds::another_file) return error_result(rec.name, another_file_text);
    StepResult placed;
    if (missing) {
        if (const int err = ops.rename_no_replace(backup, path))
            placed = {err, err == EEXIST ? another_file_text : "cannot rename " + backup + ": " + std::strerror(err)};
    } else {
        placed = put_back(backup, path, current, ops);
    }
    if (!placed) return error_result(rec.name, placed.reason);
    index.forget(folder, file);
    // The backup named like the file, or in full when a link led to it.
    const std::string shown = path == given ? rec.name.substr(0, rec.name.find_last_of('/') + 1) + backup_name : backup;
    return {restored_entry(rec.name, shown), false, true};
}

}  // namespace

RestoreOutcome restore_batch(const std::vector<FileRec>& files, StripLog& log, const std::function<void()>& pump,
                             RunFlags& flags, FileOps& ops) {
    flags.run_active = true;
    log.clear();
    RestoreOutcome outcome;
    BackupIndex index;
    FolderLocks locks;
    auto last_pump = std::chrono::steady_clock::now();
    const std::function<bool()> keep_going = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (pump && now - last_pump >= pump_interval) {
            last_pump = now;
            pump();
        }
        return !flags.stop_requested;
    };
    for (const FileRec& rec : files) {
        if (flags.stop_requested) break;
        const RestoreResult result = restore_one(rec, index, locks, keep_going, ops);
        if (result.stopped) break;
        ++outcome.handled;
        if (result.error) ++outcome.errors;
        if (result.restored) ++outcome.restored;
        log.append(escaped_utf8(result.entry));
        last_pump = std::chrono::steady_clock::now();
        if (pump) pump();
    }
    log.append(restored_total_entry(outcome.restored));
    flags.run_active = false;
    return outcome;
}

}  // namespace pixelvane
