#include "app/strip_batch.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "metadata/format_error.h"
#include "metadata/img_data.h"

namespace pixelvane {

namespace {

constexpr const char* temp_file_name = "pixelvane.tmp";

// One file's log entry, and whether it reports an error.
struct FileResult {
    std::string entry;
    bool error = false;
};

FileResult error_result(const std::string& name, const std::string& reason) {
    return {name + " -> Error: " + reason, true};
}

}  // namespace

FileRec file_rec_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {path, ""};
    return {path.substr(slash + 1), path.substr(0, slash + 1)};
}

std::string shrunk_entry(const std::string& name, std::int64_t before, std::int64_t after) {
    // The kept share rounds to the nearest whole percent, halves to even
    // (the default rounding mode): 62.5 gives 62, 87.5 gives 88.
    const double kept = std::nearbyint(double(after) / double(before) * 100.0);
    const long long saved_percent = 100 - static_cast<long long>(kept);
    return name + " -> Shrunk " + std::to_string(saved_percent) + "% (" + std::to_string(before - after) +
           " bytes).";
}

std::string total_entry(std::int64_t total_before, std::int64_t total_after) {
    // The saving as a share of the size before stripping.
    const std::int64_t saved = total_before - total_after;
    char percent[64];
    std::snprintf(percent, sizeof percent, "%.2f", double(saved) / double(total_before) * 100.0);
    return "Total size reduction: \r\n" + std::to_string(saved) + " bytes (" + percent + "%)";
}

namespace {

struct RunState {
    StripOutcome outcome;
    const PrivateTempDir& temp_dir;
    FileOps& ops;
    const StripOptions& options;
    CopyProgress copy_progress;
};

// Strips one file and returns its log entry. Errors of this file become its
// entry; the temporary file never outlives the call.
FileResult strip_one(const FileRec& rec, const std::string& temp_path, RunState& run) {
    // A symbolic link is stripped at its target, so the link stays a link
    // and the backup sits beside the photo.
    const FoundPath target = resolve_link(join_path(rec.dir, rec.name));
    if (target.error)
        return error_result(rec.name, "cannot follow the link: " + std::string(std::strerror(target.error)));
    const std::string& path = target.path;
    TimgData data(255);
    if (!data.read_metadata(path)) return {rec.name + " -> No EXIF data!"};
    if (!run.temp_dir.ok()) return error_result(rec.name, run.temp_dir.error());

    std::int64_t after = 0;
    try {
        data.drop_all_metadata();
        after = data.save_jpeg_copy(temp_path, true, run.copy_progress);
    } catch (const format_error& e) {
        // This file cannot be stripped (the header check rejects it, or the
        // copy cannot be read or written); the run goes on with the next one.
        run.ops.remove_file(temp_path);
        return error_result(rec.name, e.what());
    }

    const std::int64_t before = data.source_size;
    if (before <= after) {
        erase_file(temp_path);
        return {rec.name + " -> Size error (not saved)."};
    }

    const std::string entry = shrunk_entry(rec.name, before, after);
    const std::string failure = replace_with_backup(temp_path, path, run.ops);
    if (!failure.empty()) {
        run.ops.remove_file(temp_path);
        return error_result(rec.name, failure);
    }
    ++run.outcome.processed;
    run.outcome.total_before += before;
    run.outcome.total_after += after;
    return {entry};
}

}  // namespace

StripOutcome strip_batch(std::vector<FileRec>& files, StripLog& log, StripProgress& progress,
                         const std::function<void()>& pump, RunFlags& flags, FileOps& ops) {
    return strip_batch(files, log, progress, pump, flags, StripOptions{}, ops);
}

StripOutcome strip_batch(std::vector<FileRec>& files, StripLog& log, StripProgress& progress,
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

    const PrivateTempDir temp_dir;
    RunState run{{}, temp_dir, ops, options, {}};
    const std::string temp_path = join_path(temp_dir.path(), temp_file_name);
    // A large file keeps the caller's events flowing while it is copied; the
    // end of a copy is left to the pump after the file.
    auto last_pump = std::chrono::steady_clock::now();
    std::size_t i = 0;
    run.copy_progress = [&](std::int64_t done, std::int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (!pump || done >= total || now - last_pump < pump_interval) return;
        last_pump = now;
        progress.set_position(int(i) * progress_per_file + int(done * progress_per_file / total));
        pump();
    };
    for (; i < list.size(); ++i) {
        FileResult result;
        try {
            result = strip_one(list[i], temp_path, run);
        } catch (const std::exception& e) {
            // The file's outermost handler: whatever else went wrong with it,
            // a programming error included, becomes its error entry and the
            // run goes on.
            if (temp_dir.ok()) ops.remove_file(temp_path);
            result = error_result(list[i].name, e.what());
        }
        if (result.error) ++run.outcome.errors;
        ++run.outcome.handled;
        log.append(result.entry);
        progress.set_position(int(i + 1) * progress_per_file);
        last_pump = std::chrono::steady_clock::now();
        if (pump) pump();
        if (flags.stop_requested) break;
    }

    log.append("\r\nFiles processed: " + std::to_string(run.outcome.processed));
    if (run.outcome.total_before > run.outcome.total_after && run.outcome.total_after != 0)
        log.append(total_entry(run.outcome.total_before, run.outcome.total_after));
    flags.run_active = false;
    progress.set_visible(false);
    files.clear();
    return run.outcome;
}

}  // namespace pixelvane
