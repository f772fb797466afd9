#include "batch/strip_batch.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format_error.h"
#include "base/posix_io.h"
#include "base/text_escape.h"
#include "batch/folder_lock.h"
#include "formats/clean_file.h"
#include "formats/jpeg/all_metadata_strip.h"
#include "formats/jpeg/jpeg_format.h"
#include "formats/registry.h"
#include "metadata/img_data.h"
#include "metadata/kept_metadata.h"
#include "metadata/metadata_survey.h"

namespace pixelvane {

namespace {

constexpr const char* temp_file_name = "pixelvane.tmp";
constexpr const char* dry_run_note = "Dry run: no file was written, renamed or removed.";

// One file's log entry, and whether it reports an error. The note, when
// there is one, is a line of its own after the entry.
struct FileResult {
    std::string entry;
    bool error = false;
    bool replaced = false;
    std::string note{};
    std::string names_note{};  // other_names_note, after note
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

struct RunState {
    StripOutcome outcome;
    const PrivateTempDir& temp_dir;
    FileOps& ops;
    const StripOptions& options;
    CopyProgress copy_progress;
    FolderLocks* locks = nullptr;
    // The file's attributes (links followed) right before its read; none
    // when they could not be read.
    std::optional<struct stat> before{};
};

// The files the all mode works on: regular files named as JPEG files, and
// the TIFF-structured files a read takes (their entries report that they
// cannot be written as a JPEG, as in the classic mode).
bool all_mode_takes(const std::string& path, TimgData& data) {
    std::error_code ec;
    if (has_jpeg_name(path)) return std::filesystem::is_regular_file(path, ec);
    return data.read_metadata(path);
}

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
    const StepResult placed =
        place_new_file(path, false, target, path, run.ops, run.options.output_dir, run.before ? &*run.before : nullptr);
    return placed ? FileResult{entry} : error_result(rec.name, placed.reason);
}

const FormatRow* other_format_of(const std::string& path);

// The groups a strip of all metadata keeps; none in the classic mode.
KeepGroups kept_groups(const RunState& run) {
    return run.options.mode == StripMode::all_metadata ? run.options.keep : 0;
}

// The Exif a JPEG strip that keeps groups carries; nothing without groups.
// Throws io_error when the file cannot be read, format_error when its
// structure cannot be followed.
std::optional<std::string> kept_jpeg_exif(const std::string& path, const RunState& run) {
    if (kept_groups(run) == 0) return std::nullopt;
    const OpenFile file = open_regular_file(path);
    FileBytes src(file.fd.get(), file.size());
    return keep_options(jpeg_format(), src, kept_groups(run)).exif;
}

FileResult clean_one(const FileRec& rec, const std::string& path, const FormatRow& row, const std::string& temp_path,
                     RunState& run);

// A dry run: the entry a run would write, from the size of the stripped copy
// measured without writing it.
FileResult dry_run_one(const FileRec& rec, const std::string& path, TimgData& data, RunState& run) {
    const bool all = run.options.mode == StripMode::all_metadata;
    std::int64_t after = 0;
    try {
        if (all) {
            const std::optional<std::int64_t> copy_size = full_strip_size(path, kept_jpeg_exif(path, run));
            if (!copy_size) return keep_as_is(rec, path, rec.name + " -> No EXIF data!", run);
            after = *copy_size;
        } else {
            data.drop_all_metadata();
            after = data.stripped_size();
        }
    } catch (const format_error& e) {
        // As in a real run, a file that cannot be stripped gets an error
        // entry, and another format's content goes to its cleaner.
        if (const FormatRow* row = other_format_of(path)) return clean_one(rec, path, *row, {}, run);
        return error_result(rec.name, e.what());
    } catch (const std::system_error& e) {
        // And so does one that cannot be read.
        return error_result(rec.name, e.what());
    }
    std::int64_t before = 0;
    // A size that cannot be read counts as a copy that is not smaller.
    if (run.ops.size_of_file(path, before) != 0 || after < 0 || before <= after)
        return keep_as_is(rec, path, rec.name + " -> Size error (not saved).", run);
    struct stat st;
    if (!run.options.output_dir.empty() && ::lstat(output_path(rec, run.options).c_str(), &st) == 0)
        return error_result(rec.name, output_path(rec, run.options) + " already exists");
    ++run.outcome.processed;
    run.outcome.total_before += before;
    run.outcome.total_after += after;
    return {shrunk_entry(rec.name, before, after), false, true};
}

// Surveys the file that read has just read, for the note of a classic strip.
// A file whose structure cannot be followed gets no note.
std::optional<MetadataSurvey> survey_after_read(const std::string& path, const TimgData& read, bool found) {
    try {
        return survey_metadata(path, read, found);
    } catch (const format_error&) {
        return std::nullopt;
    } catch (const std::system_error&) {
        // Nor does one that cannot be read: the strip reports that.
        return std::nullopt;
    }
}

// Puts the stripped copy where the run keeps it: in the output folder, or in
// the file's place with the file kept as its backup.
// The file's attributes are read again unless the copy found them.
StepResult place_copy(const FileRec& rec, const std::string& temp_path, const std::string& path,
                      const struct stat* attributes, RunState& run) {
    // A file that changed since its read is not the one the copy was made
    // from: the change would be lost.
    if (run.before && changed_since(path, *run.before, run.ops)) return {ESTALE, file_changed_text};
    if (!run.options.output_dir.empty())
        return place_new_file(temp_path, true, output_path(rec, run.options), path, run.ops, run.options.output_dir);
    if (attributes) return replace_with_backup(temp_path, path, *attributes, run.ops);
    return replace_with_backup(temp_path, path, run.ops);
}

// The format of a file's content, else null (also when the file cannot be
// read; the strip then reports that in its own way).
const FormatRow* content_format_of(const std::string& path) {
    try {
        const OpenFile file = open_regular_file(path);
        FileBytes src(file.fd.get(), file.size());
        return format_of_source(src);
    } catch (const std::system_error&) {
        // Unreadable: not known to be any format.
        return nullptr;
    }
}

// A file whose content is a format other than JPEG: its row, else null.
const FormatRow* other_format_of(const std::string& path) {
    const FormatRow* row = content_format_of(path);
    return row && !is_jpeg(row) ? row : nullptr;
}

// The log lines of a cleaner's notes, each indented under the entry.
std::string notes_text(const std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& n : notes) text += (text.empty() ? "   " : "\r\n   ") + n;
    return text;
}

// Cleans a file of another format than JPEG with its format's cleaner: the
// same steps, entries and checks as a JPEG strip, in both modes.
FileResult clean_one(const FileRec& rec, const std::string& path, const FormatRow& row, const std::string& temp_path,
                     RunState& run) {
    if (has_raw_camera_name(path)) return error_result(rec.name, raw_camera_text);
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::vector<std::string> notes;
    struct stat attributes {};
    try {
        const OpenFile file = open_regular_file(path);
        attributes = file.attributes;
        before = file.size();
        if (run.options.dry_run) {
            FileBytes src(file.fd.get(), file.size());
            const CleanOptions options = keep_options(row, src, kept_groups(run));
            const std::optional<std::int64_t> size = clean_size(row, src, options);
            if (!size) return keep_as_is(rec, path, rec.name + " -> No EXIF data!", run);
            after = *size;
        } else {
            if (!run.temp_dir.ok()) return error_result(rec.name, run.temp_dir.error());
            TargetFile out(temp_path, true);
            FileBytes src(file.fd.get(), file.size());
            const CleanOptions options = keep_options(row, src, kept_groups(run));
            const CleanedFile cleaned = write_clean_file(row, file.fd.get(), file.size(), {}, out.fd(), options);
            out.close();
            if (!cleaned.changed) {
                run.ops.remove_file(temp_path);
                return keep_as_is(rec, path, rec.name + " -> No EXIF data!", run);
            }
            after = cleaned.copy_size;
            notes = cleaned.notes;
        }
    } catch (const format_error& e) {
        // This file cannot be cleaned (its structure cannot be followed, or
        // the copy does not verify); the run goes on with the next one.
        if (!run.options.dry_run) run.ops.remove_file(temp_path);
        return error_result(rec.name, e.what());
    } catch (const std::system_error& e) {
        // Nor can it when a file cannot be opened, read or written.
        if (!run.options.dry_run) run.ops.remove_file(temp_path);
        return error_result(rec.name, e.what());
    }
    if (before <= after) {
        if (!run.options.dry_run) run.ops.remove_file(temp_path);
        return keep_as_is(rec, path, rec.name + " -> Size error (not saved).", run);
    }
    if (run.options.dry_run) {
        struct stat st;
        if (!run.options.output_dir.empty() && ::lstat(output_path(rec, run.options).c_str(), &st) == 0)
            return error_result(rec.name, output_path(rec, run.options) + " already exists");
    } else {
        const StepResult placed = place_copy(rec, temp_path, path, &attributes, run);
        if (!placed) {
            run.ops.remove_file(temp_path);
            return error_result(rec.name, placed.reason);
        }
    }
    ++run.outcome.processed;
    run.outcome.total_before += before;
    run.outcome.total_after += after;
    return {shrunk_entry(rec.name, before, after), false, true, notes_text(notes)};
}

// Strips one file and returns its log entry. Errors of this file become its
// entry; the temporary file never outlives the call. With survey given (the
// classic mode), the file is surveyed right after its read, before anything
// changes it.
FileResult strip_one(const FileRec& rec, const std::string& temp_path, RunState& run,
                     std::optional<MetadataSurvey>* survey = nullptr) {
    // A symbolic link is stripped at its target, so the link stays a link
    // and the backup sits beside the photo.
    const FoundPath target = resolve_link(join_path(rec.dir, rec.name));
    if (target.error)
        return error_result(rec.name, "cannot follow the link: " + std::string(std::strerror(target.error)));
    const std::string& path = target.path;
    const bool all = run.options.mode == StripMode::all_metadata;
    // Other formats go to their own cleaner whatever the mode; a JPEG name
    // is looked at only when its content turns out not to be JPEG.
    // The all mode also takes JPEG content under another name; the classic
    // mode takes JPEG files by their names.
    const bool jpeg_name = has_jpeg_name(path);
    if (has_raw_camera_name(path)) return error_result(rec.name, raw_camera_text);
    const FormatRow* content = jpeg_name ? nullptr : content_format_of(path);
    if (content && !is_jpeg(content)) return clean_one(rec, path, *content, temp_path, run);
    TimgData data(build_traces_and_tags);
    const bool found = all ? (content && is_jpeg(content)) || all_mode_takes(path, data) : data.read_metadata(path);
    if (!found && jpeg_name)
        if (const FormatRow* row = other_format_of(path)) return clean_one(rec, path, *row, temp_path, run);
    if (survey) *survey = survey_after_read(path, data, found);
    if (!found) return keep_as_is(rec, path, rec.name + " -> No EXIF data!", run);
    if (run.options.dry_run) return dry_run_one(rec, path, data, run);
    if (!run.temp_dir.ok()) return error_result(rec.name, run.temp_dir.error());

    std::int64_t before = 0;
    std::int64_t after = 0;
    std::optional<struct stat> attributes;
    std::vector<std::string> notes;
    try {
        if (all) {
            const std::optional<CopySizes> sizes =
                save_full_strip_copy(path, temp_path, true, kept_jpeg_exif(path, run));
            if (!sizes) return keep_as_is(rec, path, rec.name + " -> No EXIF data!", run);
            before = sizes->source;
            after = sizes->copy;
            attributes = sizes->source_attributes;
            notes = sizes->notes;
        } else {
            data.drop_all_metadata();
            after = data.save_jpeg_copy(temp_path, true, run.copy_progress);
            before = data.source_size;
            if (data.copied_file_attributes()) attributes = *data.copied_file_attributes();
        }
    } catch (const format_error& e) {
        // This file cannot be stripped (the header check rejects it, the
        // structure cannot be followed, or the copy does not verify); the
        // run goes on with the next one. A JPEG name on another format's
        // content goes to that format's cleaner.
        run.ops.remove_file(temp_path);
        if (jpeg_name)
            if (const FormatRow* row = other_format_of(path)) return clean_one(rec, path, *row, temp_path, run);
        return error_result(rec.name, e.what());
    } catch (const std::system_error& e) {
        // Nor can it when a file cannot be opened, read or written.
        run.ops.remove_file(temp_path);
        return error_result(rec.name, e.what());
    }

    // Both writers know both sizes from the files they had open. A copy that
    // is not smaller is not kept.
    if (before <= after) {
        run.ops.remove_file(temp_path);
        return keep_as_is(rec, path, rec.name + " -> Size error (not saved).", run);
    }

    const std::string entry = shrunk_entry(rec.name, before, after);
    const StepResult placed = place_copy(rec, temp_path, path, attributes ? &*attributes : nullptr, run);
    if (!placed) {
        run.ops.remove_file(temp_path);
        return error_result(rec.name, placed.reason);
    }
    ++run.outcome.processed;
    run.outcome.total_before += before;
    run.outcome.total_after += after;
    return {entry, false, true, notes_text(notes)};
}

// The classic strip, with a note after its entry naming the metadata the file
// still holds that the all mode would remove.
FileResult strip_and_note(const FileRec& rec, const std::string& temp_path, RunState& run) {
    if (run.options.mode != StripMode::classic) return strip_one(rec, temp_path, run);
    std::optional<MetadataSurvey> survey;
    FileResult result = strip_one(rec, temp_path, run, &survey);
    if (survey) result.note = still_holds_note(result.replaced ? survey->left_by_classic : survey->removed_by_all);
    return result;
}

// What keeps a file from being stripped before anything is read: the
// listing's reason, a FIFO or device under its name, or another run's hold on
// the folder the run would write in. Notes the file's attributes in
// run.before, for the check that it did not change and for its other names.
std::optional<FileResult> refusal(const FileRec& rec, RunState& run) {
    run.before.reset();
    if (!rec.error.empty()) return error_result(rec.name, rec.error);
    const std::string given = join_path(rec.dir, rec.name);
    struct stat st;
    if (::stat(given.c_str(), &st) == 0) {
        // A FIFO or device is never opened: a read could wait for ever.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return error_result(rec.name, not_regular_text);
        run.before = st;
    }
    if (run.options.dry_run || !run.locks) return std::nullopt;
    std::string folder = run.options.output_dir;
    if (folder.empty()) {
        const FoundPath target = resolve_link(given);
        if (target.error) return std::nullopt;  // the strip reports the link
        folder = folder_of(target.path);
    }
    if (const StepResult locked = run.locks->lock(folder); !locked) return error_result(rec.name, locked.reason);
    return std::nullopt;
}

// A full disk named: the writers of the copy report it without a path, and
// the copy was on its way to the temporary file. Reasons of the later steps
// name their place themselves.
void name_the_full_disk(FileResult& result, const std::string& temp_path) {
    const std::string full = std::string(": ") + std::strerror(ENOSPC);
    if (result.error && result.entry.ends_with(full)) result.entry += " (" + temp_path + ")";
}

// Strips one file on any thread: what strip_and_note returns, with an error
// of this file as its entry. Its share of the totals comes back in outcome.
FileResult run_one(const FileRec& rec, const std::string& temp_path, RunState& run, StripOutcome& outcome) {
    run.outcome = {};
    FileResult result;
    try {
        if (std::optional<FileResult> refused = refusal(rec, run)) {
            result = std::move(*refused);
        } else {
            result = strip_and_note(rec, temp_path, run);
            name_the_full_disk(result, temp_path);
        }
    } catch (const std::exception& e) {
        // The file's outermost handler: whatever else went wrong with it,
        // a programming error included, becomes its error entry and the
        // run goes on.
        if (run.temp_dir.ok()) run.ops.remove_file(temp_path);
        result = error_result(rec.name, e.what());
    }
    // The other names of a replaced file still lead to the original.
    if (result.replaced && run.options.output_dir.empty() && run.before && run.before->st_nlink > 1)
        result.names_note = other_names_note;
    outcome = run.outcome;
    return result;
}

// A note's lines (joined by CR LF), each escaped as escaped_utf8 does.
std::string escaped_lines(const std::string& note) {
    static constexpr std::string_view line_break = "\r\n";
    std::string out;
    std::size_t start = 0;
    for (std::size_t end; (end = note.find(line_break, start)) != std::string::npos; start = end + line_break.size())
        out += escaped_utf8(std::string_view(note).substr(start, end - start)) + std::string(line_break);
    return out + escaped_utf8(std::string_view(note).substr(start));
}

// Adds one file's result to the log and the run's totals.
void log_result(const FileResult& result, const StripOutcome& part, StripLog& log, StripOutcome& outcome) {
    if (result.error) ++outcome.errors;
    ++outcome.handled;
    outcome.processed += part.processed;
    outcome.total_before += part.total_before;
    outcome.total_after += part.total_after;
    // A name can hold any byte, line breaks included: each entry stays one
    // line of valid UTF-8.
    log.append(escaped_utf8(result.entry));
    if (!result.note.empty()) log.append(escaped_lines(result.note));
    if (!result.names_note.empty()) log.append(result.names_note);
}

// The identity of the file a path names (links followed), when it has one.
std::optional<std::pair<dev_t, ino_t>> file_identity(const FileRec& rec) {
    struct stat st;
    if (::stat(join_path(rec.dir, rec.name).c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// The files of a run taken by worker threads. The workers take files in list
// order and hand back results; the thread that made the pool logs them in
// that order and is the only one that talks to the log, progress and pump.
class WorkerPool {
public:
    static constexpr std::chrono::milliseconds log_interval{2};

    WorkerPool(const std::vector<FileRec>& list, unsigned workers, const PrivateTempDir& temp_dir, FileOps& ops,
               const StripOptions& options, FolderLocks& locks)
        : list_(list), temp_dir_(temp_dir), ops_(ops), options_(options), locks_(locks), done_(list.size()) {
        threads_.reserve(workers);
        for (unsigned w = 0; w < workers; ++w) {
            try {
                threads_.emplace_back([this, w] { work(worker_temp_path(temp_dir_, w)); });
            } catch (const std::system_error&) {
                // The system gives no more threads: the ones running share
                // the list.
                if (threads_.empty()) throw;
                break;
            }
        }
    }
    // Stops taking files; the files in progress finish before the threads
    // end.
    ~WorkerPool() {
        stop();
        for (std::thread& t : threads_) t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        results_.notify_all();
        turns_.notify_all();
    }

    // Waits up to timeout for the results after the ones logged so far and
    // moves those there are, in list order, into ready. False once no more
    // will come: every file is done, or the run stopped and the files taken
    // before are all done.
    bool wait_for_results(std::chrono::milliseconds timeout, std::vector<std::size_t>& ready) {
        std::unique_lock lock(mutex_);
        results_.wait_for(lock, timeout, [&] {
            return (next_logged_ < taken_ && done_[next_logged_].finished) || (stopping_ && next_logged_ == taken_);
        });
        while (next_logged_ < taken_ && done_[next_logged_].finished) ready.push_back(next_logged_++);
        return next_logged_ < (stopping_ ? taken_ : list_.size());
    }

    struct Done {
        bool finished = false;
        FileResult result;
        StripOutcome outcome;
        std::exception_ptr failure;  // what no file entry describes
    };
    // The result of a file that wait_for_results handed out, which no
    // worker touches any more.
    Done take(std::size_t index) { return std::move(done_[index]); }

private:
    static std::string worker_temp_path(const PrivateTempDir& temp_dir, unsigned worker) {
        return join_path(temp_dir.path(), worker == 0 ? std::string(temp_file_name)
                                                      : "pixelvane-" + std::to_string(worker + 1) + ".tmp");
    }

    void work(const std::string& temp_path) {
        std::unique_lock lock(mutex_);
        while (!stopping_ && taken_ < list_.size()) {
            // Files are taken in list order, and one file of the list waits
            // for every earlier entry that names the same file: the order of
            // work on one file is the order of the list.
            const std::size_t index = taken_++;
            ++in_progress_;
            const auto identity = file_identity(list_[index]);
            if (identity) {
                auto& queue = queues_[*identity];
                queue.push_back(index);
                turns_.wait(lock, [&] { return queue.front() == index; });
            }
            lock.unlock();
            Done result;
            try {
                RunState run{{}, temp_dir_, ops_, options_, {}, &locks_};
                result.result = run_one(list_[index], temp_path, run, result.outcome);
            } catch (...) {
                result.failure = std::current_exception();
            }
            result.finished = true;
            lock.lock();
            if (identity) {
                auto queue = queues_.find(*identity);
                queue->second.pop_front();
                if (queue->second.empty())
                    queues_.erase(queue);
                else
                    turns_.notify_all();  // a later entry for the same file waits
            }
            done_[index] = std::move(result);
            --in_progress_;
            tell_the_logger(index);
        }
    }

    // Wakes the thread that logs when it can log this result and has not
    // been told within log_interval, or when the run has nothing left in
    // progress. Results that come in between are logged with the next ones,
    // or when the logger's wait ends, which after a result is log_interval:
    // waking it for each of many small files would cost more than stripping
    // them.
    void tell_the_logger(std::size_t index) {
        const auto now = std::chrono::steady_clock::now();
        const bool ended = in_progress_ == 0 && (stopping_ || taken_ == list_.size());
        if (ended || (index == next_logged_ && now - last_told_ >= log_interval)) {
            last_told_ = now;
            results_.notify_one();
        }
    }

    const std::vector<FileRec>& list_;
    const PrivateTempDir& temp_dir_;
    FileOps& ops_;
    const StripOptions& options_;
    FolderLocks& locks_;

    std::mutex mutex_;
    std::condition_variable results_;  // the logger waits for results
    std::condition_variable turns_;    // workers wait for their turn on a file
    bool stopping_ = false;
    std::size_t taken_ = 0;
    std::size_t in_progress_ = 0;
    std::size_t next_logged_ = 0;
    std::chrono::steady_clock::time_point last_told_{};
    std::vector<Done> done_;
    // The list entries taken and not yet done, per file, in list order.
    std::map<std::pair<dev_t, ino_t>, std::deque<std::size_t>> queues_;
    std::vector<std::thread> threads_;
};

void strip_in_parallel(const std::vector<FileRec>& list, unsigned workers, const PrivateTempDir& temp_dir,
                       StripLog& log, StripProgress& progress, const std::function<void()>& pump, RunFlags& flags,
                       const StripOptions& options, FileOps& ops, FolderLocks& locks, StripOutcome& outcome) {
    WorkerPool pool(list, workers, temp_dir, ops, options, locks);
    bool more = true;
    std::vector<std::size_t> ready;
    std::chrono::milliseconds wait = pump_interval;
    while (more) {
        ready.clear();
        more = pool.wait_for_results(wait, ready);
        // While results come, the next ones may come without waking this
        // thread: it looks again soon.
        wait = ready.empty() ? pump_interval : WorkerPool::log_interval;
        for (const std::size_t index : ready) {
            const WorkerPool::Done done = pool.take(index);
            if (done.failure) std::rethrow_exception(done.failure);
            log_result(done.result, done.outcome, log, outcome);
            progress.set_position(int(index + 1) * progress_per_file);
        }
        if (pump) pump();
        if (flags.stop_requested) pool.stop();
    }
}

}  // namespace

StripOutcome strip_batch(std::vector<FileRec>& files, StripLog& log, StripProgress& progress,
                         const std::function<void()>& pump, RunFlags& flags, FileOps& ops) {
    return strip_batch(files, log, progress, pump, flags, StripOptions{}, ops);
}

unsigned online_cpu_count() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? unsigned(count) : 1;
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

    const PrivateTempDir temp_dir(!options.dry_run);
    // The output folder is made at the start, so that the run can hold it
    // against other runs before its first copy.
    if (!options.dry_run && !options.output_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.output_dir, ec);
    }
    FolderLocks locks;
    StripOutcome outcome;
    const unsigned workers = unsigned(std::min<std::size_t>(options.jobs, list.size()));
    if (workers > 1) {
        strip_in_parallel(list, workers, temp_dir, log, progress, pump, flags, options, ops, locks, outcome);
    } else {
        RunState run{{}, temp_dir, ops, options, {}, &locks};
        const std::string temp_path = join_path(temp_dir.path(), temp_file_name);
        // A large file keeps the caller's events flowing while it is copied;
        // the end of a copy is left to the pump after the file.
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
            StripOutcome part;
            const FileResult result = run_one(list[i], temp_path, run, part);
            log_result(result, part, log, outcome);
            progress.set_position(int(i + 1) * progress_per_file);
            last_pump = std::chrono::steady_clock::now();
            if (pump) pump();
            if (flags.stop_requested) break;
        }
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
