#include "formats/clean_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/io_error.h"
#include "base/posix_io.h"
#include "formats/common/descriptor_sink.h"

namespace pixelvane {

bool holds_only_exif(const FormatSurvey& survey, std::string_view exif) {
    if (survey.kinds != std::vector<std::string>{"Exif"}) return false;
    std::size_t exif_blocks = 0;
    for (const MetadataBlock& b : survey.blocks) {
        if (b.kind != MetadataBlock::Kind::exif) continue;
        if (b.bytes != exif) return false;
        ++exif_blocks;
    }
    return exif_blocks == 1;
}

bool holds_only_kept_exif(const FormatRow& row, ByteSource& src, const CleanOptions& options) {
    if (!options.exif) return false;
    if (options.source_holds_only_exif) return *options.source_holds_only_exif;
    return holds_only_exif(row.survey(src, true), *options.exif);
}

namespace {

// Checks the written copy against its source: against the plan the clean
// made where the row can, else by the row's own reading of both.
void verify_copy(const FormatRow& row, ByteSource& src, ByteSource& written, const CleanOptions& options,
                 const CleanResult& made) {
    if (row.verify_planned && made.plan.has_value())
        row.verify_planned(src, written, made);
    else
        row.verify(src, written, options);
}

}  // namespace

CleanedFile write_clean_file(const FormatRow& row, FileBytes& src, int target_fd, const CleanOptions& options,
                             const CopyProgress& progress) {
    const std::int64_t size = src.size();
    if (holds_only_kept_exif(row, src, options)) return {.source_size = size};
    DescriptorSink sink(src.descriptor(), target_fd);
    if (progress) sink.report_progress(progress, size);
    const CleanResult made = row.clean(src, sink, options);
    if (!made.changed) return {.source_size = size};
    sink.flush();
    struct stat st {};
    if (::fstat(target_fd, &st) != 0) fail_io(errno, "read error");
    FileBytes written(target_fd, std::int64_t(st.st_size));
    verify_copy(row, src, written, options, made);
    // A copy that kept tags can be the file itself, written by an earlier
    // strip with the same choice.
    if (options.exif && st.st_size == size && same_bytes(src, written)) return {.source_size = size};
    return {.changed = true, .source_size = size, .copy_size = std::int64_t(st.st_size), .notes = made.notes};
}

CleanedFile clean_size(const FormatRow& row, ByteSource& src, const CleanOptions& options) {
    const std::int64_t size = src.size();
    if (holds_only_kept_exif(row, src, options)) return {.source_size = size};
    CountingSink sink;
    const CleanResult made = row.clean(src, sink, options);
    // A copy of the same size that keeps tags is taken for the file itself,
    // as a run finds by comparing.
    if (!made.changed || (options.exif && sink.size == size)) return {.source_size = size};
    return {.changed = true, .source_size = size, .copy_size = sink.size, .notes = made.notes};
}

std::optional<std::string> clean_bytes(const FormatRow& row, std::string_view bytes, const CleanOptions& options) {
    MemoryBytes src(bytes);
    if (holds_only_kept_exif(row, src, options)) return std::nullopt;
    StringSink sink(src);
    // A copy is about the source's size: grown piece by piece, the buffer
    // would be copied again at each doubling.
    sink.out.reserve(bytes.size());
    const CleanResult made = row.clean(src, sink, options);
    if (!made.changed) return std::nullopt;
    MemoryBytes source_again(bytes);
    MemoryBytes written(sink.out);
    verify_copy(row, source_again, written, options, made);
    if (sink.out == bytes) return std::nullopt;
    return std::move(sink.out);
}

}  // namespace pixelvane
