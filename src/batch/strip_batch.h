#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/file_ops.h"
#include "batch/run_types.h"
#include "formats/common/kept_exif.h"

namespace pixelvane {

// The run's progress in thousandths of a file: the range is 0 to 1000 times
// the number of files, and the position is 1000 times the files done plus
// how far the current file's image copy has come.
inline constexpr int progress_per_file = 1000;

class StripProgress {
public:
    virtual ~StripProgress() = default;
    virtual void set_range(int minimum, int maximum) = 0;
    virtual void set_position(int position) = 0;
    virtual void set_visible(bool visible) = 0;
};

struct StripOutcome {
    int processed = 0;
    std::int64_t total_before = 0;
    std::int64_t total_after = 0;
    int errors = 0;   // files whose entry reports an error
    int handled = 0;  // files whose entry was written; fewer than the list after a stop
};

// How a run strips. classic writes the plain JFIF header in front of the
// source's data after its leading metadata segments; all_metadata keeps only
// the segments that decoding needs, wherever the metadata sits.
enum class StripMode { classic, all_metadata };

struct StripOptions {
    StripMode mode = StripMode::classic;
    // Files worked on at the same time; 1 strips them one after another.
    unsigned jobs = 1;
    // Logs what a run would do without writing, renaming or creating anything.
    bool dry_run = false;
    // When set, stripped copies go to this folder and the originals stay.
    std::string output_dir;
    // With the all-metadata mode: the groups of tags the copies keep.
    KeepGroups keep = 0;
    // Each entry is followed by what of the file's findings (reveal_tags)
    // the strip removed and what it kept: the source's before the strip,
    // the copy's after it. Not in a dry run.
    bool reveal = false;
};

// Strips every file of the list. The run works on its own copy of the list
// and empties files at its end. With options.jobs above 1 and more than one
// file, worker threads strip up to that many files at a time (two entries naming the same file
// never at once); the log, progress, pump and flags are used only on the
// calling thread, which writes each entry in list order as soon as those
// before it are written, and pumps after them and while it waits (at least
// every 50 ms). With one job the files are stripped on the calling thread,
// with a pump after each and during a file's image copy whenever
// pump_interval has passed since the last call. A close request handled in the pump sets
// flags.stop_requested: no file is started after it, and the files already
// started finish and are logged before the summary.
//
// Before a file is stripped, the run holds the folder it writes in (the
// file's own, or the output folder) against other runs (FolderLocks): a
// folder another run holds gives the file an error entry. The file must
// still have the identity, size and modification time it had when it was
// read when its copy takes its place (or goes to the output folder);
// otherwise its entry says file_changed_text and it stays as it is. A
// stripped file that had other names (hard links) gets other_names_note
// after its entry: those names still lead to the original.
StripOutcome strip_batch(std::vector<FileRec>& files, RunLog& log, StripProgress& progress,
                         const std::function<void()>& pump, RunFlags& flags, FileOps& ops = real_file_ops());
StripOutcome strip_batch(std::vector<FileRec>& files, RunLog& log, StripProgress& progress,
                         const std::function<void()>& pump, RunFlags& flags, const StripOptions& options,
                         FileOps& ops = real_file_ops());

// The number of processors online, at least 1: the jobs of a run unless
// told otherwise.
unsigned online_cpu_count();

// The entry texts, exactly as the log shows them.
std::string shrunk_entry(const std::string& name, std::int64_t before, std::int64_t after);
std::string total_entry(std::int64_t total_before, std::int64_t total_after);
// The line a classic run writes after a file's entry when the file still holds
// metadata that the all-metadata mode would remove; empty when it holds none.
std::string still_holds_note(const std::vector<std::string>& kinds);
inline constexpr const char* other_names_note = "   other names of this file still hold the metadata";

}  // namespace pixelvane
