/*
 * Writes a JPEG with a chosen set of metadata segments in front of the source's unchanged
 * remaining bytes. The drop methods clear section records in memory, and a later save or size
 * count writes what is left of them. emit_leading_segments puts out the new head, then
 * skip_position finds where the old one ends and JpegImage copies from there. Drops must therefore
 * come before the save, and the source file must still be readable at source_path.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "metadata/counting_sink.h"
#include "metadata/format_error.h"
#include "metadata/img_data.h"
#include "metadata/jpeg_source.h"
#include "metadata/write_all.h"

namespace pixelvane {

namespace {

// A segment as written from its record: FF, the marker, then the content
// (length bytes and payload) unchanged.
void write_segment(int fd, const tSection& r) {
    const char head[2] = {char(0xFF), char(r.marker & 0xFF)};
    write_or_fail(fd, head, 2);
    write_or_fail(fd, r.content.data(), r.content.size());
}

// The position in the source after its leading metadata segments: one APP0,
// APP1, APP13 and COM segment at most, each skipped only while the kinds
// follow one another in this order. 0-based, just past SOI at the start.
std::int64_t skip_position(const JpegImage& image) {
    // Starts behind the two SOI bytes. A segment's length counts its own two bytes but not the
    // marker, hence the extra 2: an APP1 with length bytes 01 10 moves the position from 2 to 2 +
    // 272 + 2 = 276. A kind that is absent leaves the position alone, and the next kind is tried
    // at the same place.
    std::int64_t position = 2;
    for (const int code : {0xE0, 0xE1, 0xED, 0xFE}) {
        const std::string head = image.read_at(position, 4);
        auto byte = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0u; };
        if (byte(1) == unsigned(code)) position += 256 * std::int64_t(byte(2)) + byte(3) + 2;
    }
    return position;
}

class TargetFile {
public:
    TargetFile(const std::string& path, bool exclusive) {
        // With O_EXCL an existing file makes the open fail; otherwise its old content is cut off.
        // O_NOFOLLOW refuses a symbolic link as the last part of the path.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
        fd_ = ::open(path.c_str(), flags, 0600);
        if (fd_ < 0) fail_format("Cannot create file \"" + path + "\". " + std::strerror(errno));
    }
    ~TargetFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;
    int fd() const { return fd_; }
    void close() {
        const int fd = fd_;
        // Cleared before closing, so that the destructor does not close the same number again when
        // fail_format throws.
        fd_ = -1;
        if (::close(fd) != 0) fail_format(std::string("write error: ") + std::strerror(errno));
    }

private:
    int fd_ = -1;
};

}  // namespace

void TimgData::drop_exif() {
    exif_section = nullptr;
    exif_info.reset();
}

void TimgData::drop_iptc() {
    iptc_section = nullptr;
    app0_section = nullptr;
    iptc_info.reset();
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

void TimgData::save_jpeg_copy(const std::string& target, bool exclusive) const {
    JpegImage image;
    // Loaded before the target is opened: a source that cannot be read leaves an existing target
    // untouched.
    image.load_from_file(source_path);
    write_with_image_stream(image, target, exclusive);
}

void TimgData::write_with_image_stream(const JpegImage& image, const std::string& target, bool exclusive) const {
    TargetFile out(target, exclusive);
    write_with_image_stream(image, out.fd());
    out.close();
}

void TimgData::write_with_image_stream(const JpegImage& image, int target_fd) const {
    emit_leading_segments(target_fd);
    const std::int64_t position = skip_position(image);
    if (position < image.size()) image.save_from(position, target_fd);
}

std::int64_t TimgData::stripped_size() const {
    JpegImage image;
    image.load_from_file(source_path);
    return count_written([&](int fd) { write_with_image_stream(image, fd); });
}

void TimgData::emit_leading_segments(int target_fd) const {
    const char soi[2] = {char(0xFF), char(0xD8)};
    write_or_fail(target_fd, soi, 2);
    // Exif takes the place of APP0, so only one of the two is written. The default APP0 goes out
    // raw, with its marker already in the array.
    if (exif_section) {
        write_segment(target_fd, *exif_section);
    } else if (app0_section) {
        write_segment(target_fd, *app0_section);
    } else {
        write_or_fail(target_fd, reinterpret_cast<const char*>(default_jfif_app0), sizeof default_jfif_app0);
    }
    if (iptc_section) write_segment(target_fd, *iptc_section);
    if (comment_section) write_segment(target_fd, *comment_section);
}

}  // namespace pixelvane
