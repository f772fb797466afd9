#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/posix_io.h"
#include "batch/file_ops.h"
#include "batch/strip_batch.h"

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

// Tells whether the file at path is the one a strip wrote from backup. Both
// are JPEG files whose structure can be followed: the image data from the
// first start-of-scan marker on are the same (the file's may end earlier,
// where the backup has data after the image). Otherwise: both carry the same
// modification time, which a strip gives its copy. keep_going is asked
// between pieces of a long comparison; false stops it. current receives the
// file compared, left open so that its identity cannot pass to another file
// while the caller acts on it. Throws io_error when a file cannot be read
// (not a regular file included).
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
RestoreOutcome restore_batch(const std::vector<FileRec>& files, StripLog& log, const std::function<void()>& pump,
                             RunFlags& flags, FileOps& ops = real_file_ops());

// The entry texts, as the log shows them before escaping.
inline constexpr const char* another_file_text = "the name holds another file (backup kept)";
std::string restored_entry(const std::string& name, const std::string& backup);
std::string restored_total_entry(int restored);

}  // namespace pixelvane
