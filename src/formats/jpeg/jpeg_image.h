#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"

namespace pixelvane {

// Reads the JPEG header of src through libjpeg, as JpegImage's loading
// does, and answers whether libjpeg reads the picture as grey or YCbCr (see
// JpegImage::jfif_colours). Throws format_error ("JPEG error #N", with
// libjpeg's message number) when libjpeg cannot read it, a failed read
// included.
bool check_jpeg_header(ByteSource& src);

// A JPEG file held for copying: loading checks its header with libjpeg and
// keeps the file open; saving gives back exactly the file's bytes. The image
// data is never decoded and never held in memory as a whole.
class JpegImage {
public:
    JpegImage() = default;
    ~JpegImage();
    JpegImage(const JpegImage&) = delete;
    JpegImage& operator=(const JpegImage&) = delete;

    // Opens the file and reads its first bytes (up to 128 KiB) into head().
    // Throws io_error ("Cannot open file ...") when the file cannot be opened
    // or is not a regular file; format_error ("JPEG error #N", with libjpeg's
    // message number) when libjpeg cannot read its header, a failed read
    // included.
    void load_from_file(const std::string& path);
    // The same for a file already open: takes over fd (closed with this
    // object, or at once when the check fails), a regular file of `size`
    // bytes whose first bytes are `head`, as read by the caller. What head
    // holds is never read from the file again. Throws format_error ("JPEG
    // error #N") as load_from_file does.
    void load_from_descriptor(int fd, std::int64_t size, std::string head = {});

    std::int64_t size() const { return size_; }
    // Up to n bytes from the 0-based offset; fewer at the end of the file.
    // Throws io_error ("read error: ...") when a read fails.
    std::string read_at(std::int64_t offset, std::size_t n) const;
    // The copies below throw io_error ("read error: ...", "write error:
    // ...") when a read of the file or a write to the target fails.

    // Appends the bytes from offset to the end to the open file descriptor.
    void save_from(std::int64_t offset, int target_fd, const CopyProgress& progress = {}) const;
    // Writes lead, then the bytes from offset to the end, to an open file
    // descriptor at its start, and answers the number of bytes written.
    std::int64_t write_copy(int target_fd, std::string_view lead, std::int64_t offset,
                            const CopyProgress& progress = {}) const;
    // Appends the bytes from begin up to `to`; fewer when the file shrank.
    void save_range(std::int64_t begin, std::int64_t to, int target_fd, const CopyProgress& progress = {}) const;
    // The open file, for reading its bytes in place, and the bytes already
    // read from its start.
    int descriptor() const { return fd_; }
    const std::string& head() const { return head_; }
    // The file's attributes as load_from_file found them on opening it;
    // null after load_from_descriptor.
    const struct stat* attributes() const { return attributes_ ? &*attributes_ : nullptr; }
    // True when libjpeg reads the picture as grey or YCbCr, the colours a
    // JFIF header declares; a JFIF header in front of an RGB, CMYK or YCCK
    // picture would make decoders read it differently, or wrongly.
    bool jfif_colours() const { return jfif_colours_; }

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::string head_;
    std::optional<struct stat> attributes_;

    void check_header(int fd);
    // Copies from offset to the end; progress counts from origin.
    std::int64_t copy_rest(std::int64_t offset, std::int64_t end, int target_fd, const CopyProgress& progress,
                           std::int64_t origin) const;
    bool jfif_colours_ = true;
};

}  // namespace pixelvane
