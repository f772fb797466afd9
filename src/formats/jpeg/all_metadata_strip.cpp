#include "formats/jpeg/all_metadata_strip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/end_ind.h"
#include "base/format_error.h"
#include "base/io_error.h"
#include "base/posix_io.h"
#include "formats/common/exif_orientation.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/jpeg/markers.h"

namespace pixelvane {

namespace {

using namespace jpeg_marker;

std::uint8_t u8(std::string_view v, std::size_t i) { return std::uint8_t(v[i]); }

[[noreturn]] void fail_structure(const std::string& what, std::int64_t offset) {
    fail_format("JPEG structure error: " + what + " at offset " + std::to_string(offset));
}

bool stands_alone(std::uint8_t marker) { return marker == tem || (marker >= rst0 && marker <= rst7); }

bool starts_with(std::string_view payload, std::string_view prefix) {
    return payload.substr(0, prefix.size()) == prefix;
}

}  // namespace

// --- The walk ----------------------------------------------------------------

std::int64_t walk_header(ByteSource& src, const std::function<void(const HeaderSegment&)>& visit) {
    const std::string_view head = src.bytes_at(0, 2);
    if (head.size() < 2 || u8(head, 0) != fill || u8(head, 1) != soi) fail_structure("no start-of-image marker", 0);
    std::int64_t pos = 2;
    for (;;) {
        HeaderSegment s;
        s.start = pos;
        std::string_view v = src.bytes_at(pos, 2);
        if (v.empty()) fail_structure("the file ends before the image data", pos);
        if (u8(v, 0) != fill) fail_structure("stray bytes where a marker must be", pos);
        // Fill bytes: any number of FF before the marker code.
        for (;;) {
            if (v.size() < 2) fail_structure("the file ends before the image data", pos);
            const std::size_t code = v.find_first_not_of('\xFF', 1);
            if (code != std::string_view::npos) {
                pos += std::int64_t(code) - 1;
                break;
            }
            pos += std::int64_t(v.size()) - 1;
            v = src.bytes_at(pos, 2);
        }
        v = src.bytes_at(pos, 4);
        if (v.size() < 2) fail_structure("the file ends before the image data", pos);
        s.marker_at = pos;
        s.marker = u8(v, 1);
        if (s.marker == sos) return pos;
        if (s.marker == eoi) fail_structure("end of image before any image data", pos);
        if (s.marker == soi || s.marker == 0x00) fail_structure("stray bytes where a marker must be", pos);
        if (stands_alone(s.marker)) {
            s.bytes = v.substr(0, 2);
            visit(s);
            pos += 2;
            continue;
        }
        if (v.size() < 4) fail_structure("a segment runs past the end of the file", pos);
        const std::size_t length = std::size_t(u8(v, 2)) << 8 | u8(v, 3);
        if (length < 2) fail_structure("a segment length below 2", pos);
        if (pos + 2 + std::int64_t(length) > src.size()) fail_structure("a segment runs past the end of the file", pos);
        v = src.bytes_at(pos, 2 + length);
        if (v.size() < 2 + length) fail_structure("a segment runs past the end of the file", pos);
        s.bytes = v.substr(0, 2 + length);
        visit(s);
        pos += 2 + std::int64_t(length);
    }
}

ImageEnd find_image_end(ByteSource& src, std::int64_t sos) {
    const ImageEnd open_ended{src.size(), false};
    std::int64_t pos = sos;
    for (;;) {
        const std::string_view v = src.bytes_at(pos, 4);
        if (v.empty()) return open_ended;
        const char* const end = v.data() + v.size();
        auto next_ff = [end](const char* from) {
            return static_cast<const char*>(std::memchr(from, 0xFF, std::size_t(end - from)));
        };
        // Stuffed FFs and restart markers, nearly every hit in entropy-coded
        // data, are passed over within the bytes at hand.
        const char* hit = next_ff(v.data());
        while (hit && end - hit >= 4 && (hit[1] == 0 || stands_alone(std::uint8_t(hit[1])))) hit = next_ff(hit + 2);
        if (!hit) {
            pos += std::int64_t(v.size());
            continue;
        }
        const std::size_t i = std::size_t(hit - v.data());
        if (i > 0 && v.size() - i < 4) {
            pos += std::int64_t(i);  // the next view holds the marker's bytes in one piece
            continue;
        }
        pos += std::int64_t(i);
        const std::string_view m = v.substr(i);
        if (m.size() < 2) return open_ended;
        const std::uint8_t code = u8(m, 1);
        if (code == 0x00 || stands_alone(code) || code == soi) {
            pos += 2;  // stuffed FF, restart marker, or a marker without parameters
        } else if (code == fill) {
            pos += 1;
        } else if (code == eoi) {
            return {pos + 2, true};
        } else {
            // SOS, or a table or other segment between scans: skipped by its
            // length, so that nothing inside it is taken for a marker.
            if (m.size() < 4) return open_ended;
            const std::int64_t length = std::int64_t(u8(m, 2)) << 8 | u8(m, 3);
            if (length < 2) {
                pos += 2;
                continue;
            }
            if (pos + 2 + length > src.size()) return open_ended;
            pos += 2 + length;
        }
    }
}

// --- Sorting -------------------------------------------------------------------

const char* kind_name(MetadataKind kind) {
    // clang-format off
    static constexpr const char* names[] = {
        "Exif",
        "Exif behind the ICC profile",
        "Exif behind the IPTC block",
        "Exif behind the Photoshop block",
        "XMP",
        "IPTC",
        "Photoshop block",
        "comment",
        "JFIF thumbnail",
        "JFXX thumbnail",
        "FlashPix",
        "multi-picture data",
        "application data",
        "data after the image",
    };
    // clang-format on
    static_assert(std::size(names) == metadata_kind_count);
    return names[unsigned(kind)];
}

namespace {

// A JFIF APP0 payload: "JFIF" 00, version (2), density unit (1), X and Y
// density (2 each), thumbnail width and height (1 each), then the thumbnail's
// RGB bytes.
constexpr std::size_t jfif_fixed_size = 14;

// Photoshop image resources in an APP13 "Photoshop 3.0" 00 block: "8BIM",
// resource id (2), a Pascal name padded to an even size, data size (4), the
// data padded to an even size. Resource 0x0404 holds the IPTC record.
KindSet photoshop_kinds(std::string_view payload) {
    constexpr std::string_view signature("Photoshop 3.0\0", 14);
    if (!starts_with(payload, signature)) return kind_bit(MetadataKind::application_data);
    KindSet kinds = 0;
    std::size_t pos = signature.size();
    while (pos + 12 <= payload.size() && payload.substr(pos, 4) == "8BIM") {
        const unsigned id = unsigned(u8(payload, pos + 4)) << 8 | u8(payload, pos + 5);
        const std::size_t name_size = (std::size_t(u8(payload, pos + 6)) + 2) & ~std::size_t(1);
        const std::size_t size_at = pos + 6 + name_size;
        if (size_at + 4 > payload.size()) break;
        const std::size_t data_size = std::size_t(u8(payload, size_at)) << 24 |
                                      std::size_t(u8(payload, size_at + 1)) << 16 |
                                      std::size_t(u8(payload, size_at + 2)) << 8 | u8(payload, size_at + 3);
        kinds |= kind_bit(id == 0x0404 ? MetadataKind::iptc : MetadataKind::photoshop_block);
        if (data_size > payload.size()) break;
        pos = size_at + 4 + ((data_size + 1) & ~std::size_t(1));
    }
    // What could not be walked as resources, unless it is zero padding.
    if (pos < payload.size() && payload.find_first_not_of('\0', pos) != std::string_view::npos)
        kinds |= kind_bit(MetadataKind::photoshop_block);
    return kinds ? kinds : kind_bit(MetadataKind::photoshop_block);
}

struct ExifOrientation {
    int value = 0;
    bool only = false;  // the directory holds nothing else, as written by orientation_exif
};

// Exif payload: "Exif" 00 00, then a TIFF structure.
ExifOrientation read_orientation(std::string_view payload) {
    const std::string_view tiff = payload.substr(std::min<std::size_t>(6, payload.size()));
    return {tiff_orientation(tiff), is_orientation_only(tiff)};
}

}  // namespace

SegmentVerdict SegmentSorter::sort(const HeaderSegment& segment) {
    SegmentVerdict v;
    const std::string_view p = segment.payload();
    const auto drop = [&v](MetadataKind kind) {
        v.kinds = kind_bit(kind);
        return v;
    };
    switch (segment.marker) {
        case app0:
            if (starts_with(p, std::string_view("JFIF\0", 5))) {
                v.keep = v.jfif = true;
                if (p.size() > jfif_fixed_size) v.kinds = kind_bit(MetadataKind::jfif_thumbnail);
                return v;
            }
            return drop(starts_with(p, std::string_view("JFXX\0", 5)) ? MetadataKind::jfxx_thumbnail
                                                                      : MetadataKind::application_data);
        case app1:
            if (starts_with(p, std::string_view("Exif\0", 5))) {
                const ExifOrientation o = read_orientation(p);
                v.orientation = o.value;
                v.orientation_only = o.only;
                if (o.only) return v;
                return drop(after_icc_                                       ? MetadataKind::exif_behind_icc
                            : (app13_before_ & kind_bit(MetadataKind::iptc)) ? MetadataKind::exif_behind_iptc
                            : app13_before_                                  ? MetadataKind::exif_behind_photoshop
                                                                             : MetadataKind::exif);
            }
            if (starts_with(p, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)) ||
                starts_with(p, std::string_view("http://ns.adobe.com/xmp/extension/\0", 35)))
                return drop(MetadataKind::xmp);
            return drop(MetadataKind::application_data);
        case app2:
            if (starts_with(p, std::string_view("ICC_PROFILE\0", 12))) {
                after_icc_ = true;
                v.keep = true;
                return v;
            }
            if (starts_with(p, "FPXR")) return drop(MetadataKind::flashpix);
            if (starts_with(p, std::string_view("MPF\0", 4))) return drop(MetadataKind::multi_picture);
            return drop(MetadataKind::application_data);
        case app13:
            v.kinds = photoshop_kinds(p);
            if (!(v.kinds & kind_bit(MetadataKind::application_data))) app13_before_ |= v.kinds;
            return v;
        case app14:
            if (starts_with(p, "Adobe")) {
                v.keep = true;
                return v;
            }
            return drop(MetadataKind::application_data);
        case com:
            return drop(MetadataKind::comment);
        default:
            // Any other APPn is application data; everything else (tables, frame
            // headers, restart intervals, DNL, and the markers libjpeg itself
            // refuses) belongs to the picture and is kept.
            if (segment.marker > app0 && segment.marker <= app15) return drop(MetadataKind::application_data);
            v.keep = true;
            return v;
    }
}

std::string orientation_exif(int orientation) {
    const std::string payload = std::string("Exif\0\0", 6) + orientation_tiff(orientation);
    return std::string{char(0xFF), char(app1), 0, char(payload.size() + 2)} + payload;
}

// --- Plan, writer, check -----------------------------------------------------

namespace {

// The JFIF APP0 as the copy holds it: the fixed fields, no thumbnail.
std::string jfif_without_thumbnail(const HeaderSegment& s) {
    const std::string_view p = s.payload();
    if (p.size() < jfif_fixed_size) return std::string(s.bytes);
    std::string out{char(0xFF), char(app0), 0, char(jfif_fixed_size + 2)};
    out += p.substr(0, jfif_fixed_size - 2);
    out += std::string(2, '\0');
    return out;
}

std::int64_t written_size(const HeaderSegment& s, const SegmentVerdict& v) {
    if (!v.keep) return 0;
    return v.jfif ? std::int64_t(jfif_without_thumbnail(s).size()) : std::int64_t(s.bytes.size());
}

constexpr std::int64_t orientation_exif_size = 36;

}  // namespace

FullStripPlan plan_full_strip(ByteSource& src) {
    FullStripPlan plan;
    SegmentSorter sorter;
    plan.header_size = 2;
    plan.image_start = walk_header(src, [&](const HeaderSegment& s) {
        const SegmentVerdict v = sorter.sort(s);
        plan.removed |= v.kinds;
        plan.header_size += written_size(s, v);
        plan.has_jfif = plan.has_jfif || v.jfif;
        if (plan.orientation == 0) plan.orientation = v.orientation;
    });
    if (!carries_orientation(plan.orientation)) plan.orientation = 0;
    if (plan.orientation) plan.header_size += orientation_exif_size;
    plan.image_end = find_image_end(src, plan.image_start);
    if (plan.image_end.end < src.size()) plan.removed |= kind_bit(MetadataKind::data_after_image);
    return plan;
}

void write_full_strip(ByteSource& src, const FullStripPlan& plan, ByteSink& out) {
    out.write("\xFF\xD8");
    const std::string exif = plan.orientation ? orientation_exif(plan.orientation) : std::string();
    bool exif_due = !exif.empty();
    if (exif_due && !plan.has_jfif) {
        out.write(exif);
        exif_due = false;
    }
    SegmentSorter sorter;
    const std::int64_t sos = walk_header(src, [&](const HeaderSegment& s) {
        const SegmentVerdict v = sorter.sort(s);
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
    SegmentSorter sorter;
    const std::int64_t sos = walk_header(written, [&](const HeaderSegment& s) {
        const SegmentVerdict v = sorter.sort(s);
        if (v.kinds != 0) fail_format("the stripped copy still holds metadata");
    });
    if (sos != plan.header_size || written.size() != plan.output_size())
        fail_format("the stripped copy does not have the expected size");
    if (plan.image_end.eoi) {
        const std::string_view tail = written.bytes_at(written.size() - 2, 2);
        if (tail.size() != 2 || u8(tail, 0) != fill || u8(tail, 1) != eoi)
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
        if (pending_.size() >= (std::size_t(1) << 16)) flush();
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

std::int64_t full_strip_size(const std::string& source) {
    JpegImage image;
    image.load_from_file(source);
    FileBytes src(image.descriptor(), image.size(), image.head());
    const FullStripPlan plan = plan_full_strip(src);
    return plan.nothing_to_drop() ? -1 : plan.output_size();
}

std::string write_full_strip_bytes(std::string_view source, const FullStripPlan& plan) {
    MemoryBytes src(source);
    StringSink sink(src);
    write_full_strip(src, plan, sink);
    MemoryBytes written(sink.out);
    verify_full_strip(written, plan);
    return std::move(sink.out);
}

std::optional<CopySizes> save_full_strip_copy(const std::string& source, const std::string& target, bool exclusive) {
    JpegImage image;
    image.load_from_file(source);
    FileBytes src(image.descriptor(), image.size(), image.head());
    const FullStripPlan plan = plan_full_strip(src);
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
    return CopySizes{image.size(), std::int64_t(st.st_size), *image.attributes()};
}

}  // namespace pixelvane
