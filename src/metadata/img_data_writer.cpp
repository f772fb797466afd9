/*
 * Builds a JPEG copy from two parts: a fresh run of leading segments made from the records still
 * pointed to, and the source's bytes from the end of its own leading segments on. Dropping a kind
 * of metadata clears pointers and decoded objects, and the output changes only when
 * leading_segments next runs. The drops therefore have to come before a copy or a size query. Both
 * copy routes get their source through load_source, which uses up the descriptor a read left open,
 * so a second copy opens the file by name.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/format_error.h"
#include "base/posix_io.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/jpeg/markers.h"
#include "metadata/img_data.h"

namespace pixelvane {

namespace {

// A segment as written from its record: FF, the marker, then the content
// (length bytes and payload) unchanged.
void append_segment(std::string& out, const tSection& r) {
    out += char(jpeg_marker::fill);
    out += char(r.marker & 0xFF);
    out += r.content;
}

// The position in the image after its leading metadata segments.
std::int64_t skip_position(const JpegImage& image) {
    FileBytes src(image.descriptor(), image.size(), image.head());
    return classic_rest_start(src);
}

}  // namespace

void TimgData::drop_exif() {
    exif_section = nullptr;
    exif_info_.reset();
}

// Clearing app0_section as well means that, with no Exif kept, leading_segments can no longer
// repeat the source's own APP0 and turns to the default header if that is allowed.
void TimgData::drop_iptc() {
    iptc_section = nullptr;
    app0_section = nullptr;
    iptc_info_.reset();
}

void TimgData::drop_comment() {
    comment_section = nullptr;
    app0_section = nullptr;
}

void TimgData::drop_all_metadata() {
    drop_exif();
    drop_iptc();
    drop_comment();
}

// Loads the file a copy reads into image: the file the read opened, as long
// as its name still leads to it, else the file now under that name.
void TimgData::load_source(JpegImage& image) {
    struct stat st {};
    copied_attributes_.reset();
    const bool same_file = source_.fd >= 0 && ::stat(source_path.c_str(), &st) == 0 &&
                           std::uint64_t(st.st_dev) == source_.device && std::uint64_t(st.st_ino) == source_.inode;
    if (same_file) {
        // Taking the descriptor out leaves -1 in source_, so close_source has no open file to
        // close while image still needs it.
        const int fd = std::exchange(source_.fd, -1);
        std::string head = std::move(source_.head);
        close_source();
        // The size comes from the stat just made, so a file that changed length in place since the
        // read is copied at its present length.
        source_size = std::int64_t(st.st_size);
        copied_attributes_ = st;
        image.load_from_descriptor(fd, source_size, std::move(head));
    } else {
        close_source();
        image.load_from_file(source_path);
        source_size = image.size();
    }
}

std::int64_t TimgData::save_jpeg_copy(const std::string& target, bool exclusive, const CopyProgress& progress) {
    JpegImage image;
    // Loading first lets an unreadable source throw before the target is created or emptied.
    load_source(image);
    return write_with_image_stream(image, target, exclusive, progress);
}

void TimgData::write_jpeg_copy(ByteSink& out) {
    JpegImage image;
    load_source(image);
    out.write(leading_segments(image.jfif_colours()));
    const std::int64_t position = skip_position(image);
    if (position < image.size()) out.copy_source(position, image.size());
}

std::int64_t TimgData::write_with_image_stream(const JpegImage& image, const std::string& target, bool exclusive,
                                               const CopyProgress& progress) const {
    TargetFile out(target, exclusive);
    const std::string lead = leading_segments(image.jfif_colours());
    const std::int64_t position = skip_position(image);
    const std::int64_t written = image.write_copy(out.fd(), lead, position, progress);
    out.close();
    return written;
}

std::int64_t TimgData::stripped_size() {
    JpegImage image;
    // The size is taken from the file now under the name, and a later copy has to open it again.
    close_source();
    image.load_from_file(source_path);
    source_size = image.size();
    const std::int64_t rest = image.size() - skip_position(image);
    // With only the two SOI bytes leading, a 10000-byte source skipped to 3000 gives 7002; a
    // position past the end adds 0.
    return std::int64_t(leading_segments(image.jfif_colours()).size()) + std::max<std::int64_t>(rest, 0);
}

void TimgData::emit_leading_segments(int target_fd, bool default_header) const {
    write_or_fail(target_fd, leading_segments(default_header));
}

std::string TimgData::leading_segments(bool default_header) const {
    std::string out = {char(jpeg_marker::fill), char(jpeg_marker::soi)};
    // At most one of these three is written, so a kept Exif segment displaces APP0 even when both
    // are set.
    if (exif_section) {
        append_segment(out, *exif_section);
    } else if (app0_section) {
        append_segment(out, *app0_section);
    } else if (default_header) {
        out.append(reinterpret_cast<const char*>(default_jfif_app0), sizeof default_jfif_app0);
    }
    if (iptc_section) append_segment(out, *iptc_section);
    if (comment_section) append_segment(out, *comment_section);
    return out;
}

}  // namespace pixelvane
