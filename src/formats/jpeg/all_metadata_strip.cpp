#include "formats/jpeg/all_metadata_strip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "base/format_error.h"
#include "base/io_error.h"
#include "base/posix_io.h"
#include "formats/common/exif_orientation.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/jpeg/markers.h"

namespace pixelvane {

namespace {

using namespace jpeg_marker;

constexpr std::string_view start_of_image("\xFF\xD8", 2);
constexpr std::string_view end_of_image("\xFF\xD9", 2);
// A segment's length counts its own two bytes and the payload.
constexpr std::size_t length_field_size = 2;
// The last of the fixed JFIF fields: the thumbnail's width and height.
constexpr std::size_t thumbnail_size_fields = 2;
// The largest payload of a segment: its length field counts itself.
constexpr std::size_t max_payload = 0xFFFF - 2;
constexpr std::string_view exif_header("Exif\0\0", 6);
// The file sink hands its bytes to the file once this many are pending.
constexpr std::size_t file_write_size = std::size_t(1) << 16;

// The JFIF APP0 as the copy holds it: the fixed fields, with a thumbnail
// size of 0 x 0 and no thumbnail.
std::string jfif_without_thumbnail(const HeaderSegment& s) {
    const std::string_view p = s.payload();
    if (p.size() < jfif_fixed_size) return std::string(s.bytes);
    std::string out{char(fill), char(app0), 0, char(jfif_fixed_size + length_field_size)};
    out += p.substr(0, jfif_fixed_size - thumbnail_size_fields);
    out += std::string(thumbnail_size_fields, '\0');
    return out;
}

std::int64_t written_size(const HeaderSegment& s, const SegmentVerdict& v) {
    if (!v.keep) return 0;
    return v.jfif ? std::int64_t(jfif_without_thumbnail(s).size()) : std::int64_t(s.bytes.size());
}

}  // namespace

std::string exif_app1(std::string_view tiff) {
    const std::string payload = std::string(exif_header) + std::string(tiff);
    if (payload.size() > max_payload) fail_format("the Exif to keep does not fit in one segment");
    const std::size_t length = payload.size() + length_field_size;
    return std::string{char(fill), char(app1), char(length >> 8), char(length & 0xFF)} + payload;
}

std::string orientation_exif(int orientation) { return exif_app1(orientation_tiff(orientation)); }

FullStripPlan plan_full_strip(ByteSource& src, const std::optional<std::string>& kept_exif) {
    FullStripPlan plan;
    SegmentClassifier classifier;
    plan.header_size = std::int64_t(start_of_image.size());
    plan.image_start = walk_header(src, [&](const HeaderSegment& s) {
        const SegmentVerdict v = classifier.classify(s);
        plan.removed |= v.kinds;
        plan.header_size += written_size(s, v);
        plan.has_jfif = plan.has_jfif || v.jfif;
        if (plan.orientation == 0) plan.orientation = v.orientation;
    });
    if (!carries_orientation(plan.orientation)) plan.orientation = 0;
    if (kept_exif)
        plan.exif_segment = exif_app1(*kept_exif);
    else if (plan.orientation)
        plan.exif_segment = orientation_exif(plan.orientation);
    plan.header_size += std::int64_t(plan.exif_segment.size());
    plan.image_end = find_image_end(src, plan.image_start);
    if (plan.image_end.end < src.size()) plan.removed |= kind_bit(MetadataKind::data_after_image);
    return plan;
}

void write_full_strip(ByteSource& src, const FullStripPlan& plan, ByteSink& out) {
    out.write(start_of_image);
    const std::string& exif = plan.exif_segment;
    bool exif_due = !exif.empty();
    if (exif_due && !plan.has_jfif) {
        out.write(exif);
        exif_due = false;
    }
    SegmentClassifier classifier;
    const std::int64_t sos = walk_header(src, [&](const HeaderSegment& s) {
        const SegmentVerdict v = classifier.classify(s);
        if (!v.keep) return;
        if (!v.jfif) {
            out.write(s.bytes);
            return;
        }
        out.write(jfif_without_thumbnail(s));
        if (exif_due) out.write(exif);
        exif_due = false;
    });
    if (sos != plan.image_start || exif_due) fail_format("the file changed while it was stripped");
    out.copy_source(plan.image_start, plan.image_end.end);
}

void verify_full_strip(ByteSource& written, const FullStripPlan& plan) {
    SegmentClassifier classifier;
    const std::int64_t sos = walk_header(written, [&](const HeaderSegment& s) {
        const SegmentVerdict v = classifier.classify(s);
        if (v.kinds != 0 && s.bytes != plan.exif_segment) fail_format("the stripped copy still holds metadata");
    });
    if (sos != plan.header_size || written.size() != plan.output_size())
        fail_format("the stripped copy does not have the expected size");
    if (plan.image_end.eoi) {
        const std::int64_t tail_at = written.size() - std::int64_t(end_of_image.size());
        if (written.bytes_at(tail_at, end_of_image.size()) != end_of_image)
            fail_format("the stripped copy does not end with the end-of-image marker");
    }
}

namespace {

// Header bytes and the image data the read already holds gathered into one
// write; the image data past that spliced after them.
class FileSink : public ByteSink {
public:
    FileSink(int fd, const JpegImage& image) : fd_(fd), image_(image) {}
    void write(std::string_view bytes) override {
        pending_ += bytes;
        if (pending_.size() >= file_write_size) flush();
    }
    void copy_source(std::int64_t from, std::int64_t to) override {
        const std::string& head = image_.head();
        const std::int64_t end = std::min(to, image_.size());
        const std::int64_t held = std::min(end, std::int64_t(head.size()));
        if (from < held) {
            pending_.append(head, std::size_t(from), std::size_t(held - from));
            from = held;
        }
        if (from >= end) return;
        flush();
        image_.save_range(from, end, fd_);
    }
    void flush() {
        write_or_fail(fd_, pending_);
        pending_.clear();
    }

private:
    int fd_;
    const JpegImage& image_;
    std::string pending_;
};

}  // namespace

std::optional<std::int64_t> full_strip_size(const std::string& source, const std::optional<std::string>& kept_exif) {
    JpegImage image;
    image.load_from_file(source);
    FileBytes src(image.descriptor(), image.size(), image.head());
    const FullStripPlan plan = plan_full_strip(src, kept_exif);
    // A copy of the same size holds what the file holds: an earlier strip
    // that kept the same tags.
    if (plan.nothing_to_drop() || (kept_exif && plan.output_size() == image.size())) return std::nullopt;
    return plan.output_size();
}

std::string write_full_strip_bytes(std::string_view source, const FullStripPlan& plan) {
    MemoryBytes src(source);
    StringSink sink(src);
    write_full_strip(src, plan, sink);
    MemoryBytes written(sink.out);
    verify_full_strip(written, plan);
    return std::move(sink.out);
}

std::optional<CopySizes> save_full_strip_copy(const std::string& source, const std::string& target, bool exclusive,
                                              const std::optional<std::string>& kept_exif) {
    JpegImage image;
    image.load_from_file(source);
    FileBytes src(image.descriptor(), image.size(), image.head());
    const FullStripPlan plan = plan_full_strip(src, kept_exif);
    if (plan.nothing_to_drop()) return std::nullopt;
    TargetFile out(target, exclusive);
    FileSink sink(out.fd(), image);
    write_full_strip(src, plan, sink);
    sink.flush();
    // The check reads back what the file now holds, through the descriptor
    // that wrote it.
    struct stat st {};
    if (::fstat(out.fd(), &st) != 0) fail_io(errno, "read error");
    FileBytes written(out.fd(), std::int64_t(st.st_size));
    verify_full_strip(written, plan);
    out.close();
    if (kept_exif && st.st_size == image.size() && same_bytes(src, written)) {
        // The file already is what a strip keeping these tags makes of it.
        ::unlink(target.c_str());
        return std::nullopt;
    }
    return CopySizes{image.size(), std::int64_t(st.st_size), *image.attributes()};
}

}  // namespace pixelvane
