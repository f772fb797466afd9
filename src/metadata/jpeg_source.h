#pragma once

#include <cstdint>
#include <string>

namespace pixelvane {

// A JPEG file held for copying: loading checks its header with libjpeg and
// keeps the file open; saving gives back exactly the file's bytes. The image
// data is never decoded and never held in memory as a whole.
class JpegImage {
public:
    JpegImage() = default;
    ~JpegImage();
    JpegImage(const JpegImage&) = delete;
    JpegImage& operator=(const JpegImage&) = delete;

    // Throws format_error: the file's open error, or "JPEG error #N" with
    // libjpeg's message number when its header cannot be read.
    void load_from_file(const std::string& path);

    std::int64_t size() const { return size_; }
    // Up to n bytes from the 0-based offset; fewer at the end of the file.
    std::string read_at(std::int64_t offset, std::size_t n) const;
    // Appends the bytes from offset to the end to the open file descriptor.
    void save_from(std::int64_t offset, int target_fd) const { save_range(offset, size_, target_fd); }
    // Appends the bytes from begin up to `to`; fewer when the file shrank.
    void save_range(std::int64_t begin, std::int64_t to, int target_fd) const;
    // The open file, for reading its bytes in place.
    int descriptor() const { return fd_; }
    // True when libjpeg reads the picture as grey or YCbCr, the colours a
    // JFIF header declares; a JFIF header in front of an RGB, CMYK or YCCK
    // picture would make decoders read it differently, or wrongly.
    bool jfif_colours() const { return jfif_colours_; }

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
    bool jfif_colours_ = true;
};

}  // namespace pixelvane
