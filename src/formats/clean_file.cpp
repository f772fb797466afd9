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

bool holds_only_kept_exif(const FormatRow& row, ByteSource& src, const CleanOptions& options) {
    if (!options.exif) return false;
    const FormatSurvey survey = row.survey(src, true);
    if (survey.kinds != std::vector<std::string>{"Exif"}) return false;
    std::size_t exif_blocks = 0;
    for (const MetadataBlock& b : survey.blocks) {
        if (b.kind != MetadataBlock::Kind::exif) continue;
        if (b.bytes != *options.exif) return false;
        ++exif_blocks;
    }
    return exif_blocks == 1;
}

CleanedFile write_clean_file(const FormatRow& row, int source_fd, std::int64_t size, std::string_view head,
                             int target_fd, const CleanOptions& options) {
    FileBytes src(source_fd, size, head);
    if (holds_only_kept_exif(row, src, options)) return {.source_size = size};
    DescriptorSink sink(source_fd, target_fd);
    const CleanResult result = row.clean(src, sink, options);
    if (!result.changed) return {.source_size = size};
    sink.flush();
    struct stat st {};
    if (::fstat(target_fd, &st) != 0) fail_io(errno, "read error");
    FileBytes written(target_fd, std::int64_t(st.st_size));
    row.verify(src, written, options);
    // A copy that kept tags can be the file itself, written by an earlier
    // strip with the same choice.
    if (options.exif && st.st_size == size && same_bytes(src, written)) return {.source_size = size};
    return {.changed = true, .source_size = size, .copy_size = std::int64_t(st.st_size), .notes = result.notes};
}

std::optional<std::int64_t> clean_size(const FormatRow& row, ByteSource& src, const CleanOptions& options) {
    if (holds_only_kept_exif(row, src, options)) return std::nullopt;
    CountingSink sink;
    if (!row.clean(src, sink, options).changed) return std::nullopt;
    // A copy of the same size that keeps tags is taken for the file itself,
    // as a run finds by comparing.
    if (options.exif && sink.size == src.size()) return std::nullopt;
    return sink.size;
}

std::optional<std::string> clean_bytes(const FormatRow& row, std::string_view bytes, const CleanOptions& options) {
    MemoryBytes src(bytes);
    if (holds_only_kept_exif(row, src, options)) return std::nullopt;
    StringSink sink(src);
    if (!row.clean(src, sink, options).changed) return std::nullopt;
    MemoryBytes source_again(bytes);
    MemoryBytes written(sink.out);
    row.verify(source_again, written, options);
    if (sink.out == bytes) return std::nullopt;
    return std::move(sink.out);
}

}  // namespace pixelvane
