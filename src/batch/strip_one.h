#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "base/byte_source.h"
#include "batch/file_ops.h"
#include "batch/folder_lock.h"
#include "batch/strip_batch.h"

namespace pixelvane {

// One file's log entry, whether it reports an error, and its share of the
// run's totals. note, when there is one, is a line of its own after the
// entry; names_note (other_names_note) follows it.
struct FileResult {
    std::string entry;
    bool error = false;
    bool replaced = false;
    std::string note{};
    std::string names_note{};
    StripOutcome share{};
};

// What every file of a run shares.
struct RunContext {
    const PrivateTempDir& temp_dir;
    FileOps& ops;
    const StripOptions& options;
    FolderLocks* locks = nullptr;
};

// Where an entry of the list leads, as looked at right before its strip:
// the file's path (a symbolic link followed to its target), the file named
// relative to its folder held open (every step on it from here on), and the
// file's attributes (links followed), or the reason of its error entry.
struct LocatedFile {
    std::string path;
    std::optional<struct stat> attributes{};  // none: nothing is there
    std::string refusal{};                    // set: the entry is this error
    FileAt file{};
    FolderLocks::OpenFolder folder{};  // keeps file.dir_fd open
};

// What one thread of a run strips with: its temporary file, what it found
// of that file once (every file a run makes in its private folder is on the
// same file system and gets the same owner), the file it works on, and
// where a copy's progress goes.
struct WorkerState {
    FileAt temp;  // in the run's private folder, held open
    std::optional<struct stat> temp_attributes{};
    LocatedFile current{};
    CopyProgress copy_progress{};
};

// Looks at the file an entry names without opening it: the listing's
// reason, a link followed to its target, a FIFO, socket or device refused
// (such a file is never opened: a read could wait for ever). The file's
// folder is held open through folders (without them, or when it cannot be
// opened, the steps walk the file's path).
LocatedFile locate_file(const FileRec& rec, FolderLocks* folders = nullptr);

// Strips the file that locate_file found (worker.current) and returns its
// entry. Before anything is read, the run holds the folder it writes in
// against other runs. The file is opened once; the read, the survey, the
// copy and the checks all work on that descriptor. Errors of this file
// become its entry; the temporary file never outlives the call.
FileResult strip_file(const FileRec& rec, const RunContext& run, WorkerState& worker);

FileResult error_result(const std::string& name, const std::string& reason);

}  // namespace pixelvane
