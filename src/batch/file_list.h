#pragma once

#include <string>
#include <vector>

#include "batch/strip_batch.h"

namespace pixelvane {

// One path of a list as given: a file to work on, or, when error is set, a
// path that could not be read and the reason.
struct ListedFile {
    FileRec rec;
    std::string error;
};

// True for a backup name a replacement makes: ".backup-" and three or more
// digits at the end.
bool is_backup_name(const std::string& name);

// The list a run works on. A file stays as it is (its name is the last
// component). A folder stands for the JPEG and TIFF files below it, by the
// extensions a read takes, in sorted path order, where the folder stood:
// each is named relative to the folder, which is its dir. Backups are never
// taken, links to folders are not followed and hidden folders are skipped;
// a folder below that cannot be read becomes an error entry. Paths are used
// as given.
std::vector<ListedFile> expand_paths(const std::vector<std::string>& paths);

}  // namespace pixelvane
