#include "metadata/jpeg_source.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

#include "metadata/format_error.h"
#include "metadata/write_all.h"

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
// libjpeg's message number. jfif_colours tells whether libjpeg decodes the
// picture as grey or YCbCr. libjpeg reports errors by a callback that must
// not return, so the callback jumps back here; nothing with a destructor
// lives between the setjmp and the jump.
int header_error_of(std::FILE* stream, bool& jfif_colours) {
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
    jfif_colours = cinfo.jpeg_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_YCbCr;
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
    // One large read instead of many small ones while libjpeg walks past the
    // metadata segments to the frame header.
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    bool jfif_colours = true;
    const int code = header_error_of(stream, jfif_colours);
    std::fclose(stream);
    if (code != 0) {
        ::close(fd);
        char text[32];
        std::snprintf(text, sizeof text, "JPEG error #%d", code);
        fail_format(text);
    }
    fd_ = fd;
    size_ = std::int64_t(st.st_size);
    jfif_colours_ = jfif_colours;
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

namespace {

// A pipe kept for the thread's copies. The kernel moves file pages into it
// and out to the target without a copy through this process; a large pipe
// keeps the number of calls low when the source offset is inside a page.
class SplicePipe {
public:
    ~SplicePipe() { close_both(); }
    bool open() {
        if (fds_[0] >= 0) return true;
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            fds_[0] = fds_[1] = -1;
            return false;
        }
        ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);  // a smaller pipe works too
        return true;
    }
    // After a failure the pipe may still hold bytes of this file: it is
    // dropped, so they can never reach another file.
    void discard() { close_both(); }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }

private:
    void close_both() {
        for (int& fd : fds_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    int fds_[2] = {-1, -1};
};

}  // namespace

void JpegImage::save_range(std::int64_t begin, std::int64_t to, int target_fd) const {
    thread_local SplicePipe pipe;
    const std::int64_t end = std::min(to, size_);
    if (begin >= end) return;
    std::int64_t in_off = begin;
    // Bring the target to a page boundary first: writes that cover whole
    // pages of the target are much cheaper for the file system than writes
    // that start inside one.
    constexpr std::int64_t page = 4096;
    const off_t at = ::lseek(target_fd, 0, SEEK_CUR);
    if (at > 0 && at % page != 0) {
        const std::string head = read_at(in_off, std::size_t(std::min(page - at % page, end - in_off)));
        write_or_fail(target_fd, head);
        in_off += std::int64_t(head.size());
    }
    if (pipe.open()) {
        while (in_off < end) {
            loff_t from = in_off;
            const ssize_t in = ::splice(fd_, &from, pipe.write_end(), nullptr, std::size_t(end - in_off), 0);
            if (in == 0) return;  // the file shrank since it was loaded
            if (in < 0) {
                const int err = errno;
                if (err == EINTR) continue;
                pipe.discard();
                if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) break;  // copied below instead
                fail_format(std::string("read error: ") + std::strerror(err));
            }
            for (ssize_t left = in; left > 0;) {
                const ssize_t out = ::splice(pipe.read_end(), nullptr, target_fd, nullptr, std::size_t(left), 0);
                if (out < 0 && errno == EINTR) continue;
                if (out <= 0) {
                    const int err = out < 0 ? errno : EIO;
                    pipe.discard();
                    if (left == in && (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)) break;
                    fail_format(std::string("write error: ") + std::strerror(err));
                }
                left -= out;
            }
            if (pipe.read_end() < 0) break;  // the target refused a splice: copy the rest below
            in_off += in;
        }
    }
    // Where the files cannot be spliced, one buffer per thread serves.
    constexpr std::size_t chunk_size = std::size_t(1) << 20;
    thread_local const std::unique_ptr<char[]> buffer(new char[chunk_size]);
    while (in_off < end) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(end - in_off, std::int64_t(chunk_size)));
        const ssize_t r = ::pread(fd_, buffer.get(), want, off_t(in_off));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) fail_format(std::string("read error: ") + std::strerror(errno));
        if (r == 0) return;
        write_or_fail(target_fd, buffer.get(), std::size_t(r));
        in_off += r;
    }
}

}  // namespace pixelvane
