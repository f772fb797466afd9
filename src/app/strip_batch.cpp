#include "app/strip_batch.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <sys/stat.h>

#include "metadata/format_error.h"
#include "metadata/img_data.h"

namespace pixelvane {

namespace {

constexpr const char* temp_file_name = "pixelvane.tmp";
constexpr const char* dry_run_note = "Dry run: no file was written, renamed or removed.";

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
};

// Where a run with an output folder puts the file's copy: the same name
// (relative to the folder given) below it.
std::string output_path(const FileRec& rec, const StripOptions& options) {
    return join_path(options.output_dir, rec.name);
}

// With an output folder, the folder takes a copy of a file that is not
// stripped, so that it holds the whole set. A dry run only looks whether the
// name is free there.
FileResult keep_as_is(const FileRec& rec, const std::string& path, const std::string& entry, const RunState& run) {
    if (run.options.output_dir.empty()) return {entry};
    const std::string target = output_path(rec, run.options);
    struct stat st;
    if (run.options.dry_run) {
        if (::lstat(target.c_str(), &st) == 0) return error_result(rec.name, target + " already exists");
        return {entry};
    }
    const std::string failure = place_new_file(path, false, target, path, run.ops);
    return failure.empty() ? FileResult{entry} : error_result(rec.name, failure);
}

// A dry run: the entry a run would write, from the size of the stripped copy
// measured without writing it.
FileResult dry_run_one(const FileRec& rec, const std::string& path, TimgData& data, RunState& run) {
    data.drop_all_metadata();
    const std::int64_t after = data.stripped_size();
    const std::int64_t before = size_of_file(path);
    if (before < 0 || after < 0 || before <= after)
        return keep_as_is(rec, path, rec.name + " -> Size error (not saved).", run);
    struct stat st;
    if (!run.options.output_dir.empty() && ::lstat(output_path(rec, run.options).c_str(), &st) == 0)
        return error_result(rec.name, output_path(rec, run.options) + " already exists");
    ++run.outcome.processed;
    run.outcome.total_before += before;
    run.outcome.total_after += after;
    return {shrunk_entry(rec.name, before, after)};
}

// Strips one file and returns its log entry. Errors of this file become its
// entry; the temporary file never outlives the call.
FileResult strip_one(const FileRec& rec, const std::string& temp_path, RunState& run) {
    const std::string path = join_path(rec.dir, rec.name);
    TimgData data(255);
    if (!data.read_metadata(path)) return keep_as_is(rec, path, rec.name + " -> No EXIF data!", run);
    if (run.options.dry_run) return dry_run_one(rec, path, data, run);
    if (!run.temp_dir.ok()) return error_result(rec.name, run.temp_dir.error());

    try {
        data.drop_all_metadata();
        data.save_jpeg_copy(temp_path, true);
    } catch (const format_error& e) {
        // This file cannot be stripped (the header check rejects it, or the
        // copy cannot be read or written); the run goes on with the next one.
        run.ops.remove_file(temp_path);
        return error_result(rec.name, e.what());
    }

    const std::int64_t before = size_of_file(path);
    const std::int64_t after = size_of_file(temp_path);
    // A size that cannot be read counts as a copy that is not smaller.
    if (before < 0 || after < 0 || before <= after) {
        erase_file(temp_path);
        return keep_as_is(rec, path, rec.name + " -> Size error (not saved).", run);
    }

    const std::string entry = shrunk_entry(rec.name, before, after);
    const std::string failure = run.options.output_dir.empty()
                                    ? replace_with_backup(temp_path, path, run.ops)
                                    : place_new_file(temp_path, true, output_path(rec, run.options), path, run.ops);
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
    progress.set_range(0, list.empty() ? 0 : int(list.size()) - 1);
    progress.set_position(0);
    progress.set_visible(true);
    log.clear();

    const PrivateTempDir temp_dir(!options.dry_run);
    RunState run{{}, temp_dir, ops, options};
    const std::string temp_path = join_path(temp_dir.path(), temp_file_name);
    for (std::size_t i = 0; i < list.size(); ++i) {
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
        log.append(result.entry);
        progress.set_position(int(i));
        if (pump) pump();
        if (flags.stop_requested) break;
    }

    log.append("\r\nFiles processed: " + std::to_string(run.outcome.processed));
    if (run.outcome.total_before > run.outcome.total_after && run.outcome.total_after != 0)
        log.append(total_entry(run.outcome.total_before, run.outcome.total_after));
    if (options.dry_run) log.append(dry_run_note);
    flags.run_active = false;
    progress.set_visible(false);
    files.clear();
    return run.outcome;
}

}  // namespace pixelvane
