#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/posix_io.h"
#include "batch/file_ops.h"
#include "batch/run_types.h"
#include "metadata/stripped_copy.h"

namespace pixelvane {

// The lowest-numbered backup of each file of a folder, found with one read
// of the folder however many of its files are asked about.
class BackupIndex {
public:
    // The name (in folder) of the first backup of the file named name in
    // folder, or an empty text when it has none.
    std::string first_backup(const std::string& folder, const std::string& name);
    // Forgets that backup: it was put back.
    void forget(const std::string& folder, const std::string& name);

private:
    // Per file name: the backup's counter and name.
    using Backups = std::map<std::string, std::pair<unsigned long long, std::string>>;
    const Backups& backups_in(const std::string& folder);
    std::map<std::string, Backups> folders_;
};

// What the name of a stripped file holds now, measured against its backup.
enum class NameHolds {
    nothing,        // no file, or an empty one (a power failure soon after the strip)
    stripped_copy,  // the file a strip wrote from the backup
    another_file,   // anything else: the user's own later file, say
    stopped,        // the comparison was cut short by a stop request
};

// The record a strip leaves on its copy, as the extended attribute
// strip_record_attribute (file_ops.h): how the copy was made, and its size
// and hash, so that a restore knows the options of the strip and can tell
// the copy from a file written over it later.
struct StripRecord {
    StripRecipe recipe{};
    std::int64_t size = 0;
    std::uint64_t hash = 0;
    ContentHash hash_kind = ContentHash::xxh3;
    bool operator==(const StripRecord&) const = default;
};

// "mode=all keep=date,camera size=1234 xxh3=00112233aabbccdd" (mode classic
// or all, keep empty for no groups); records of earlier versions hold
// "fnv1a64=" in place of "xxh3=", and are read as well.
std::string strip_record_text(const StripRecord& record);
// The record a text holds; nothing for any other text.
std::optional<StripRecord> parse_strip_record(std::string_view text);

// Leaves the record of a copy made with recipe on the open file fd (hashed
// from its start to its end). Returns 0, or the errno of the failure
// (ENOTSUP where the file system keeps no extended attributes): a copy
// without its record is restored all the same when it is what a strip
// without groups writes.
int record_strip(int fd, const StripRecipe& recipe);
// The same for a copy whose size is known (its writer just looked).
int record_strip(int fd, const StripRecipe& recipe, std::int64_t size);

// Tells whether the file at path is the one a strip wrote from backup: it
// holds exactly the bytes a fresh strip of the backup writes, with the
// options of the strip. Those are the ones the file's record gives when the
// record describes the file as it is (its size and hash); without such a
// record (a file system that keeps none, a file written over since), the
// classic mode and the all-metadata mode without groups are tried. keep_going
// is asked between pieces of a long comparison; false stops it. current
// receives the file compared, left open so that its identity cannot pass to
// another file while the caller acts on it. Throws io_error when a file
// cannot be read (not a regular file included).
NameHolds what_the_name_holds(const std::string& path, const std::string& backup,
                              const std::function<bool()>& keep_going, OpenFile& current);

struct RestoreOutcome {
    int restored = 0;
    int errors = 0;
    int handled = 0;  // files whose entry was written; fewer than the list after a stop
};

// Puts back the first backup of each file of the list (links followed to
// their files) when the file's name still holds the file the strip wrote
// from it, or nothing; otherwise the entry reads "NAME -> Error: the name
// holds another file (backup kept)" and nothing changes. The backup takes
// the name in one step and later backups stay. Each folder is read once for
// its backups and held against other runs (FolderLocks) while the run works
// there. One entry per file (names escaped as escaped_utf8 does), then the
// count. pump is called after each file and at least every pump_interval
// during a long comparison; a stop request (flags.stop_requested, set in the
// pump) ends the run before the next file, and a comparison it cuts short
// leaves its file as it was, without an entry.
RestoreOutcome restore_batch(const std::vector<FileRec>& files, RunLog& log, const std::function<void()>& pump,
                             RunFlags& flags, FileOps& ops = real_file_ops());

// The entry texts, as the log shows them before escaping.
inline constexpr const char* another_file_text = "the name holds another file (backup kept)";
std::string restored_entry(const std::string& name, const std::string& backup);
std::string restored_total_entry(int restored);

}  // namespace pixelvane
