#include "metadata/jpeg_source.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

#include "metadata/format_error.h"

namespace pixelvane {

namespace {

struct header_error_manager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<header_error_manager*>(cinfo->err);
    std::longjmp(mgr->jump, 1);
}

// Warnings about damaged data are not this check's business.
void on_jpeg_message(j_common_ptr) {}

// Reads the JPEG header through libjpeg; 0 when it can be read, else
// libjpeg's message number. libjpeg reports errors by a callback that must
// not return, so the callback jumps back here; nothing with a destructor
// lives between the setjmp and the jump.
int header_error_of(std::FILE* stream) {
    jpeg_decompress_struct cinfo;
    header_error_manager mgr;
    cinfo.err = jpeg_std_error(&mgr.base);
    mgr.base.error_exit = on_jpeg_error;
    mgr.base.output_message = on_jpeg_message;
    if (setjmp(mgr.jump)) {
        const int code = mgr.base.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return code == 0 ? -1 : code;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, stream);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

std::string open_error_text(const std::string& path, int err) {
    return "Cannot open file \"" + path + "\". " + std::strerror(err);
}

}  // namespace

JpegImage::~JpegImage() {
    if (fd_ >= 0) ::close(fd_);
}

void JpegImage::load_from_file(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fail_format(open_error_text(path, errno));
    struct stat st {};
    const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err != 0) {
        ::close(fd);
        fail_format(open_error_text(path, err));
    }
    // libjpeg reads through its own stdio stream on a duplicate descriptor,
    // so this object's descriptor keeps its own position and stays open.
    const int dup_fd = ::dup(fd);
    std::FILE* stream = dup_fd >= 0 ? ::fdopen(dup_fd, "rb") : nullptr;
    if (!stream) {
        const int err = errno;
        if (dup_fd >= 0) ::close(dup_fd);
        ::close(fd);
        fail_format(open_error_text(path, err));
    }
    const int code = header_error_of(stream);
    std::fclose(stream);
    if (code != 0) {
        ::close(fd);
        char text[32];
        std::snprintf(text, sizeof text, "JPEG error #%d", code);
        fail_format(text);
    }
    fd_ = fd;
    size_ = std::int64_t(st.st_size);
}

std::string JpegImage::read_at(std::int64_t offset, std::size_t n) const {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, out.data() + got, n - got, off_t(offset + std::int64_t(got)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) fail_format(std::string("read error: ") + std::strerror(errno));
        if (r == 0) break;
        got += std::size_t(r);
    }
    out.resize(got);
    return out;
}

void JpegImage::save_from(std::int64_t offset, int target_fd) const {
    // The kernel copies between the files where it can; a plain read and
    // write loop serves where it cannot (other file systems, old kernels).
    loff_t in_off = offset;
    while (in_off < size_) {
        const ssize_t n = ::copy_file_range(fd_, &in_off, target_fd, nullptr, std::size_t(size_ - in_off), 0);
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) break;
        fail_format(std::string("write error: ") + std::strerror(errno));
    }
    constexpr std::int64_t chunk_size = std::int64_t(1) << 20;
    while (in_off < size_) {
        const std::string chunk = read_at(in_off, std::size_t(std::min(size_ - in_off, chunk_size)));
        if (chunk.empty()) return;
        const char* p = chunk.data();
        std::size_t left = chunk.size();
        while (left > 0) {
            const ssize_t w = ::write(target_fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fail_format(std::string("write error: ") + std::strerror(errno));
            p += w;
            left -= std::size_t(w);
        }
        in_off += std::int64_t(chunk.size());
    }
}

}  // namespace pixelvane
