#include "batch/restore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/ascii_text.h"
#include "base/io_error.h"
#include "base/posix_io.h"
#include "base/text_escape.h"
#include "batch/file_failure.h"
#include "batch/folder_lock.h"
#include "metadata/kept_metadata.h"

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

constexpr std::string_view classic_word = "classic";
constexpr std::string_view all_word = "all";

// The next field "key=value" of text (fields separated by one space): its
// value, with text moved past it; nothing when the next field is not key's.
std::optional<std::string_view> take_field(std::string_view& text, std::string_view key) {
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view field = text.substr(0, end);
    if (field.size() <= key.size() || !field.starts_with(key) || field[key.size()] != '=') return std::nullopt;
    text.remove_prefix(std::min(end + 1, text.size()));
    return field.substr(key.size() + 1);
}

// A decimal or hexadecimal number that fills its whole text.
template <class Number>
std::optional<Number> whole_number(std::string_view text, int base) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<KeepGroups> groups_named(std::string_view names) {
    if (names.empty()) return KeepGroups(0);
    return parse_keep_groups(names);
}

}  // namespace

std::string strip_record_text(const StripRecord& record) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(record.hash));
    return "mode=" + std::string(record.recipe.all_metadata ? all_word : classic_word) +
           " keep=" + keep_group_names(record.recipe.keep) + " size=" + std::to_string(record.size) +
           (record.hash_kind == ContentHash::xxh3 ? " xxh3=" : " fnv1a64=") + hash;
}

std::optional<StripRecord> parse_strip_record(std::string_view text) {
    const std::optional<std::string_view> mode = take_field(text, "mode");
    const std::optional<std::string_view> keep = take_field(text, "keep");
    const std::optional<std::string_view> size = take_field(text, "size");
    const ContentHash hash_kind = text.starts_with("xxh3=") ? ContentHash::xxh3 : ContentHash::fnv1a64;
    const std::optional<std::string_view> hash = take_field(text, hash_kind == ContentHash::xxh3 ? "xxh3" : "fnv1a64");
    if (!mode || !keep || !size || !hash || !text.empty() || hash->size() != 16) return std::nullopt;
    if (*mode != classic_word && *mode != all_word) return std::nullopt;
    StripRecord record;
    record.recipe.all_metadata = *mode == all_word;
    const std::optional<KeepGroups> groups = groups_named(*keep);
    const std::optional<std::int64_t> bytes = whole_number<std::int64_t>(*size, 10);
    const std::optional<std::uint64_t> value = whole_number<std::uint64_t>(*hash, 16);
    // A classic strip keeps no groups.
    if (!groups || (*groups != 0 && !record.recipe.all_metadata) || !bytes || *bytes < 0 || !value) return std::nullopt;
    record.recipe.keep = *groups;
    record.size = *bytes;
    record.hash = *value;
    record.hash_kind = hash_kind;
    return record;
}

int record_strip(int fd, const StripRecipe& recipe) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    return record_strip(fd, recipe, std::int64_t(st.st_size));
}

int record_strip(int fd, const StripRecipe& recipe, std::int64_t size) {
    try {
        const std::uint64_t hash = hash_of_bytes(fd, size, ContentHash::xxh3);
        return set_attribute(fd, strip_record_attribute, strip_record_text({recipe, size, hash, ContentHash::xxh3}));
    } catch (const io_error& e) {
        return e.code().value();
    }
}

namespace {

// The options a strip may have written the open file with: the ones of its
// record when the record describes the file as it is, else those of a strip
// without groups. Nothing when keep_going stopped the hash.
std::optional<std::vector<StripRecipe>> recipes_to_try(const OpenFile& file, const std::function<bool()>& keep_going) {
    const std::vector<StripRecipe> without_groups = {{false, 0}, {true, 0}};
    const std::optional<std::string> text = attribute_of(file.fd.get(), strip_record_attribute);
    const std::optional<StripRecord> record = text ? parse_strip_record(*text) : std::nullopt;
    if (!record || record->size != file.size()) return without_groups;
    const std::optional<std::uint64_t> hash = hash_of_file(file.fd.get(), record->hash_kind, keep_going);
    if (!hash) return std::nullopt;
    if (*hash != record->hash) return without_groups;
    return std::vector<StripRecipe>{record->recipe};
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
    const std::optional<std::vector<StripRecipe>> recipes = recipes_to_try(now, keep_going);
    if (!recipes) return NameHolds::stopped;
    for (const StripRecipe& recipe : *recipes) {
        const CopyMatch match =
            compare_with_strip(kept.fd.get(), kept.attributes, path, recipe, now.fd.get(), now.size(), keep_going);
        if (match == CopyMatch::stopped) return NameHolds::stopped;
        if (match == CopyMatch::same) return NameHolds::stripped_copy;
    }
    return NameHolds::another_file;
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
bool holds_compared_file(const FileAt& file, const OpenFile& current) {
    struct stat st;
    return ::fstatat(file.dir_fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(st, current.attributes) && !changed_in_place(current.fd.get(), current.attributes);
}

// Puts the backup at path, where the file current (the one compared) is:
// the two names are exchanged, and the file that went to the backup's name
// is removed once it is known to be the one compared, unchanged; a file
// that took the name meanwhile (or the compared one written to since) goes
// back, and nothing is removed. Where names cannot be exchanged, a rename
// replaces the file after a last look that it is still the one compared: a
// save that lands between the two is replaced, the one window left, only on
// such file systems.
StepResult put_back(const FileAt& backup, const FileAt& path, const OpenFile& current, FileOps& ops) {
    const auto rename_error = [&](int err) {
        return StepResult{err, "cannot rename " + backup.path + ": " + std::strerror(err)};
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
    // The steps name the two files relative to their folder, held open.
    const FolderLocks::OpenFolder open = file.empty() ? nullptr : locks.open(folder);
    const FileAt file_at = open ? FileAt{open->get(), file, path} : file_at_path(path);
    const FileAt backup_at = open ? FileAt{open->get(), backup_name, backup} : file_at_path(backup);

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
        if (const int err = ops.rename_no_replace(backup_at, file_at))
            placed = {err, err == EEXIST ? another_file_text : "cannot rename " + backup + ": " + std::strerror(err)};
    } else {
        placed = put_back(backup_at, file_at, current, ops);
    }
    if (!placed) return error_result(rec.name, placed.reason);
    index.forget(folder, file);
    // The backup named like the file, or in full when a link led to it.
    const std::string shown = path == given ? rec.name.substr(0, rec.name.find_last_of('/') + 1) + backup_name : backup;
    return {restored_entry(rec.name, shown), false, true};
}

}  // namespace

RestoreOutcome restore_batch(const std::vector<FileRec>& files, RunLog& log, const std::function<void()>& pump,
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
