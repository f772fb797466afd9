// Makes a camera-like JPEG for the benchmarks: a noisy photo-sized image
// encoded by libjpeg, preceded by a JFIF header, an Exif block of the given
// size and a comment; optionally padded with extra entropy-coded bytes
// before EOI to reach a large file size without a long encode.
//
// usage: make_jpeg OUT WIDTH HEIGHT EXIF_BYTES [EXTRA_SCAN_BYTES]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

std::string segment(int marker, const std::string& payload) {
    const std::size_t n = payload.size() + 2;
    return std::string{char(0xFF), char(marker), char(n >> 8), char(n & 0xFF)} + payload;
}

std::string encode(int width, int height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.write_JFIF_header = FALSE;
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::mt19937 rng(42);
    std::vector<unsigned char> row(std::size_t(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned y = cinfo.next_scanline;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[std::size_t(x) * 3 + std::size_t(c)] = (unsigned char)((x + y * (c + 1)) / 8 + rng() % 48);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: make_jpeg OUT WIDTH HEIGHT EXIF_BYTES [EXTRA_SCAN_BYTES]\n");
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const std::size_t exif_bytes = std::strtoull(argv[4], nullptr, 10);
    const unsigned long long extra = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0;

    const std::string jfif = segment(0xE0, std::string("JFIF\0\x01\x01\x01\0\x48\0\x48\0\0", 14));
    std::string exif("Exif\0\0II\x2A\0\x08\0\0\0\0\0\0\0\0\0", 20);
    exif.resize(std::min<std::size_t>(exif_bytes, 65533), '\0');
    const std::string comment = segment(0xFE, "Made by the Pixelvane benchmark");
    std::string image = encode(width, height);

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    const std::string head = "\xFF\xD8" + jfif + segment(0xE1, exif) + comment;
    std::fwrite(head.data(), 1, head.size(), f);
    // The encoded image without its SOI and EOI, extra scan bytes, then EOI.
    std::fwrite(image.data() + 2, 1, image.size() - 4, f);
    const std::string filler(1 << 20, '\x5A');
    for (unsigned long long left = extra; left > 0;) {
        const std::size_t n = std::size_t(std::min<unsigned long long>(left, filler.size()));
        std::fwrite(filler.data(), 1, n, f);
        left -= n;
    }
    std::fwrite("\xFF\xD9", 1, 2, f);
    return std::fclose(f) == 0 ? 0 : 1;
}
