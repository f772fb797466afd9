#include "batch/strip_batch.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/text_escape.h"
#include "batch/folder_lock.h"
#include "batch/strip_one.h"
#include "batch/worker_pool.h"
#include "metadata/reveal/findings.h"

namespace pixelvane {

namespace {

constexpr const char* temp_file_name = "pixelvane.tmp";
constexpr const char* dry_run_note = "Dry run: no file was written, renamed or removed.";

}  // namespace

std::string shrunk_entry(const std::string& name, std::int64_t before, std::int64_t after) {
    // The kept share rounds to the nearest whole percent, halves to even
    // (the default rounding mode): 62.5 gives 62, 87.5 gives 88.
    const double kept = std::nearbyint(double(after) / double(before) * 100.0);
    const long long saved_percent = 100 - static_cast<long long>(kept);
    return name + " -> Shrunk " + std::to_string(saved_percent) + "% (" + std::to_string(before - after) + " bytes).";
}

std::string still_holds_note(const std::vector<std::string>& kinds) {
    if (kinds.empty()) return {};
    std::string note = "   still holds: ";
    for (std::size_t i = 0; i < kinds.size(); ++i) note += (i > 0 ? ", " : "") + kinds[i];
    return note;
}

std::string total_entry(std::int64_t total_before, std::int64_t total_after) {
    // The saving as a share of the size before stripping.
    const std::int64_t saved = total_before - total_after;
    char percent[64];
    std::snprintf(percent, sizeof percent, "%.2f", double(saved) / double(total_before) * 100.0);
    return "Total size reduction: \r\n" + std::to_string(saved) + " bytes (" + percent + "%)";
}

namespace {

// A file's result as the log shows it. A name can hold any byte, line
// breaks included: each entry and note stays one line of valid UTF-8.
LoggedFile logged_file(std::size_t index, const FileResult& result) {
    LoggedFile file{.index = index, .error = result.error, .entry = escaped_utf8(result.entry)};
    static constexpr std::string_view line_break = "\r\n";
    const std::string_view note = result.note;
    bool noted = false;
    for (std::size_t start = 0; start < note.size();) {
        const std::size_t end = std::min(note.find(line_break, start), note.size());
        const std::string_view line = note.substr(start, end - start);
        start = end + line_break.size();
        if (is_reveal_change_note(line)) {
            file.reveal_note = escaped_utf8(line);
            continue;
        }
        if (noted) file.note += line_break;
        file.note += escaped_utf8(line);
        noted = true;
    }
    file.names_note = result.names_note;
    return file;
}

// Adds one file's result to the log and the run's totals.
void log_result(std::size_t index, const FileResult& result, RunLog& log, StripOutcome& outcome) {
    if (result.error) ++outcome.errors;
    ++outcome.handled;
    outcome.processed += result.share.processed;
    outcome.total_before += result.share.total_before;
    outcome.total_after += result.share.total_after;
    log.append_file(logged_file(index, result));
}

// The files of a run's list and what each worker strips them with.
class RunJobs : public FileJobs {
public:
    RunJobs(const std::vector<FileRec>& list, unsigned workers, const RunContext& run) : list_(list), run_(run) {
        for (unsigned w = 0; w < workers; ++w) workers_.push_back({worker_temp_file(run.temp_dir, w)});
    }

    std::optional<FileIdentity> identify(std::size_t index, unsigned worker) override {
        LocatedFile& current = workers_[worker].current;
        current = locate_file(list_[index], run_.locks);
        if (!current.attributes) return std::nullopt;
        return FileIdentity{current.attributes->st_dev, current.attributes->st_ino};
    }

    FileResult strip(std::size_t index, unsigned worker, bool waited) override {
        // An earlier entry for the same file may have replaced it.
        if (waited) workers_[worker].current = locate_file(list_[index], run_.locks);
        return strip_file(list_[index], run_, workers_[worker]);
    }

    WorkerState& worker(unsigned w) { return workers_[w]; }

private:
    static FileAt worker_temp_file(const PrivateTempDir& temp_dir, unsigned worker) {
        return temp_dir.file(worker == 0 ? std::string(temp_file_name)
                                         : "pixelvane-" + std::to_string(worker + 1) + ".tmp");
    }

    const std::vector<FileRec>& list_;
    const RunContext& run_;
    std::vector<WorkerState> workers_;
};

// Strips the files one after another on the calling thread, with a pump
// after each and during a file's image copy whenever pump_interval has
// passed since the last call.
void strip_in_turn(const std::vector<FileRec>& list, RunJobs& jobs, RunLog& log, StripProgress& progress,
                   const std::function<void()>& pump, RunFlags& flags, StripOutcome& outcome) {
    // A large file keeps the caller's events flowing while it is copied;
    // the end of a copy is left to the pump after the file.
    auto last_pump = std::chrono::steady_clock::now();
    std::size_t i = 0;
    jobs.worker(0).copy_progress = [&](std::int64_t done, std::int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (!pump || done >= total || now - last_pump < pump_interval) return;
        last_pump = now;
        progress.set_position(int(i) * progress_per_file + int(done * progress_per_file / total));
        pump();
    };
    for (; i < list.size(); ++i) {
        jobs.identify(i, 0);
        log_result(i, jobs.strip(i, 0, false), log, outcome);
        progress.set_position(int(i + 1) * progress_per_file);
        last_pump = std::chrono::steady_clock::now();
        if (pump) pump();
        if (flags.stop_requested) break;
    }
}

}  // namespace

StripOutcome strip_batch(std::vector<FileRec>& files, RunLog& log, StripProgress& progress,
                         const std::function<void()>& pump, RunFlags& flags, FileOps& ops) {
    return strip_batch(files, log, progress, pump, flags, StripOptions{}, ops);
}

unsigned online_cpu_count() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? unsigned(count) : 1;
}

StripOutcome strip_batch(std::vector<FileRec>& files, RunLog& log, StripProgress& progress,
                         const std::function<void()>& pump, RunFlags& flags, const StripOptions& options,
                         FileOps& ops) {
    // The run reads its own copy, so nothing done to the caller's list
    // while events are processed can change what it works on.
    const std::vector<FileRec> list = files;
    flags.run_active = true;
    progress.set_range(0, int(list.size()) * progress_per_file);
    progress.set_position(0);
    progress.set_visible(true);
    log.clear();

    // Private folders that killed runs left go first.
    if (!options.dry_run) remove_stale_temp_dirs(temp_directory());
    const PrivateTempDir temp_dir(!options.dry_run);
    // The output folder is made at the start, so that the run can hold it
    // against other runs before its first copy.
    if (!options.dry_run && !options.output_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.output_dir, ec);
    }
    FolderLocks locks;
    StripOutcome outcome;
    const RunContext run{temp_dir, ops, options, &locks};
    const unsigned workers = std::max(1u, unsigned(std::min<std::size_t>(options.jobs, list.size())));
    RunJobs jobs(list, workers, run);
    if (workers > 1) {
        strip_in_parallel(
            list.size(), workers, jobs,
            [&](std::size_t index, const FileResult& result) {
                log_result(index, result, log, outcome);
                progress.set_position(int(index + 1) * progress_per_file);
            },
            pump, flags);
    } else {
        strip_in_turn(list, jobs, log, progress, pump, flags, outcome);
    }

    log.append("\r\nFiles processed: " + std::to_string(outcome.processed));
    if (outcome.total_before > outcome.total_after && outcome.total_after != 0)
        log.append(total_entry(outcome.total_before, outcome.total_after));
    if (options.dry_run) log.append(dry_run_note);
    flags.run_active = false;
    progress.set_visible(false);
    files.clear();
    return outcome;
}

}  // namespace pixelvane
