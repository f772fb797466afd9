/*
 * Makes JPEG bytes in memory, decodes JPEG files to raw samples and manages the files and folders
 * that tests work on. The picture makers share compress(), which runs libjpeg and leaves the
 * coding and the pixels to two callbacks; jpeg_with() then places ready-made segments, such as
 * those from segment(), ahead of such a picture. decode_pixels() turns libjpeg errors into
 * exceptions by way of a long jump. TempDir and TmpdirOverride undo in their destructors what
 * their constructors set up.
 */
#include "byte_builder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <jpeglib.h>

#include "base/ascii_text.h"
#include "tiff_builder.h"

namespace pixelvane::test {

// Keeps the low 16 bits, high byte first: 0x1234 gives 12 34. The braces build the string from two
// characters, so a zero byte is kept.
std::string be16(unsigned v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }

// The length field counts its own two bytes but not the marker, so a payload of 3 bytes is written
// with length 5. The payload can hold at most 65,533 bytes, as the field has 16 bits.
std::string segment(int marker, const std::string& payload) {
    return std::string{char(0xFF), char(marker)} + be16(unsigned(payload.size() + 2)) + payload;
}

std::string exif_app1() {
    tiff_builder t(false);
    t.add_directory();
    return exif_segment(t.bytes());
}

namespace {

// Compresses a width x height picture in memory with libjpeg: setup picks the
// coding after the defaults are set, fill writes row y of the samples. No
// JFIF header; quality 90.
std::string compress(int width, int height, int components, J_COLOR_SPACE space,
                     const std::function<void(jpeg_compress_struct&)>& setup,
                     const std::function<void(std::vector<unsigned char>&, int)>& fill) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and may replace it as it grows. Pointer and size are final only
    // after jpeg_finish_compress, and the caller has to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    setup(cinfo);
    // Comes after setup because jpeg_set_colorspace sets this flag itself for some colour spaces.
    cinfo.write_JFIF_header = FALSE;
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(std::size_t(width) * std::size_t(components));
    while (cinfo.next_scanline < cinfo.image_height) {
        fill(row, int(cinfo.next_scanline));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copies the bytes before the buffer is freed; jpeg_destroy_compress does not free it.
    std::string out(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

}  // namespace

// Red rises from left to right, green from top to bottom, and blue changes in small steps. At
// width 16 the last column has red 15 * 255 / 15 = 255. The max() avoids a division by zero for a
// picture one pixel wide or high.
std::string tiny_jpeg(int width, int height) {
    return compress(
        width, height, 3, JCS_RGB, [](jpeg_compress_struct&) {},
        [&](std::vector<unsigned char>& row, int y) {
            for (int x = 0; x < width; ++x) {
                row[std::size_t(x) * 3 + 0] = (unsigned char)(x * 255 / std::max(1, width - 1));
                row[std::size_t(x) * 3 + 1] = (unsigned char)(y * 255 / std::max(1, height - 1));
                row[std::size_t(x) * 3 + 2] = (unsigned char)((x ^ y) * 16);
            }
        });
}

std::string coded_jpeg(Coding coding, int width, int height) {
    const bool four = coding == Coding::cmyk || coding == Coding::ycck;
    const int components = coding == Coding::grey ? 1 : four ? 4 : 3;
    // YCCK is fed CMYK samples too; libjpeg converts them once setup has chosen the coding.
    const J_COLOR_SPACE space = coding == Coding::grey ? JCS_GRAYSCALE : four ? JCS_CMYK : JCS_RGB;
    auto setup = [coding](jpeg_compress_struct& cinfo) {
        switch (coding) {
            case Coding::rgb_adobe:
            case Coding::rgb_ids:
                jpeg_set_colorspace(&cinfo, JCS_RGB);
                // Has to follow jpeg_set_colorspace, which turns the Adobe marker on for RGB.
                // Without the marker, only the component ids R, G and B show that the data is RGB.
                cinfo.write_Adobe_marker = coding == Coding::rgb_adobe;
                break;
            case Coding::cmyk:
                jpeg_set_colorspace(&cinfo, JCS_CMYK);
                break;
            case Coding::ycck:
                jpeg_set_colorspace(&cinfo, JCS_YCCK);
                break;
            case Coding::progressive:
                jpeg_simple_progression(&cinfo);
                break;
            default:
                break;
        }
    };
    const std::size_t n = std::size_t(components);
    // Odd components follow x and even ones follow y, so neighbouring components differ.
    return compress(width, height, components, space, setup, [&](std::vector<unsigned char>& row, int y) {
        for (int x = 0; x < width; ++x)
            for (std::size_t c = 0; c < n; ++c)
                row[std::size_t(x) * n + c] = (unsigned char)((x * 255 / std::max(1, width - 1)) * (c % 2) +
                                                              (y * 255 / std::max(1, height - 1)) * ((c + 1) % 2));
    });
}

std::string jpeg_with(const std::vector<std::string>& segments, int width, int height) {
    std::string out = "\xFF\xD8";
    for (const auto& s : segments) out += s;
    // Drops the picture's own two-byte start marker, as out already begins with one.
    return out + tiny_jpeg(width, height).substr(2);
}

namespace {

struct decode_error_manager {
    // Must stay the first member: libjpeg knows only this part, and on_decode_error casts its
    // address back to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg requires that its error handler does not return, so this jumps back to the setjmp in
// decode_pixels.
[[noreturn]] void on_decode_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<decode_error_manager*>(cinfo->err)->jump, 1);
}

void on_decode_message(j_common_ptr) {}

}  // namespace

std::vector<std::uint8_t> decode_pixels(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    jpeg_decompress_struct cinfo;
    decode_error_manager mgr;
    cinfo.err = jpeg_std_error(&mgr.base);
    mgr.base.error_exit = on_decode_error;
    mgr.base.output_message = on_decode_message;
    // Pixels land in a plain buffer so that nothing needing a destructor is
    // skipped by the error jump.
    static std::vector<std::uint8_t> pixels;
    pixels.clear();
    // Returns 0 when first called and 1 when on_decode_error jumps back here, which then releases
    // the decoder and the file.
    if (setjmp(mgr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        throw std::runtime_error("libjpeg cannot decode " + path);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // Valid only after jpeg_start_decompress has set the output size. A 4 x 2 RGB picture has a
    // stride of 12 and takes 24 bytes.
    const std::size_t stride = std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components);
    pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {pixels.data() + stride * cinfo.output_scanline};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return pixels;
}

// A file that cannot be opened gives an empty string, not an exception.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pixelvane-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; give them back write access.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The permission is added before the increment enters the folder, so a locked folder can
        // be listed and later emptied. The error_code overloads keep failures from throwing out of
        // the destructor.
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

TmpdirOverride::TmpdirOverride(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    if (const char* t = std::getenv("TMPDIR")) {
        // Copied before setenv, which may invalidate the pointer from getenv. The flag tells an
        // unset variable from an empty one.
        saved_ = t;
        was_set_ = true;
    }
    ::setenv("TMPDIR", folder_.c_str(), 1);
}

TmpdirOverride::~TmpdirOverride() {
    if (was_set_)
        ::setenv("TMPDIR", saved_.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

bool TmpdirOverride::empty() const { return std::filesystem::is_empty(folder_); }

std::string corpus_dir() {
#ifdef PIXELVANE_CORPUS_DIR
    std::error_code ec;
    if (std::filesystem::is_directory(PIXELVANE_CORPUS_DIR, ec)) return PIXELVANE_CORPUS_DIR;
#endif
    // Callers get an empty string when no corpus folder is configured or it does not exist, and
    // corpus_files then returns an empty list.
    return {};
}

std::vector<std::string> corpus_files(const std::vector<std::string>& exts) {
    std::vector<std::string> out;
    const std::string dir = corpus_dir();
    if (dir.empty()) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        // Extensions are compared in lower case with their dot, so exts must hold entries such as
        // ".jpg", which also matches A.JPG.
        const std::string ext = ascii::to_lower(e.path().extension().string());
        if (std::find(exts.begin(), exts.end(), ext) != exts.end()) out.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace pixelvane::test
