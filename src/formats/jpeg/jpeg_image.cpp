#include "formats/jpeg/jpeg_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "base/byte_source.h"
#include "base/format_error.h"
#include "base/io_error.h"
#include "base/posix_io.h"

namespace pixelvane {

namespace {

struct HeaderErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<HeaderErrorManager*>(cinfo->err);
    std::longjmp(mgr->jump, 1);
}

// Warnings about damaged data are not this check's business.
void on_jpeg_message(j_common_ptr) {}

// libjpeg's input: first the bytes the caller holds from the start of the
// file, then the file from where they end, read with pread so that the
// descriptor's position stays untouched. At the end of the file it does what
// libjpeg's own stdio source does: an empty file is an error, and a file that
// ends early gets an end-of-image marker after a warning.
struct HeadThenFileSource {
    jpeg_source_mgr base;
    const std::string* head;
    int fd;
    std::int64_t size;         // the file's size as known; a skip within it reads nothing
    std::int64_t next_offset;  // where the next read from the file starts
    bool head_given;
    bool start_of_file;
    JOCTET buffer[1 << 16];
};

void start_source(j_decompress_ptr) {}
void end_source(j_decompress_ptr) {}

boolean fill_source(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<HeadThenFileSource*>(cinfo->src);
    if (!src->head_given) {
        src->head_given = true;
        src->next_offset = std::int64_t(src->head->size());
        if (!src->head->empty()) {
            src->base.next_input_byte = reinterpret_cast<const JOCTET*>(src->head->data());
            src->base.bytes_in_buffer = src->head->size();
            src->start_of_file = false;
            return TRUE;
        }
    }
    std::int64_t n = read_full_at(src->fd, reinterpret_cast<char*>(src->buffer), sizeof src->buffer, src->next_offset);
    if (n <= 0) {
        if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = JOCTET(0xFF);
        src->buffer[1] = JOCTET(JPEG_EOI);
        n = 2;
    } else {
        src->next_offset += n;
    }
    src->base.next_input_byte = src->buffer;
    src->base.bytes_in_buffer = std::size_t(n);
    src->start_of_file = false;
    return TRUE;
}

// A skip that ends inside the file moves the read position without reading;
// one past its end reads up to it as the stdio source does.
void skip_source(j_decompress_ptr cinfo, long num_bytes) {
    auto* src = reinterpret_cast<HeadThenFileSource*>(cinfo->src);
    if (num_bytes <= 0) return;
    auto count = std::size_t(num_bytes);
    if (count > src->base.bytes_in_buffer && src->head_given) {
        const std::int64_t beyond = std::int64_t(count - src->base.bytes_in_buffer);
        if (src->next_offset + beyond <= src->size) {
            src->next_offset += beyond;
            src->base.bytes_in_buffer = 0;
            return;
        }
    }
    while (count > src->base.bytes_in_buffer) {
        count -= src->base.bytes_in_buffer;
        fill_source(cinfo);
    }
    src->base.next_input_byte += count;
    src->base.bytes_in_buffer -= count;
}

// The most the byte source input hands libjpeg in one piece.
constexpr std::size_t libjpeg_piece = std::size_t(1) << 16;

// libjpeg's input from a byte source, piece by piece, meeting the end of the
// data as HeadThenFileSource does. A failed read is met as the end of the
// data, as a failed read of the descriptor is: libjpeg reports it.
struct ByteSourceInput {
    jpeg_source_mgr base;
    ByteSource* src;
    std::int64_t next_offset;
    bool start_of_file;
    JOCTET end_marker[2];
};

// The bytes at offset, or none when a read fails.
std::string_view piece_at(ByteSource& src, std::int64_t offset) {
    try {
        return src.bytes_at(offset, libjpeg_piece);
    } catch (const io_error&) {
        // A failed read ends the data; libjpeg reports what it then lacks.
        return {};
    }
}

boolean fill_from_source(j_decompress_ptr cinfo) {
    auto* in = reinterpret_cast<ByteSourceInput*>(cinfo->src);
    const std::string_view piece = piece_at(*in->src, in->next_offset);
    if (piece.empty()) {
        if (in->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        in->end_marker[0] = JOCTET(0xFF);
        in->end_marker[1] = JOCTET(JPEG_EOI);
        in->base.next_input_byte = in->end_marker;
        in->base.bytes_in_buffer = sizeof in->end_marker;
    } else {
        in->next_offset += std::int64_t(piece.size());
        in->base.next_input_byte = reinterpret_cast<const JOCTET*>(piece.data());
        in->base.bytes_in_buffer = piece.size();
    }
    in->start_of_file = false;
    return TRUE;
}

void skip_in_source(j_decompress_ptr cinfo, long num_bytes) {
    auto* in = reinterpret_cast<ByteSourceInput*>(cinfo->src);
    if (num_bytes <= 0) return;
    auto count = std::size_t(num_bytes);
    if (count > in->base.bytes_in_buffer) {
        const std::int64_t beyond = std::int64_t(count - in->base.bytes_in_buffer);
        if (in->next_offset + beyond <= in->src->size()) {
            in->next_offset += beyond;
            in->base.bytes_in_buffer = 0;
            return;
        }
    }
    while (count > in->base.bytes_in_buffer) {
        count -= in->base.bytes_in_buffer;
        fill_from_source(cinfo);
    }
    in->base.next_input_byte += count;
    in->base.bytes_in_buffer -= count;
}

// Sets the callbacks of a source manager whose state starts with base.
void set_callbacks(jpeg_source_mgr& base, boolean (*fill)(j_decompress_ptr), void (*skip)(j_decompress_ptr, long)) {
    base.init_source = start_source;
    base.fill_input_buffer = fill;
    base.skip_input_data = skip;
    base.resync_to_restart = jpeg_resync_to_restart;
    base.term_source = end_source;
    base.next_input_byte = nullptr;
    base.bytes_in_buffer = 0;
}

// Reads the JPEG header through libjpeg; 0 when it can be read, else
// libjpeg's message number, with its text (from libjpeg's message table,
// its values filled in) in message. jfif_colours tells whether libjpeg
// decodes the picture as grey or YCbCr. libjpeg reports errors by a callback
// that must not return, so the callback jumps back here; nothing with a
// destructor lives between the setjmp and the jump.
int header_error_of(jpeg_source_mgr& src, bool& jfif_colours, std::string& message) {
    jpeg_decompress_struct cinfo;
    HeaderErrorManager mgr;
    cinfo.err = jpeg_std_error(&mgr.base);
    mgr.base.error_exit = on_jpeg_error;
    mgr.base.output_message = on_jpeg_message;
    if (setjmp(mgr.jump)) {
        const int code = mgr.base.msg_code;
        char text[JMSG_LENGTH_MAX] = {};
        if (code != 0) (*mgr.base.format_message)(reinterpret_cast<j_common_ptr>(&cinfo), text);
        message = text;
        jpeg_destroy_decompress(&cinfo);
        return code == 0 ? -1 : code;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.src = &src;
    jpeg_read_header(&cinfo, TRUE);
    jfif_colours = cinfo.jpeg_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_YCbCr;
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

std::string header_error_text(int code, const std::string& message) {
    return "JPEG error #" + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

// How much of a file's start load_from_file reads in one call.
constexpr std::int64_t first_read = std::int64_t(1) << 17;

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
    head_.clear();
    const int fd = open_for_reading(path);
    if (fd < 0) {
        const int open_err = errno;
        throw io_error(open_err, open_error_text(path, open_err));
    }
    struct stat st {};
    const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err != 0) {
        ::close(fd);
        throw io_error(err, open_error_text(path, err));
    }
    // The first bytes are read once: the header check and the callers that
    // scan the header (head()) take them from here.
    std::string head(std::size_t(std::min<std::int64_t>(st.st_size, first_read)), '\0');
    // A failed read: the header check meets the failure again and reports it.
    head.resize(std::size_t(std::max<std::int64_t>(read_full_at(fd, head.data(), head.size(), 0), 0)));
    load_from_descriptor(fd, std::int64_t(st.st_size), std::move(head));
    attributes_ = st;
}

void JpegImage::load_from_descriptor(int fd, std::int64_t size, std::string head) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
    size_ = size;
    head_ = std::move(head);
    attributes_.reset();
    // The source's state is large (its read buffer), so it lives on the heap,
    // and the buffer is left as it comes: it is only read where filled.
    const auto src = std::make_unique_for_overwrite<HeadThenFileSource>();
    src->head = &head_;
    src->fd = fd;
    src->size = size;
    src->next_offset = 0;
    src->head_given = false;
    src->start_of_file = true;
    bool jfif_colours = true;
    std::string message;
    set_callbacks(src->base, fill_source, skip_source);
    const int code = header_error_of(src->base, jfif_colours, message);
    if (code != 0) {
        ::close(fd_);
        fd_ = -1;
        size_ = 0;
        head_.clear();
        fail_format(header_error_text(code, message));
    }
    jfif_colours_ = jfif_colours;
}

bool check_jpeg_header(ByteSource& src) {
    ByteSourceInput in{};
    in.src = &src;
    in.start_of_file = true;
    set_callbacks(in.base, fill_from_source, skip_in_source);
    bool jfif_colours = true;
    std::string message;
    const int code = header_error_of(in.base, jfif_colours, message);
    if (code != 0) fail_format(header_error_text(code, message));
    return jfif_colours;
}

std::string JpegImage::read_at(std::int64_t offset, std::size_t n) const {
    // What head holds comes from there.
    const auto held = std::int64_t(head_.size());
    std::string out;
    if (offset >= 0 && offset < held) out = head_.substr(std::size_t(offset), n);
    std::size_t got = out.size();
    if (got == n) return out;
    out.resize(n);
    const std::int64_t more = read_full_at(fd_, out.data() + got, n - got, offset + std::int64_t(got));
    if (more < 0) fail_io(errno, "read error");
    out.resize(got + std::size_t(more));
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

namespace {

// Writes that cover whole pages of the target are much cheaper for the file
// system than writes that start inside one.
constexpr std::int64_t page_size = 4096;

}  // namespace

void JpegImage::save_from(std::int64_t offset, int target_fd, const CopyProgress& progress) const {
    save_range(offset, size_, target_fd, progress);
}

void JpegImage::save_range(std::int64_t begin, std::int64_t to, int target_fd, const CopyProgress& progress) const {
    const std::int64_t end = std::min(to, size_);
    if (begin >= end) return;
    std::int64_t in_off = begin;
    // Bring the target to a page boundary first.
    const off_t at = ::lseek(target_fd, 0, SEEK_CUR);
    if (at > 0 && at % page_size != 0) {
        const std::string head = read_at(in_off, std::size_t(std::min(page_size - at % page_size, end - in_off)));
        write_or_fail(target_fd, head);
        in_off += std::int64_t(head.size());
    }
    copy_rest(in_off, end, target_fd, progress, begin);
}

std::int64_t JpegImage::write_copy(int target_fd, std::string_view lead, std::int64_t offset,
                                   const CopyProgress& progress) const {
    const std::int64_t rest = size_ - offset;
    if (rest <= 0) {
        write_or_fail(target_fd, lead.data(), lead.size());
        return std::int64_t(lead.size());
    }
    // The rest goes out with the lead as far as head holds it; else up to a
    // page boundary of the target (and as many whole pages more as head
    // holds), and the kernel copies what follows.
    const std::int64_t held = std::int64_t(head_.size()) - offset;
    std::int64_t take = rest;
    if (held < rest) {
        take = (page_size - std::int64_t(lead.size()) % page_size) % page_size;
        if (held > take) take += (held - take) / page_size * page_size;
        take = std::min(take, rest);
    }
    std::string read;
    std::string_view part;
    if (offset >= 0 && take <= held) {
        part = std::string_view(head_).substr(std::size_t(offset), std::size_t(take));
    } else {
        read = read_at(offset, std::size_t(take));
        part = read;
    }
    write_or_fail(target_fd, lead, part);
    std::int64_t written = std::int64_t(lead.size() + part.size());
    // A file that shrank since it was loaded ends where it now ends.
    if (std::int64_t(part.size()) == take) {
        written += copy_rest(offset + take, size_, target_fd, progress, offset);
    } else if (progress) {
        progress(std::int64_t(part.size()), std::int64_t(part.size()));
    }
    return written;
}

std::int64_t JpegImage::copy_rest(std::int64_t offset, std::int64_t end, int target_fd, const CopyProgress& progress,
                                  std::int64_t origin) const {
    thread_local SplicePipe pipe;
    std::int64_t in_off = offset;
    const std::int64_t total = std::max<std::int64_t>(end - origin, 0);
    // Tells progress how far the copy has come and answers the bytes copied
    // by this call.
    auto report = [&] {
        if (progress) progress(std::min(in_off - origin, total), total);
        return in_off - offset;
    };
    if (in_off < end && pipe.open()) {
        while (in_off < end) {
            loff_t from = in_off;
            const ssize_t in = ::splice(fd_, &from, pipe.write_end(), nullptr, std::size_t(end - in_off), 0);
            if (in == 0) return report();  // the file shrank since it was loaded
            if (in < 0) {
                const int err = errno;
                if (err == EINTR) continue;
                pipe.discard();
                if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) break;  // copied below instead
                fail_io(err, "read error");
            }
            for (ssize_t left = in; left > 0;) {
                const ssize_t out = ::splice(pipe.read_end(), nullptr, target_fd, nullptr, std::size_t(left), 0);
                if (out < 0 && errno == EINTR) continue;
                if (out <= 0) {
                    const int err = out < 0 ? errno : EIO;
                    pipe.discard();
                    if (left == in && (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)) break;
                    fail_io(err, "write error");
                }
                left -= out;
            }
            if (pipe.read_end() < 0) break;  // the target refused a splice: copy the rest below
            in_off += in;
            if (in_off < end) report();  // one pipe's worth (1 MiB where it could grow) per call
        }
    }
    if (in_off >= end) return report();
    // Where the files cannot be spliced, one buffer per thread serves.
    constexpr std::size_t chunk_size = std::size_t(1) << 20;
    thread_local const std::unique_ptr<char[]> buffer(new char[chunk_size]);
    while (in_off < end) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(end - in_off, std::int64_t(chunk_size)));
        const std::int64_t r = read_full_at(fd_, buffer.get(), want, in_off);
        if (r < 0) fail_io(errno, "read error");
        if (r == 0) break;
        write_or_fail(target_fd, buffer.get(), std::size_t(r));
        in_off += r;
        if (in_off < end) report();
    }
    return report();
}

}  // namespace pixelvane
