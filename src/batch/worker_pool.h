#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "batch/strip_batch.h"
#include "batch/strip_one.h"

namespace pixelvane {

// The identity of a file: its device and inode.
using FileIdentity = std::pair<dev_t, ino_t>;

// The work a run does on the files of its list, by list index, on the
// worker numbered worker (0 to the number of workers less one). identify
// looks at the file of an entry right when a worker takes it, one call at a
// time in list order, and answers its identity (links followed) when it has
// one; strip then strips it. waited is true when an earlier entry naming
// the same file was worked on between the two calls: what identify found
// is then out of date.
class FileJobs {
public:
    virtual ~FileJobs() = default;
    virtual std::optional<FileIdentity> identify(std::size_t index, unsigned worker) = 0;
    virtual FileResult strip(std::size_t index, unsigned worker, bool waited) = 0;
};

// Strips the count files of a list on up to workers threads and logs their
// results in list order on the calling thread, the only one that calls
// logged, pump and reads flags. Workers take the files in list order; an
// entry naming the same file as one in progress waits for it, so the order
// of work on one file is the order of the list. The calling thread wakes for
// results at least every pump_interval and pumps after each wake; once
// flags.stop_requested is set no file is started, and the files already
// started finish and are logged. Fewer workers run when the system gives no
// more threads (none: std::system_error). An exception that escapes strip
// is thrown again on the calling thread when its file's turn to be logged
// comes.
void strip_in_parallel(std::size_t count, unsigned workers, FileJobs& jobs,
                       const std::function<void(std::size_t index, const FileResult&)>& logged,
                       const std::function<void()>& pump, RunFlags& flags);

}  // namespace pixelvane
