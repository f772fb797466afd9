#pragma once

#include <functional>
#include <string>
#include <vector>

#include "batch/file_ops.h"
#include "batch/run_types.h"

namespace pixelvane {

// One path of a list as given: a file to work on, or, when error is set, a
// path that cannot be worked on and the reason. rec.error holds the same
// reason, so that a run given rec alone logs it.
struct ListedFile {
    FileRec rec;
    std::string error;
    int error_number = 0;  // the errno behind error; 0 when none is
};

struct ListingOptions {
    // A folder that no listing takes, nor anything below it: a strip's
    // output folder inside one of its source folders.
    std::string left_out{};
    // Asked before each entry; true ends the listing with what it holds so
    // far.
    std::function<bool()> stop{};
    // False: a file's permission to read is not asked; the run that opens
    // the file reports a failed open as its error entry (the same reason),
    // which saves a look at every file.
    bool check_readable = true;
};

// The names a folder listing takes, by format: the format's name ("PNG")
// and its extensions, lower case, with the dot (".png"), the raw camera
// names it lists among them; in the registry's order.
struct ListedFormat {
    std::string name;
    std::vector<std::string> extensions;
};
std::vector<ListedFormat> listed_formats();

// True for a backup name a replacement makes: ".backup-" and three or more
// digits at the end.
bool is_backup_name(const std::string& name);

// The list a run works on. A file stays as it is (its name is the last
// component). A folder stands for the image files below it, by the
// extensions a read takes, in sorted path order, where the folder stood:
// each is named relative to the folder, which is its dir. Backups are never
// taken, links to folders are not followed and hidden folders are skipped.
// Every path that cannot be worked on becomes an error entry, never a
// silent gap: a missing or unreadable path or file (unreadable files only
// with options.check_readable), a folder below that
// cannot be read, an image name on a FIFO, socket or device (given, behind
// a link, or met in a folder) or on a link that leads nowhere, and a file
// whose path is too long to be opened by name (PATH_MAX; the walk itself
// opens each folder relative to the one above, so it goes as deep as the
// tree does). Paths are used as given.
std::vector<ListedFile> expand_paths(const std::vector<std::string>& paths, const ListingOptions& options = {});

}  // namespace pixelvane
