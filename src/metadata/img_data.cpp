#include "metadata/img_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "base/ascii_text.h"
#include "base/format_error.h"
#include "base/io_error.h"
#include "base/posix_io.h"
#include "formats/jpeg/markers.h"
#include "metadata/exif/tag_tables.h"
#include "metadata/exif/value_format.h"

namespace pixelvane {

namespace {

// The first read of a JPEG file takes this much (or the whole file when it is
// smaller): enough for the leading segments of nearly every camera file, and
// small enough to read again as a whole for a file of a few kilobytes.
constexpr std::size_t jpeg_first_read = std::size_t(1) << 17;
// A TIFF-structured file is read up to the end of its header block.
constexpr std::size_t tiff_block_end = 8 + std::size_t(TimgData::tiff_block_limit);

std::string lower_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto name_start = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name_start) return {};
    return ascii::to_lower(std::string_view(path).substr(dot));
}

// Records the file's name, size and modification time as a stat gives them.
void capture_file_info(TimgData& data, const std::string& path, const struct stat& st) {
    using namespace std::chrono;
    data.source_path = path;
    data.source_size = std::int64_t(st.st_size);
    data.source_time = file_clock::from_sys(sys_seconds(seconds(st.st_mtim.tv_sec)) + nanoseconds(st.st_mtim.tv_nsec));
}

// Exif header: "Exif" 00 00, then the TIFF header: byte order (2), 42 (2),
// offset of the first directory (4). Offsets count from the byte-order mark,
// the 9th byte of the segment content (whose first two bytes are the
// segment's length field), so an offset o lies at content position o + 9.
const std::string exif_marker("Exif\0", 5);
constexpr std::int64_t exif_base = 9;

}  // namespace

FileKind file_kind_of(const std::string& path) {
    const std::string ext = lower_extension(path);
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") return FileKind::jpeg;
    if (ext == ".tif" || ext == ".tiff" || ext == ".nef") return FileKind::tiff;
    return FileKind::other;
}

// The bytes a read takes from the front of a file, in order. Bytes held in
// memory are all there is; from an open file, more are read (into the
// container's source_.head) whenever the reader gets to the end of what is
// there. A read error counts as the end of the file.
class TimgData::FrontReader {
public:
    explicit FrontReader(std::string_view bytes) : bytes_(bytes) {}
    // Reads first_read more bytes after those buffer holds already.
    FrontReader(int fd, std::string& buffer, std::size_t first_read) : bytes_(buffer), fd_(fd), buffer_(&buffer) {
        fill(first_read);
    }
    // The same over a source the caller reads: buffer gathers its bytes.
    FrontReader(ByteSource& src, std::string& buffer, std::size_t first_read)
        : bytes_(buffer), src_(&src), buffer_(&buffer) {
        fill(first_read);
    }

    // What next() answers at the end of the bytes.
    static constexpr int end_of_data = -1;

    // The next byte, or end_of_data.
    int next() {
        if (available() == 0 && !fill(1)) {
            ended_ = true;
            return end_of_data;
        }
        return static_cast<unsigned char>(bytes_[position_++]);
    }

    // Appends up to n bytes to out and answers how many; fewer only at the
    // end.
    std::size_t append_to(std::string& out, std::size_t n) {
        if (available() < n) fill(n - available());
        const std::size_t got = std::min(n, available());
        if (got > 0) out.append(bytes_.data() + position_, got);
        position_ += got;
        if (got < n) ended_ = true;
        return got;
    }

    // Goes on from 0-based position p, which may lie past the end.
    void skip_to(std::size_t p) {
        if (p > bytes_.size()) fill(p - bytes_.size());
        position_ = p;
    }

    // True once a read came up short.
    bool ended() const { return ended_; }

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
    bool ended_ = false;
    int fd_ = -1;
    ByteSource* src_ = nullptr;
    std::string* buffer_ = nullptr;

    std::size_t available() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }

    // Reads at least `wanted` more bytes when the file has them, at least
    // doubling what is held so that a long scan reads a few times only.
    bool fill(std::size_t wanted) {
        if ((fd_ < 0 && !src_) || wanted == 0) return false;
        std::string& buffer = *buffer_;
        const std::size_t held = buffer.size();
        const std::size_t target = held + std::max({wanted, held, std::size_t(1) << 16});
        if (src_) {
            append_from_source(buffer, target - held);
        } else {
            buffer.resize(target);
            // A failed read ends the bytes like the end of the file.
            const std::int64_t got = read_full(fd_, buffer.data() + held, target - held);
            buffer.resize(held + std::size_t(std::max<std::int64_t>(got, 0)));
        }
        bytes_ = buffer;
        return buffer.size() > held;
    }

    // Appends up to n bytes of the source after those buffer holds; a failed
    // read ends the bytes like the end of the file.
    void append_from_source(std::string& buffer, std::size_t n) {
        try {
            buffer += pixelvane::read_bytes(*src_, std::int64_t(buffer.size()), n);
        } catch (const io_error&) {
        }
    }
};

TimgData::TimgData(std::int32_t build_mode_) : build_mode(build_mode_) { reset(); }

TimgData::~TimgData() { close_source(); }

void TimgData::reset() {
    section_count = 0;
    exif_section = iptc_section = comment_section = app0_section = nullptr;
    source_path.clear();
    error_text.clear();
    source_time = {};
    source_size = 0;
    if (exif_info_) spare_block_ = std::move(exif_info_->block);
    exif_info_.reset();
    iptc_info_.reset();
    exif_decoded_ = false;
    tiff_block_ = false;
    tiff_big_endian_ = false;
    close_source();
    copied_attributes_.reset();
    byte_order_big_endian = false;
}

void TimgData::close_source() {
    if (source_.fd >= 0) ::close(source_.fd);
    source_ = {};
}

bool TimgData::holds_metadata() const { return exif_section || comment_section || iptc_section; }

bool TimgData::read_metadata(const std::string& path) { return read_metadata_as(path, file_kind_of(path)); }

bool TimgData::read_metadata_as(const std::string& path, FileKind kind) {
    reset();
    struct stat st {};
    // A file of another kind is not read; it only has to be a file.
    const int fd = kind == FileKind::other ? -1 : open_for_reading(path);
    const bool stat_ok = fd >= 0 ? ::fstat(fd, &st) == 0 : ::stat(path.c_str(), &st) == 0;
    // A folder (or anything else that is not a file) reads like a missing file.
    if (!stat_ok || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    capture_file_info(*this, path, st);
    if (kind == FileKind::other) {
        error_text = not_exif_text;
        return false;
    }
    if (fd < 0) {
        // The file is there but cannot be opened for reading.
        error_text = illegal_construction_text;
        return false;
    }
    const bool found = read_open_file(fd, st, kind);
    // The file stays open for a copy only when there is one to make.
    if (!found) close_source();
    return found;
}

bool TimgData::read_metadata(ByteSource& src, const struct stat& attributes, const std::string& path,
                             std::optional<FileKind> kind_given) {
    reset();
    const FileKind kind = kind_given.value_or(file_kind_of(path));
    if (!S_ISREG(attributes.st_mode)) return false;
    capture_file_info(*this, path, attributes);
    if (kind == FileKind::other) {
        error_text = not_exif_text;
        return false;
    }
    const std::size_t first_read = kind == FileKind::jpeg ? jpeg_first_read : tiff_block_end;
    FrontReader in(src, source_.head, std::min(std::size_t(src.size()), first_read));
    return read_from(in, kind);
}

// The read of the open file fd, a regular file that stat describes, whose
// first bytes source_.head may already hold: the file is kept open as the
// source of a copy.
bool TimgData::read_open_file(int fd, const struct stat& st, FileKind kind) {
    source_.fd = fd;
    source_.device = std::uint64_t(st.st_dev);
    source_.inode = std::uint64_t(st.st_ino);
    const std::size_t first_read = kind == FileKind::jpeg ? jpeg_first_read : tiff_block_end;
    const std::size_t wanted = std::min(std::size_t(st.st_size), first_read);
    const std::size_t held = source_.head.size();
    FrontReader in(fd, source_.head, wanted > held ? wanted - held : 0);
    return read_from(in, kind);
}

bool TimgData::read_bytes(std::string_view bytes, FileKind kind) {
    reset();
    FrontReader in(bytes);
    return read_from(in, kind);
}

bool TimgData::scan_jpeg_bytes(std::string_view bytes) {
    reset();
    FrontReader in(bytes);
    return scan_jpeg(in);
}

bool TimgData::read_from(FrontReader& in, FileKind kind) {
    error_text = not_exif_text;
    bool found = false;
    if (kind == FileKind::jpeg)
        found = scan_jpeg(in);
    else if (kind == FileKind::tiff)
        found = load_tiff_block(in);
    if (found) {
        error_text = no_error_text;
    } else if (exif_section) {
        // A read that finds nothing reports what the Exif decode made of the
        // segment it did find (a bad header, a directory too large).
        decode_exif_block();
    }
    return found;
}

bool TimgData::scan_jpeg(FrontReader& in) {
    reading_tiff = false;
    return scan_segments(in);
}

// A file that ends before an end-of-image or start-of-scan marker answers
// with what the segments before its end held.
bool TimgData::scan_segments(FrontReader& in) {
    if (in.next() != jpeg_marker::fill || in.next() != jpeg_marker::soi) return false;
    section_count = 0;
    while (section_count < max_sections) {
        int marker = in.next();
        while (marker == jpeg_marker::fill) marker = in.next();
        if (marker == FrontReader::end_of_data) return holds_metadata();

        ++section_count;
        tSection& r = section(section_count);
        const int hi = in.next();
        const int lo = in.next();
        if (hi == FrontReader::end_of_data || lo == FrontReader::end_of_data) return holds_metadata();
        const int length = hi * 256 + lo;
        // A length below 2 cannot hold its own length field.
        if (length < 2) return false;
        r.marker = marker;
        r.length = length;
        r.content = {char(hi), char(lo)};
        in.append_to(r.content, std::size_t(length - 2));
        // What the file does not hold of the segment reads as zeros.
        r.content.resize(std::size_t(length), '\0');

        if (section_count == metadata_sections && !holds_metadata()) return false;

        if (!file_section(r)) return holds_metadata();
        if (in.ended()) return holds_metadata();
    }
    return holds_metadata();
}

// Notes the segment just read in the record of its kind; false for the
// markers that end the header (end of image, start of scan).
bool TimgData::file_section(tSection& r) {
    switch (r.marker) {
        case jpeg_marker::eoi:
        case jpeg_marker::sos:
            return false;
        case jpeg_marker::app0:
            app0_section = &r;
            break;
        case jpeg_marker::app1:
            // Only an early APP1 is the Exif segment; another one leaves
            // its record to the next segment.
            if (section_count > metadata_sections || exif_section)
                --section_count;
            else
                exif_section = &r;
            break;
        case jpeg_marker::app13:
            if (!iptc_section) iptc_section = &r;
            break;
        case jpeg_marker::com:
            comment_section = &r;
            break;
        default:
            break;
    }
    return true;
}

bool TimgData::load_tiff_block(FrontReader& in) {
    reading_tiff = true;
    struct ClearFlagOnExit {
        bool& flag;
        ~ClearFlagOnExit() { flag = false; }
    } done{reading_tiff};

    std::string mark;
    if (in.append_to(mark, 2) != 2) return false;
    const bool big = mark == "MM";
    if (!big && mark != "II") return false;

    // The block starts at file offset 8, after the version and the offset of
    // the first directory; the directory is taken to start there. What the
    // file does not hold of it reads as zeros.
    tSection& r = section(1);
    r.content.clear();
    in.skip_to(8);
    in.append_to(r.content, std::size_t(tiff_block_limit));
    r.content.resize(std::size_t(tiff_block_limit), '\0');
    section_count = 1;
    exif_section = &r;
    tiff_block_ = true;
    tiff_big_endian_ = big;
    // The byte-order mark alone decides the answer.
    return true;
}

TImageInfo* TimgData::exif() {
    if (!exif_decoded_ && exif_section) {
        // The read's own answer stands: what the decoder finds wrong with
        // the block shows in its traces and tags, not in error_text.
        const std::string read_text = std::exchange(error_text, not_exif_text);
        decode_exif_block();
        error_text = read_text;
    }
    return exif_info_.get();
}

TIPTCdata* TimgData::iptc() {
    if (!iptc_info_ && iptc_section) {
        iptc_info_ = std::make_unique<TIPTCdata>(this);
        iptc_info_->parse_segment(iptc_section->content);
    }
    return iptc_info_.get();
}

void TimgData::decode_exif_segment() {
    exif_decoded_ = true;
    exif_info_ = std::make_unique<TImageInfo>(this, build_mode);
    TImageInfo* const exif_info = exif_info_.get();
    const std::string content = exif_section ? exif_section->content : std::string();
    if (copy_bytes(content, 3, 5) != exif_marker) {
        error_text = "Incorrect Exif header";
        return;
    }
    const std::string mark = copy_bytes(content, 9, 2);
    if (mark == "II")
        byte_order_big_endian = false;
    else if (mark == "MM")
        byte_order_big_endian = true;
    else {
        error_text = "Invalid Exif alignment marker";
        return;
    }
    exif_info->trace_text.clear();
    exif_info->set_block(copy_block());
    exif_info->byte_order_big_endian = byte_order_big_endian;

    const std::int32_t first = read32(13);
    const std::int64_t start = first == 0 ? 8 + exif_base : first + exif_base;
    exif_info->walk_directory(start, exif_base, std::int64_t(exif_section->length) - 6, image_directory);
    // During a read error_text is never empty here, so every walked segment
    // gets its derived focal length.
    if (!error_text.empty()) add_focal_length_35mm(*exif_info);
}

// The decode of exif_section with error_text as a read leaves it before its
// answer. The state the decoders share between calls (the directories
// visited, the object the maker-note formatters add to, the multi-line flag)
// is one per thread, so files read side by side decode side by side.
void TimgData::decode_exif_block() {
    block = exif_section->content;
    if (!tiff_block_) {
        try {
            decode_exif_segment();
        } catch (const format_error&) {
            // A malformed Exif block costs only its decoded tags: the
            // segment is still there, and it is what the answer is about.
        }
        return;
    }
    exif_decoded_ = true;
    exif_info_ = std::make_unique<TImageInfo>(this, build_mode);
    TImageInfo& info = *exif_info_;
    info.is_tiff = true;
    info.block = std::move(spare_block_);
    info.block.assign(exif_section->content);
    info.byte_order_big_endian = tiff_big_endian_;
    try {
        // A TIFF offset o lies at block position o - 7.
        info.walk_directory(1, -7, tiff_block_limit, 1);
        add_focal_length_35mm(info);
    } catch (const format_error&) {
        // A malformed directory costs only its decoded tags.
    }
}

}  // namespace pixelvane
