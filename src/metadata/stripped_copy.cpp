#include "metadata/stripped_copy.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/byte_source.h"
#include "base/format_error.h"
#include "base/io_error.h"
#include "base/posix_io.h"
#include "formats/clean_file.h"
#include "formats/jpeg/jpeg_format.h"
#include "formats/registry.h"
#include "metadata/img_data.h"
#include "metadata/kept_metadata.h"
#include "metadata/metadata_survey.h"

namespace pixelvane {

namespace {

// Thrown through the writers by the comparing sink: at the first byte that
// differs, and when keep_going asks to stop. Neither is an error of the
// writers, which let them pass.
struct CopyDiffers {};
struct CopyStopped {};

// A sink that compares what is written with the bytes of a file, from its
// start. The source's runs are read through a reader of their own, so that
// the writer's view of the source stays valid.
class ComparingSink : public ByteSink {
public:
    ComparingSink(ByteSource& source, ByteSource& other, const std::function<bool()>& keep_going)
        : source_(source), other_(other), keep_going_(keep_going) {}

    void write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const std::size_t want = std::min(bytes.size(), ByteSource::max_piece);
            const std::string_view theirs = other_.bytes_at(position_, want).substr(0, want);
            if (theirs.size() != want || theirs != bytes.substr(0, want)) throw CopyDiffers{};
            bytes.remove_prefix(want);
            advance(std::int64_t(want));
        }
    }

    void copy_source(std::int64_t from, std::int64_t to) override {
        while (from < to) {
            const std::size_t want = std::size_t(std::min<std::int64_t>(to - from, ByteSource::max_piece));
            const std::string_view piece = source_.bytes_at(from, want).substr(0, want);
            if (piece.empty()) throw CopyDiffers{};  // the source shrank: not what the strip wrote
            write(piece);
            from += std::int64_t(piece.size());
        }
    }

    // True when every byte of the file was matched.
    bool matched_all() const { return position_ == other_.size(); }

private:
    // Between pieces of about a quarter of a MiB, keep_going is asked.
    static constexpr std::int64_t ask_every = std::int64_t(1) << 18;

    void advance(std::int64_t n) {
        const std::int64_t before = position_ / ask_every;
        position_ += n;
        if (position_ / ask_every != before && keep_going_ && !keep_going_()) throw CopyStopped{};
    }

    ByteSource& source_;
    ByteSource& other_;
    const std::function<bool()>& keep_going_;
    std::int64_t position_ = 0;
};

// The strip's first read of a file: as many bytes as its JPEG read takes at
// once.
constexpr std::size_t head_size = std::size_t(1) << 17;

// The file being compared: its descriptor, attributes and first bytes.
struct Source {
    int fd;
    const struct stat& attributes;
    std::string head;
    std::int64_t size() const { return std::int64_t(attributes.st_size); }
};

// The clean of row, as write_clean_file runs it in the mode given, with the
// groups the recipe keeps. False when it writes nothing.
bool clean_into(const FormatRow& row, const Source& source, const StripRecipe& recipe, ByteSink& out,
                CleanMode mode = CleanMode::all_metadata) {
    FileBytes src(source.fd, source.size(), source.head);
    CleanOptions options = keep_options(row, src, recipe.all_metadata ? recipe.keep : 0);
    options.mode = mode;
    if (holds_only_kept_exif(row, src, options)) return false;
    return row.clean(src, out, options).changed;
}

// The classic JPEG strip: a read of the file (its kind the content's, or
// else the name's), then the row's classic copy. False when the read finds
// nothing.
bool classic_strip_into(const Source& source, const std::string& name, bool jpeg_content, ByteSink& out) {
    FileBytes src(source.fd, source.size(), source.head);
    TimgData data(build_traces_and_tags);
    const std::optional<FileKind> kind = jpeg_content ? std::optional(FileKind::jpeg) : std::nullopt;
    if (!data.read_metadata(src, source.attributes, name, kind)) return false;
    return clean_into(jpeg_format(), source, {}, out, CleanMode::classic);
}

// Writes the copy the strip makes of the source into out, the way a run
// chooses it. False when the strip writes nothing.
bool strip_into(const Source& source, const std::string& name, const StripRecipe& recipe, ByteSink& out) {
    const FormatRow* content = format_of_content(source.head);
    if (content && !is_jpeg(content)) return clean_into(*content, source, recipe, out);
    if (!recipe.all_metadata) return classic_strip_into(source, name, is_jpeg(content), out);
    TimgData read(build_traces_and_tags);
    const bool taken = is_jpeg(content) || has_jpeg_name(name) || read.read_bytes(source.head, file_kind_of(name));
    return taken && clean_into(jpeg_format(), source, recipe, out);
}

}  // namespace

CopyMatch compare_with_strip(int source_fd, const struct stat& source_attributes, const std::string& name,
                             const StripRecipe& recipe, int other_fd, std::int64_t other_size,
                             const std::function<bool()>& keep_going) {
    Source source{source_fd, source_attributes, {}};
    source.head.resize(std::size_t(std::min<std::int64_t>(source.size(), std::int64_t(head_size))));
    const std::int64_t got = read_full_at(source_fd, source.head.data(), source.head.size(), 0);
    if (got < 0) fail_io(errno, "read error");
    source.head.resize(std::size_t(got));
    FileBytes runs(source_fd, source.size());
    FileBytes other(other_fd, other_size);
    ComparingSink sink(runs, other, keep_going);
    try {
        if (!strip_into(source, name, recipe, sink)) return CopyMatch::different;
    } catch (const CopyDiffers&) {
        return CopyMatch::different;
    } catch (const CopyStopped&) {
        return CopyMatch::stopped;
    } catch (const format_error&) {
        // A file the strip cannot take: it made no copy of it.
        return CopyMatch::different;
    }
    return sink.matched_all() ? CopyMatch::same : CopyMatch::different;
}

}  // namespace pixelvane
