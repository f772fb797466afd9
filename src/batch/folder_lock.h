#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/posix_io.h"
#include "batch/file_ops.h"

namespace pixelvane {

// The folders a run writes in, each held against other runs for as long as
// this one works there. A run takes an advisory lock (flock) on a folder
// before its first file there; when another run holds the folder, the file
// gets an error entry (folder_busy_text) instead of a wait, so that two runs
// never wait for each other. A folder that cannot be opened is worked in
// without a lock: its own steps report what fails there.
//
// The first time a run locks a folder, it removes the hidden temporary files
// (".pixelvane-PID-N.tmp") that runs no longer alive left there after a kill
// or a power failure.
//
// The folders are also held open for the steps on their files, which name
// the files relative to them (FileAt) instead of walking their paths again.
//
// Safe to use from several threads.
class FolderLocks {
public:
    // The locks held at once; past this many, the folders worked in least
    // recently are let go, so that a run over many folders does not run out
    // of file descriptors.
    static constexpr std::size_t max_held = 256;

    FolderLocks() = default;
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

    // Holds folder for this run unless it does already. Fails only when
    // another run holds it.
    StepResult lock(const std::string& folder);

    // The folder open (not locked by this call), open for as long as this
    // object or a caller keeps it; null when it cannot be opened: the steps
    // then walk its path.
    using OpenFolder = std::shared_ptr<const UniqueFd>;
    OpenFolder open(const std::string& folder);

private:
    using Identity = std::pair<dev_t, ino_t>;
    struct Held {
        std::shared_ptr<UniqueFd> fd;
        std::uint64_t last_use = 0;
        bool locked = false;
    };

    // The folder's entry, opened when it has none; null when it cannot be
    // opened. Called with mutex_ held.
    Held* held(const std::string& folder);
    void let_go_of_the_oldest();

    std::mutex mutex_;
    std::uint64_t uses_ = 0;
    std::map<std::string, Identity> identities_;  // by the folder's path as given
    std::map<Identity, Held> held_;
};

// The reason of a file's entry when another run holds its folder.
std::string folder_busy_text(const std::string& folder);

// Removes the hidden temporary files in the open folder that processes no
// longer alive left; answers how many it removed. Files of this process and
// of processes still alive (or not this user's to ask about) stay.
int remove_stale_temp_files(int folder_fd);

// The process number in a hidden temporary file's name
// (".pixelvane-PID-N.tmp"), or 0 when the name is not one.
long temp_file_owner(const std::string& name);

// The process number in the name of a run's private temporary folder
// ("pixelvane-PID-XXXXXX", see PrivateTempDir), or 0 when the name is not one.
long temp_dir_owner(const std::string& name);

// Removes, with what they hold, the private temporary folders in folder
// that runs of this user no longer alive left (a run killed outright);
// answers how many it removed. Those of this process, of processes still
// alive and of other users stay.
int remove_stale_temp_dirs(const std::string& folder);

// The folder a path's file sits in: the path up to its last separator
// ("." for a bare name, "/" for a file at the root).
std::string folder_of(const std::string& path);

}  // namespace pixelvane
