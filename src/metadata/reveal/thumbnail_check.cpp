#include "metadata/reveal/thumbnail_check.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_source.h"
#include "base/format_error.h"
#include "base/io_error.h"
#include "base/posix_io.h"

namespace pixelvane {

namespace {

constexpr std::uint16_t jpeg_interchange_format = 0x0201;
constexpr std::uint16_t jpeg_interchange_format_length = 0x0202;
// The grid whose blocks' mean greys are compared.
constexpr int grid = 8;
// The width, in pixels, at least which the picture is decoded at: enough for
// the grid, small enough that libjpeg decodes most pictures at an eighth of
// their size. The thumbnail is decoded whole, so that the black bars around
// it keep their sharp edges.
constexpr int compared_width = 48;
constexpr int full_size = std::numeric_limits<int>::max();
// The mean difference of the blocks (0 to 255) above which the two show
// different pictures; recompression and scaling stay well below it.
constexpr double block_difference_limit = 24.0;
// Aspect ratios that differ by less than this (as a ratio's logarithm) are
// the same frame: thumbnails are rounded to whole pixels.
constexpr double aspect_tolerance = 0.04;
// The brightest mean grey of a bar a camera puts around a picture.
constexpr double black_bar_limit = 24.0;

struct TiffReader {
    std::string_view bytes;
    bool big_endian = false;

    std::uint32_t read(std::size_t at, std::size_t n) const {
        ByteReader r(bytes.substr(std::min(at, bytes.size())), "Exif thumbnail");
        if (n == 2) return big_endian ? r.be16() : r.le16();
        return big_endian ? r.be32() : r.le32();
    }
};

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels{};

    double mean(int x0, int y0, int x1, int y1) const {
        if (x1 <= x0 || y1 <= y0) return 0;
        std::uint64_t sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) sum += pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        return double(sum) / (double(x1 - x0) * double(y1 - y0));
    }
};

// A part of a grey image: x0, y0 inclusive, x1, y1 exclusive.
struct Area {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(mgr->jump, 1);
}

void on_message(j_common_ptr) {}

// A libjpeg source that reads a picture through a ByteSource, a piece at a
// time; what libjpeg skips (the metadata segments) is not read.
struct SourceReader {
    jpeg_source_mgr base;
    ByteSource* source;
    std::int64_t next;  // the offset after the bytes handed over
};

void init_source(j_decompress_ptr) {}

void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    auto* reader = reinterpret_cast<SourceReader*>(cinfo->src);
    std::string_view piece;
    bool failed = false;
    try {
        piece = reader->source->bytes_at(reader->next, ByteSource::max_piece);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) ERREXIT(cinfo, JERR_FILE_READ);
    if (piece.empty()) {
        if (reader->next == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // A file cut short ends in the end marker libjpeg's own sources put
        // there.
        static const JOCTET end_marker[] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        reader->base.next_input_byte = end_marker;
        reader->base.bytes_in_buffer = sizeof end_marker;
        return TRUE;
    }
    reader->base.next_input_byte = reinterpret_cast<const JOCTET*>(piece.data());
    reader->base.bytes_in_buffer = piece.size();
    reader->next += std::int64_t(piece.size());
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& base = *cinfo->src;
    if (std::size_t(count) <= base.bytes_in_buffer) {
        base.next_input_byte += count;
        base.bytes_in_buffer -= std::size_t(count);
        return;
    }
    reinterpret_cast<SourceReader*>(cinfo->src)->next += std::int64_t(std::size_t(count) - base.bytes_in_buffer);
    base.next_input_byte = nullptr;
    base.bytes_in_buffer = 0;
}

void attach_source(j_decompress_ptr cinfo, SourceReader& reader) {
    reader.base.init_source = init_source;
    reader.base.fill_input_buffer = fill_input_buffer;
    reader.base.skip_input_data = skip_input_data;
    reader.base.resync_to_restart = jpeg_resync_to_restart;
    reader.base.term_source = term_source;
    reader.base.next_input_byte = nullptr;
    reader.base.bytes_in_buffer = 0;
    cinfo->src = &reader.base;
}

// The JPEG a decode reads: bytes in memory, or a source read piece by piece.
struct JpegInput {
    std::string_view bytes{};
    ByteSource* source = nullptr;
};

// Asked with the size a picture decodes at, before any of its pixels are
// decoded: whether they are wanted.
using PixelsWanted = std::function<bool(int width, int height)>;

// The smallest libjpeg scaling (1/8, 1/4, 1/2, 1) that leaves the picture
// at least min_width wide.
unsigned scale_denominator(JDIMENSION width, int min_width) {
    for (unsigned denom = 8; denom > 1; denom /= 2)
        if (width / denom >= JDIMENSION(std::max(min_width, 1))) return denom;
    return 1;
}

// Decodes in grey, scaled down to about min_width pixels wide when it is
// larger; false when libjpeg cannot read it. When pixels_wanted answers
// false, out gets the size alone and no pixels. Only plain data lives in
// this frame, which a libjpeg error leaves by a long jump.
bool decode_grey(const JpegInput& input, int min_width, GreyImage& out, const PixelsWanted& pixels_wanted = {}) {
    jpeg_decompress_struct cinfo{};
    ErrorManager mgr{};
    SourceReader reader{};
    cinfo.err = jpeg_std_error(&mgr.base);
    mgr.base.error_exit = on_error;
    mgr.base.output_message = on_message;
    if (setjmp(mgr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    if (input.source) {
        reader.source = input.source;
        attach_source(&cinfo, reader);
    } else {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(input.bytes.data()),
                     static_cast<unsigned long>(input.bytes.size()));
    }
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_GRAYSCALE;
    cinfo.scale_num = 1;
    cinfo.scale_denom = scale_denominator(cinfo.image_width, min_width);
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_calc_output_dimensions(&cinfo);
    out.width = int(cinfo.output_width);
    out.height = int(cinfo.output_height);
    out.pixels.clear();
    if (pixels_wanted && !pixels_wanted(out.width, out.height)) {
        jpeg_destroy_decompress(&cinfo);
        return out.width > 0 && out.height > 0;
    }
    jpeg_start_decompress(&cinfo);
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + std::size_t(cinfo.output_scanline) * std::size_t(out.width);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out.width > 0 && out.height > 0;
}

double aspect(int width, int height) { return double(width) / double(height); }

// The part of the thumbnail that holds a picture of the given aspect ratio,
// when what lies around it is black bars; else the whole thumbnail.
Area picture_area(const GreyImage& thumb, double picture_aspect) {
    const Area whole{0, 0, thumb.width, thumb.height};
    const double thumb_aspect = aspect(thumb.width, thumb.height);
    if (std::abs(std::log(thumb_aspect / picture_aspect)) <= aspect_tolerance) return whole;
    Area inner = whole;
    if (picture_aspect > thumb_aspect) {
        const int h = int(std::lround(thumb.width / picture_aspect));
        inner.y0 = (thumb.height - h) / 2;
        inner.y1 = inner.y0 + h;
        if (thumb.mean(0, 0, thumb.width, inner.y0) > black_bar_limit ||
            thumb.mean(0, inner.y1, thumb.width, thumb.height) > black_bar_limit)
            return whole;
    } else {
        const int w = int(std::lround(thumb.height * picture_aspect));
        inner.x0 = (thumb.width - w) / 2;
        inner.x1 = inner.x0 + w;
        if (thumb.mean(0, 0, inner.x0, thumb.height) > black_bar_limit ||
            thumb.mean(inner.x1, 0, thumb.width, thumb.height) > black_bar_limit)
            return whole;
    }
    return inner.width() >= grid && inner.height() >= grid ? inner : whole;
}

std::array<double, grid * grid> block_means(const GreyImage& image, const Area& a) {
    std::array<double, grid * grid> means{};
    for (int gy = 0; gy < grid; ++gy)
        for (int gx = 0; gx < grid; ++gx)
            means[std::size_t(gy * grid + gx)] =
                image.mean(a.x0 + a.width() * gx / grid, a.y0 + a.height() * gy / grid,
                           a.x0 + a.width() * (gx + 1) / grid, a.y0 + a.height() * (gy + 1) / grid);
    return means;
}

// The part of the thumbnail that frames a picture of the given size (black
// bars left out), or nothing when its aspect ratio is not the picture's.
std::optional<Area> framed_area(const GreyImage& thumb, int width, int height) {
    const double picture_aspect = aspect(width, height);
    const Area area = picture_area(thumb, picture_aspect);
    if (std::abs(std::log(aspect(area.width(), area.height()) / picture_aspect)) > aspect_tolerance)
        return std::nullopt;
    return area;
}

// Whether the thumbnail shows the picture: the same frame and blocks of
// about the same grey.
bool shows_picture(const GreyImage& thumb, const GreyImage& picture) {
    const std::optional<Area> area = framed_area(thumb, picture.width, picture.height);
    if (!area) return false;
    const auto a = block_means(thumb, *area);
    const auto b = block_means(picture, {0, 0, picture.width, picture.height});
    double difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference += std::abs(a[i] - b[i]);
    return difference / double(a.size()) <= block_difference_limit;
}

GreyImage quarter_turned(const GreyImage& image, bool clockwise) {
    GreyImage out{
        .width = image.height, .height = image.width, .pixels = std::vector<std::uint8_t>(image.pixels.size())};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const int nx = clockwise ? image.height - 1 - y : y;
            const int ny = clockwise ? x : image.width - 1 - x;
            out.pixels[std::size_t(ny) * std::size_t(out.width) + std::size_t(nx)] =
                image.pixels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
        }
    return out;
}

}  // namespace

std::optional<std::string> exif_thumbnail(std::string_view tiff) {
    try {
        if (tiff.size() < 8) return std::nullopt;
        TiffReader r{tiff, tiff.substr(0, 2) == "MM"};
        if (!r.big_endian && tiff.substr(0, 2) != "II") return std::nullopt;
        const std::uint32_t ifd0 = r.read(4, 4);
        const std::uint32_t ifd0_count = r.read(ifd0, 2);
        const std::uint32_t ifd1 = r.read(std::size_t(ifd0) + 2 + 12 * std::size_t(ifd0_count), 4);
        if (ifd1 == 0 || ifd1 == ifd0) return std::nullopt;
        const std::uint32_t count = r.read(ifd1, 2);
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = std::size_t(ifd1) + 2 + 12 * std::size_t(i);
            const std::uint32_t tag = r.read(entry, 2);
            const std::uint32_t type = r.read(entry + 2, 2);
            const std::uint32_t value = type == 3 ? r.read(entry + 8, 2) : r.read(entry + 8, 4);
            if (tag == jpeg_interchange_format) offset = value;
            if (tag == jpeg_interchange_format_length) length = value;
        }
        if (offset == 0 || length < 4 || std::size_t(offset) + length > tiff.size()) return std::nullopt;
        const std::string_view picture = tiff.substr(offset, length);
        if (!picture.starts_with("\xFF\xD8")) return std::nullopt;
        return std::string(picture);
    } catch (const format_error&) {
        return std::nullopt;  // directories cut short hold no thumbnail
    }
}

ThumbnailMatch compare_thumbnail(std::string_view thumbnail, ByteSource& picture_file) {
    GreyImage thumb;
    if (!decode_grey({.bytes = thumbnail}, full_size, thumb)) return ThumbnailMatch::unknown;
    // The views of the thumbnail that frame the picture: the thumbnail, and
    // when its orientation is not the picture's, the thumbnail turned a
    // quarter either way (a picture turned after the thumbnail was made, by
    // a viewer that left the thumbnail as it was, is the same picture).
    std::array<GreyImage, 2> turned;
    std::vector<const GreyImage*> views;
    const auto frame_picture = [&](int width, int height) {
        views = {&thumb};
        if ((thumb.width > thumb.height) != (width > height)) {
            turned = {quarter_turned(thumb, true), quarter_turned(thumb, false)};
            views.insert(views.end(), {&turned[0], &turned[1]});
        }
        std::erase_if(views, [&](const GreyImage* view) { return !framed_area(*view, width, height); });
        // A picture no view frames is another picture: its pixels are not
        // decoded.
        return !views.empty();
    };
    GreyImage picture;
    if (!decode_grey({.source = &picture_file}, compared_width, picture, frame_picture)) return ThumbnailMatch::unknown;
    for (const GreyImage* view : views)
        if (shows_picture(*view, picture)) return ThumbnailMatch::same_picture;
    return ThumbnailMatch::other_picture;
}

ThumbnailMatch compare_thumbnail(std::string_view thumbnail, const std::string& picture_path) {
    try {
        const OpenFile opened = open_regular_file(picture_path);
        FileBytes picture(opened.fd.get(), opened.size());
        return compare_thumbnail(thumbnail, picture);
    } catch (const io_error&) {
        return ThumbnailMatch::unknown;
    }
}

}  // namespace pixelvane
