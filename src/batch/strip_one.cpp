#include "batch/strip_one.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "base/io_error.h"
#include "base/posix_io.h"
#include "batch/file_failure.h"
#include "batch/restore.h"
#include "formats/clean_file.h"
#include "formats/jpeg/jpeg_format.h"
#include "formats/registry.h"
#include "metadata/img_data.h"
#include "metadata/kept_metadata.h"
#include "metadata/metadata_survey.h"
#include "metadata/reveal/findings.h"

namespace pixelvane {

FileResult error_result(const std::string& name, const std::string& reason) {
    return {error_entry_text(name, reason), true};
}

namespace {

// The file at path, named relative to its folder held open through folders.
void name_in_folder(LocatedFile& found, FolderLocks* folders) {
    const std::string& path = found.path;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    found.folder = folders && !name.empty() ? folders->open(folder_of(path)) : nullptr;
    found.file = found.folder ? FileAt{found.folder->get(), name, path} : file_at_path(path);
}

}  // namespace

LocatedFile locate_file(const FileRec& rec, FolderLocks* folders) {
    LocatedFile found{join_path(rec.dir, rec.name)};
    if (!rec.error.empty()) {
        found.refusal = rec.error;
        return found;
    }
    name_in_folder(found, folders);
    // A file gone since the listing is an error with the system's reason.
    struct stat st;
    if (::fstatat(found.file.dir_fd, found.file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        found.refusal = std::strerror(errno);
        return found;
    }
    if (S_ISLNK(st.st_mode)) {
        // A symbolic link is stripped at its target, so the link stays a
        // link and the backup sits beside the photo.
        const FoundPath target = link_target(found.path);
        if (target.error) {
            found.refusal = "cannot follow the link: " + std::string(std::strerror(target.error));
            return found;
        }
        found.path = target.path;
        name_in_folder(found, folders);
        if (::fstatat(found.file.dir_fd, found.file.name.c_str(), &st, 0) != 0) {
            found.refusal = std::strerror(errno);
            return found;
        }
    }
    // A FIFO or device is never opened: a read could wait for ever.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) found.refusal = not_regular_text;
    found.attributes = st;
    return found;
}

namespace {

// A file's first bytes read at once: as many as the JPEG read takes first,
// which for most photos holds every metadata segment, and for a small file
// the whole file.
constexpr std::size_t head_size = std::size_t(1) << 17;

// The file being stripped, open for reading, with its attributes as the
// descriptor gives them and its first bytes. The descriptor stays open until
// the strip ends: every read goes through it, and the replacement makes the
// backup from it and checks against it.
struct SourceFile {
    UniqueFd fd;
    struct stat attributes {};
    std::string head;
    std::int64_t size() const { return std::int64_t(attributes.st_size); }
};

// Opens the regular file at path, which attributes describe, and reads its
// first bytes. Throws io_error: a failed open with the reason a listing
// gives for a file it cannot read ("Permission denied"), a failed read with
// "read error: ...". A file that is not the one attributes describe any
// more (replaced or written to since it was looked at) is file_changed_text.
SourceFile open_source(const FileAt& file, const struct stat& attributes) {
    SourceFile src{UniqueFd(open_for_reading_at(file.dir_fd, file.name)), attributes, {}};
    if (!src.fd) {
        const int err = errno;
        throw io_error(err, std::strerror(err));
    }
    struct stat opened;
    if (::fstat(src.fd.get(), &opened) != 0) fail_io(errno, "read error");
    if (!same_contents_state(opened, attributes)) throw io_error(ESTALE, file_changed_text);
    src.head.resize(std::size_t(std::min<std::int64_t>(src.size(), std::int64_t(head_size))));
    // Fewer bytes than asked: the file shrank since it was looked at.
    const std::int64_t got = read_full_at(src.fd.get(), src.head.data(), src.head.size(), 0);
    if (got < 0) fail_io(errno, "read error");
    src.head.resize(std::size_t(got));
    return src;
}

// The work on one file between locate_file and its entry: the file read
// once, through one buffer (bytes), by every step.
struct FileStrip {
    const FileRec& rec;
    const RunContext& run;
    WorkerState& worker;
    const std::string& path;
    const FileAt& file;  // path, named relative to its folder
    const SourceFile& source;
    FileBytes& bytes;
    StripOutcome share{};

    bool dry_run() const { return run.options.dry_run; }
    // The groups a strip of all metadata keeps; none in the classic mode.
    KeepGroups kept_groups() const { return run.options.mode == StripMode::all_metadata ? run.options.keep : 0; }
    std::string output_path() const { return join_path(run.options.output_dir, rec.name); }
    const struct stat* before() const { return worker.current.attributes ? &*worker.current.attributes : nullptr; }
    void remove_temp() const {
        if (!dry_run()) run.ops.remove_file(worker.temp);
    }
};

// With an output folder, the folder takes a copy of a file that is not
// stripped, so that it holds the whole set. A dry run only looks whether the
// name is free there.
FileResult keep_as_is(const FileStrip& f, const std::string& entry) {
    if (f.run.options.output_dir.empty()) return {entry};
    const std::string target = f.output_path();
    struct stat st;
    if (f.dry_run()) {
        if (::lstat(target.c_str(), &st) == 0) return error_result(f.rec.name, target + " already exists");
        return {entry};
    }
    const StepResult placed =
        place_new_file(f.file, false, target, f.file, f.run.ops, f.run.options.output_dir, f.before());
    return placed ? FileResult{entry} : error_result(f.rec.name, placed.reason);
}

FileResult no_exif(const FileStrip& f) { return keep_as_is(f, f.rec.name + " -> No EXIF data!"); }

// Leaves on the finished copy (open as fd, of size bytes) the record of how
// it was made, for a later restore. A file system that keeps no record, or
// a failure, leaves the copy without one: a restore then tries the modes
// without groups.
void record_copy(const FileStrip& f, int fd, std::int64_t size) {
    const StripRecipe recipe{f.run.options.mode == StripMode::all_metadata, f.kept_groups()};
    record_strip(fd, recipe, size);
}

// Writes the row's clean copy of the file to the worker's temporary file (a
// dry run only sizes it), the one way every mode and format takes: the
// groups the run keeps read from the file, then the row's clean and the
// check of what it wrote. changed = false when there is nothing to drop.
// Throws format_error when the file cannot be stripped (its header or
// structure cannot be followed, or the copy does not verify), io_error when
// a file cannot be read or written. A copy is left with the record of how
// it was made (record_copy).
CleanedFile write_stripped_copy(const FileStrip& f, const FormatRow& row, CleanMode mode) {
    CleanOptions options = keep_options(row, f.bytes, f.kept_groups());
    options.mode = mode;
    if (f.dry_run()) return clean_size(row, f.bytes, options);
    const FileAt& temp = f.worker.temp;
    TargetFile out(temp.dir_fd, temp.name, temp.path, true);
    const CleanedFile cleaned = write_clean_file(row, f.bytes, out.fd(), options, f.worker.copy_progress);
    if (cleaned.changed) record_copy(f, out.fd(), cleaned.copy_size);
    out.close();
    if (!cleaned.changed) f.remove_temp();
    return cleaned;
}

// The log lines of a cleaner's notes, each indented under the entry.
std::string notes_text(const std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& n : notes) text += (text.empty() ? "   " : "\r\n   ") + n;
    return text;
}

// Puts the stripped copy where the run keeps it: in the output folder, or in
// the file's place with the file kept as its backup.
StepResult place_copy(FileStrip& f) {
    // A file that changed since it was looked at is not the one the copy was
    // made from: the change would be lost. The replacement checks again
    // where it counts, against the file read.
    const struct stat& before = *f.before();
    if (changed_since(f.file, before, f.run.ops)) return {ESTALE, file_changed_text};
    // An output copy never replaces anything, and leaves the file alone: a
    // change after this look only makes the copy an older version.
    if (!f.run.options.output_dir.empty())
        return place_new_file(f.worker.temp, true, f.output_path(), f.file, f.run.ops, f.run.options.output_dir);
    // Every copy of this worker is made in the same folder by the same
    // process: one look at the temporary file tells them all.
    if (!f.worker.temp_attributes) {
        struct stat st;
        if (f.run.ops.stat_file(f.worker.temp, st) == 0) f.worker.temp_attributes = st;
    }
    const struct stat* temp = f.worker.temp_attributes ? &*f.worker.temp_attributes : nullptr;
    return replace_with_backup(f.worker.temp, f.file, ReadFile{f.source.fd.get(), before}, temp, f.run.ops);
}

// The copy made by row, checked for size and put in place; the entry that
// tells it.
FileResult copy_and_place(FileStrip& f, const FormatRow& row, CleanMode mode = CleanMode::all_metadata) {
    if (!f.dry_run() && !f.run.temp_dir.ok()) return error_result(f.rec.name, f.run.temp_dir.error());
    CleanedFile copy;
    if (const std::optional<std::string> failure = failure_of([&] { copy = write_stripped_copy(f, row, mode); })) {
        // This file cannot be stripped; the run goes on with the next one.
        f.remove_temp();
        return error_result(f.rec.name, *failure);
    }
    if (!copy.changed) return no_exif(f);
    std::int64_t before = copy.source_size;
    // A dry run of a JPEG file sizes the file through the file operations;
    // a size that cannot be read counts as a copy that is not smaller.
    const bool sized = !f.dry_run() || !is_jpeg(&row) || f.run.ops.size_of_file(f.file, before) == 0;
    // A copy that is not smaller is not kept.
    if (!sized || copy.copy_size < 0 || before <= copy.copy_size) {
        f.remove_temp();
        return keep_as_is(f, f.rec.name + " -> Size error (not saved).");
    }
    if (f.dry_run()) {
        struct stat st;
        if (!f.run.options.output_dir.empty() && ::lstat(f.output_path().c_str(), &st) == 0)
            return error_result(f.rec.name, f.output_path() + " already exists");
    } else {
        if (const StepResult placed = place_copy(f); !placed) {
            f.remove_temp();
            return error_result(f.rec.name, placed.reason);
        }
    }
    ++f.share.processed;
    f.share.total_before += before;
    f.share.total_after += copy.copy_size;
    return {shrunk_entry(f.rec.name, before, copy.copy_size), false, true, notes_text(copy.notes)};
}

// Surveys the file that the classic read has just read, for the note of a
// classic strip. A file whose structure cannot be followed, or that cannot
// be read (the strip reports that), gets no note.
std::optional<MetadataSurvey> survey_after_read(FileStrip& f, bool found) {
    std::optional<MetadataSurvey> survey;
    if (failure_of([&] { survey = survey_jpeg_source(f.bytes, f.path, found); })) return std::nullopt;
    return survey;
}

// The strip of a JPEG file, or of a file with no format's content; with
// survey given (the classic mode), the file is surveyed right after its
// read, before anything changes it.
FileResult strip_jpeg(FileStrip& f, const FormatRow* content, std::optional<MetadataSurvey>* survey) {
    TimgData data(build_traces_and_tags);
    if (f.run.options.mode == StripMode::all_metadata) {
        // The all-metadata mode takes JPEG content, files named as JPEG
        // files, and the TIFF-structured files a read takes (their entries
        // report that they cannot be written as a JPEG, as in the classic
        // mode).
        const bool taken =
            is_jpeg(content) || has_jpeg_name(f.path) || data.read_bytes(f.source.head, file_kind_of(f.path));
        if (!taken) return error_result(f.rec.name, unreadable_content_reason(f.path));
        return copy_and_place(f, jpeg_format());
    }
    // JPEG content is read as JPEG whatever its name; the name decides the
    // other reads.
    const std::optional<FileKind> kind = is_jpeg(content) ? std::optional(FileKind::jpeg) : std::nullopt;
    const bool found = data.read_metadata(f.bytes, f.source.attributes, f.path, kind);
    if (survey) *survey = survey_after_read(f, found);
    // A name that claims another format whose content no row reads (an
    // empty ".png") gets the words check and info give it.
    if (!found && !content && file_kind_of(f.path) == FileKind::other && format_of_name(f.path))
        return error_result(f.rec.name, unreadable_content_reason(f.path));
    if (!found) return no_exif(f);
    return copy_and_place(f, jpeg_format(), CleanMode::classic);
}

// The strip of the open file: content decides, another format goes to its
// own row whatever the name and the mode.
FileResult strip_source(FileStrip& f, std::optional<MetadataSurvey>* survey) {
    const FormatRow* content = format_of_content(f.source.head);
    if (content && !is_jpeg(content)) return copy_and_place(f, *content);
    return strip_jpeg(f, content, survey);
}

FileResult strip_located(const FileRec& rec, const RunContext& run, WorkerState& worker, StripOutcome& share,
                         std::optional<MetadataSurvey>* survey) {
    const std::string& path = worker.current.path;
    if (has_raw_camera_name(path)) return error_result(rec.name, raw_camera_text);
    // Nothing there, or a folder: nothing to strip.
    const std::optional<struct stat>& before = worker.current.attributes;
    const bool regular = before && S_ISREG(before->st_mode);
    SourceFile source;
    if (regular) {
        if (const std::optional<std::string> failure =
                failure_of([&] { source = open_source(worker.current.file, *before); }))
            return error_result(rec.name, *failure);
    }
    FileBytes bytes(source.fd.get(), source.size(), source.head);
    FileStrip f{rec, run, worker, path, worker.current.file, source, bytes};
    const FileResult result = regular ? strip_source(f, survey) : no_exif(f);
    share = f.share;
    return result;
}

// The folder the run writes the file's copy in held against other runs;
// the error entry when another run holds it.
std::optional<FileResult> folder_refusal(const FileRec& rec, const RunContext& run, const std::string& path) {
    if (run.options.dry_run || !run.locks) return std::nullopt;
    const std::string folder = run.options.output_dir.empty() ? folder_of(path) : run.options.output_dir;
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

// What the file at path reveals, when the run is asked to tell it (not in a
// dry run, which writes no copy to compare); none when it cannot be read.
std::optional<std::vector<std::string>> revealed_tags(const RunContext& run, const std::string& path) {
    if (!run.options.reveal || run.options.dry_run) return std::nullopt;
    std::optional<std::vector<std::string>> tags;
    if (failure_of([&] { tags = reveal_tags(path); })) return std::nullopt;
    return tags;
}

// Adds what the strip removed and kept of what the source revealed: the
// copy (in the file's place or in the output folder) against the tags the
// source had. A file left as it was keeps them all.
void add_reveal_note(FileResult& result, const std::vector<std::string>& before, const RunContext& run,
                     const FileRec& rec, const std::string& path) {
    std::optional<std::vector<std::string>> after = before;
    const std::string& options_output = run.options.output_dir;
    if (result.replaced)
        after = revealed_tags(run, options_output.empty() ? path : join_path(options_output, rec.name));
    if (!after) return;
    const std::string note = reveal_change_note(before, *after);
    if (note.empty()) return;
    result.note += (result.note.empty() ? "" : "\r\n") + note;
}

// The strip of a located file, with the classic mode's note after its entry
// naming the metadata the file still holds that the all-metadata mode would
// remove.
FileResult strip_and_note(const FileRec& rec, const RunContext& run, WorkerState& worker) {
    const LocatedFile& located = worker.current;
    if (!located.refusal.empty()) return error_result(rec.name, located.refusal);
    if (std::optional<FileResult> refused = folder_refusal(rec, run, located.path)) return std::move(*refused);
    std::optional<MetadataSurvey> survey;
    const bool classic = run.options.mode == StripMode::classic;
    const std::optional<std::vector<std::string>> revealed = revealed_tags(run, located.path);
    StripOutcome share;
    FileResult result = strip_located(rec, run, worker, share, classic ? &survey : nullptr);
    result.share = share;
    if (survey) result.note = still_holds_note(result.replaced ? survey->left_by_classic : survey->removed_by_all);
    if (revealed && !result.error) add_reveal_note(result, *revealed, run, rec, located.path);
    name_the_full_disk(result, worker.temp.path);
    return result;
}

}  // namespace

FileResult strip_file(const FileRec& rec, const RunContext& run, WorkerState& worker) {
    FileResult result;
    try {
        result = strip_and_note(rec, run, worker);
    } catch (const std::exception& e) {
        // The file's outermost handler: whatever else went wrong with it,
        // a programming error included, becomes its error entry and the
        // run goes on.
        if (run.temp_dir.ok()) run.ops.remove_file(worker.temp);
        result = error_result(rec.name, e.what());
    }
    // The other names of a replaced file still lead to the original.
    const std::optional<struct stat>& before = worker.current.attributes;
    if (result.replaced && run.options.output_dir.empty() && before && before->st_nlink > 1)
        result.names_note = other_names_note;
    return result;
}

}  // namespace pixelvane
