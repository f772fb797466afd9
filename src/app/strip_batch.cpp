#include "app/strip_batch.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>

#include "metadata/format_error.h"
#include "metadata/full_strip.h"
#include "metadata/img_data.h"
#include "metadata/metadata_survey.h"

namespace pixelvane {

namespace {

constexpr const char* temp_file_name = "pixelvane.tmp";

// One file's log entry, and whether it reports an error. The note, when
// there is one, is a line of its own after the entry.
struct FileResult {
    std::string entry;
    bool error = false;
    bool replaced = false;
    std::string note{};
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

struct RunState {
    StripOutcome outcome;
    const PrivateTempDir& temp_dir;
    FileOps& ops;
    const StripOptions& options;
    CopyProgress copy_progress;
};

// The files the all mode works on: regular files named as JPEG files, and
// the TIFF-structured files a read takes (their entries report that they
// cannot be written as a JPEG, as in the classic mode).
bool all_mode_takes(const std::string& path, TimgData& data) {
    std::error_code ec;
    if (has_jpeg_name(path)) return std::filesystem::is_regular_file(path, ec);
    return data.read_metadata(path);
}

// Strips one file and returns its log entry. Errors of this file become its
// entry; the temporary file never outlives the call.
FileResult strip_one(const FileRec& rec, const std::string& temp_path, RunState& run) {
    // A symbolic link is stripped at its target, so the link stays a link
    // and the backup sits beside the photo.
    const FoundPath target = resolve_link(join_path(rec.dir, rec.name));
    if (target.error)
        return error_result(rec.name, "cannot follow the link: " + std::string(std::strerror(target.error)));
    const std::string& path = target.path;
    const bool all = run.options.mode == StripMode::all_metadata;
    TimgData data(255);
    if (!(all ? all_mode_takes(path, data) : data.read_metadata(path))) return {rec.name + " -> No EXIF data!"};
    if (!run.temp_dir.ok()) return error_result(rec.name, run.temp_dir.error());

    std::int64_t after = 0;
    try {
        if (all) {
            if (!save_full_strip_copy(path, temp_path, true)) return {rec.name + " -> No EXIF data!"};
        } else {
            data.drop_all_metadata();
            after = data.save_jpeg_copy(temp_path, true, run.copy_progress);
        }
    } catch (const format_error& e) {
        // This file cannot be stripped (the header check rejects it, the
        // structure cannot be followed, or the copy cannot be read, written
        // or verified); the run goes on with the next one.
        run.ops.remove_file(temp_path);
        return error_result(rec.name, e.what());
    }

    // The classic writer knows both sizes from the files it had open; the
    // all mode's are read from the files.
    const std::int64_t before = all ? size_of_file(path) : data.source_size;
    if (all) after = size_of_file(temp_path);
    // A size that cannot be read counts as a copy that is not smaller.
    if (before < 0 || after < 0 || before <= after) {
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
    return {entry, false, true};
}

// The classic strip, with a note after its entry naming the metadata the file
// still holds that the all mode would remove.
FileResult strip_and_note(const FileRec& rec, const std::string& temp_path, RunState& run) {
    if (run.options.mode != StripMode::classic) return strip_one(rec, temp_path, run);
    std::optional<MetadataSurvey> survey;
    try {
        survey = survey_metadata(join_path(rec.dir, rec.name));
    } catch (const format_error&) {
        // A file whose structure cannot be followed gets no note.
    }
    FileResult result = strip_one(rec, temp_path, run);
    if (survey) result.note = still_holds_note(result.replaced ? survey->left_by_classic : survey->removed_by_all);
    return result;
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
            result = strip_and_note(list[i], temp_path, run);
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
        if (!result.note.empty()) log.append(result.note);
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
