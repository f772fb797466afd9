#include "metadata/img_data.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "metadata/ascii_text.h"
#include "metadata/exif/value_format.h"
#include "metadata/format_error.h"

namespace pixelvane {

namespace {

// The end of the file ends a scan; it is not an error of the file.
struct end_of_file {};

int next_byte(std::FILE* stream) {
    const int c = std::getc(stream);
    if (c == EOF) throw end_of_file{};
    return c;
}

// Reads up to n bytes into dst; what the file does not hold stays zero.
void read_into(std::FILE* stream, char* dst, std::size_t n) {
    if (n > 0) std::fread(dst, 1, n, stream);
}

std::string lower_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto name_start = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name_start) return {};
    return ascii::to_lower(std::string_view(path).substr(dot));
}

// Opens a regular file for reading. Anything else (a folder, a FIFO named
// like a photo) is refused here so that a read never blocks or misreads.
std::FILE* open_for_reading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fail_format("cannot open " + path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail_format("not a regular file: " + path);
    }
    std::FILE* stream = ::fdopen(fd, "rb");
    if (!stream) {
        ::close(fd);
        fail_format("cannot open " + path);
    }
    return stream;
}

struct StreamCloser {
    std::FILE* stream;
    ~StreamCloser() { std::fclose(stream); }
};

}  // namespace

TimgData::TimgData(std::int32_t build_mode_) : build_mode(build_mode_) { reset(); }

TimgData::~TimgData() = default;

void TimgData::reset() {
    section_count = 0;
    exif_section = iptc_section = comment_section = app0_section = nullptr;
    source_path.clear();
    error_text.clear();
    source_time = {};
    source_size = 0;
    exif_info.reset();
    iptc_info.reset();
    byte_order_big_endian = false;
}

bool TimgData::holds_metadata() const { return exif_section || comment_section || iptc_section; }

void TimgData::capture_file_info(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return;
    source_path = path;
    source_time = time;
    source_size = std::int64_t(size);
}

bool TimgData::read_metadata(const std::string& path) {
    reset();
    std::error_code ec;
    // A folder is not a file: it reads like a missing one.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    capture_file_info(path);
    try {
        error_text = not_exif_text;
        const std::string ext = lower_extension(path);
        bool ok = false;
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") {
            ok = scan_jpeg(path);
        } else if (ext == ".tif" || ext == ".tiff" || ext == ".nef") {
            ok = read_tiff(path);
        } else {
            return false;
        }
        if (ok) error_text = no_error_text;
        return ok;
    } catch (const format_error&) {
        // The file could not be opened for reading (open_for_reading reports
        // that as a format_error).
        error_text = illegal_construction_text;
        return false;
    }
}

bool TimgData::scan_jpeg(const std::string& path) {
    reading_tiff = false;
    std::FILE* stream = open_for_reading(path);
    StreamCloser closer{stream};
    try {
        return scan_segments(stream);
    } catch (const end_of_file&) {
        // A file that ends before an end-of-image or start-of-scan marker
        // answers with what the segments before its end held.
        return holds_metadata();
    } catch (const format_error&) {
        // A failure inside a decoder that it does not catch itself ends the
        // scan; the read then finds nothing.
        return false;
    }
}

bool TimgData::scan_segments(std::FILE* stream) {
    if (next_byte(stream) != 0xFF || next_byte(stream) != 0xD8) return false;
    section_count = 0;
    while (section_count < max_sections) {
        int marker = next_byte(stream);
        while (marker == 0xFF) marker = next_byte(stream);

        ++section_count;
        tSection& r = section(section_count);
        const int hi = next_byte(stream);
        const int lo = next_byte(stream);
        const int length = hi * 256 + lo;
        // A length below 2 cannot hold its own length field.
        if (length < 2) return false;
        r.marker = marker;
        r.length = length;
        r.content.assign(std::size_t(length), '\0');
        r.content[0] = char(hi);
        r.content[1] = char(lo);
        read_into(stream, r.content.data() + 2, std::size_t(length - 2));

        if (section_count == 5 && !holds_metadata()) return false;

        switch (marker) {
        case 0xD9:  // end of image
        case 0xDA:  // start of scan
            return holds_metadata();
        case 0xE0:
            app0_section = &r;
            break;
        case 0xE1:
            if (section_count > 5 || exif_section) {
                --section_count;  // the next segment reuses this record
                break;
            }
            exif_section = &r;
            exif_info = std::make_unique<TImageInfo>(this, build_mode);
            block = r.content;
            try {
                decode_exif_segment();
            } catch (const format_error&) {
                // A malformed Exif block costs only its decoded tags: the
                // segment is still there, and it is what the answer is about.
            }
            break;
        case 0xED:
            if (!iptc_section) {
                iptc_section = &r;
                iptc_info = std::make_unique<TIPTCdata>(this);
            }
            break;
        case 0xFE:
            comment_section = &r;
            break;
        default:
            break;
        }
        if (std::feof(stream)) return holds_metadata();
    }
    return holds_metadata();
}

bool TimgData::read_tiff(const std::string& path) {
    reading_tiff = true;
    bool ok = false;
    try {
        std::FILE* stream = open_for_reading(path);
        StreamCloser closer{stream};
        try {
            ok = load_tiff_block(stream);
        } catch (const end_of_file&) {
            ok = false;
        }
    } catch (...) {
        reading_tiff = false;
        throw;
    }
    reading_tiff = false;
    return ok;
}

bool TimgData::load_tiff_block(std::FILE* stream) {
    char mark[2] = {};
    if (std::fread(mark, 1, 2, stream) != 2) return false;
    const bool big = mark[0] == 'M' && mark[1] == 'M';
    if (!big && !(mark[0] == 'I' && mark[1] == 'I')) return false;

    // The block starts at file offset 8, after the version and the offset of
    // the first directory; the directory is taken to start there.
    tSection& r = section(1);
    r.content.assign(std::size_t(tiff_block_limit), '\0');
    std::fseek(stream, 8, SEEK_SET);
    read_into(stream, r.content.data(), r.content.size());
    section_count = 1;
    exif_section = &r;

    exif_info = std::make_unique<TImageInfo>(this, build_mode);
    exif_info->is_tiff = reading_tiff;
    exif_info->trace_text.clear();
    exif_info->set_block(r.content);
    block = r.content;
    exif_info->byte_order_big_endian = big;
    try {
        // A TIFF offset o lies at block position o - 7.
        exif_info->walk_directory(1, -7, tiff_block_limit, 1);
        add_focal_length_35mm(*exif_info);
    } catch (const format_error&) {
        // A malformed directory costs only its decoded tags: the byte-order
        // mark alone decides the answer.
    }
    return true;
}

}  // namespace pixelvane
