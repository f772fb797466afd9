// Makes a camera-like JPEG for the benchmarks: a noisy photo-sized image
// encoded by libjpeg, preceded by a JFIF header, an Exif block shaped like a
// camera's (IFD0, Exif and GPS directories, a Canon maker note, a thumbnail
// directory with a JPEG thumbnail) of about the given size, and a comment;
// optionally padded with extra entropy-coded bytes before EOI to reach a
// large file size without a long encode.
//
// usage: make_jpeg OUT WIDTH HEIGHT EXIF_BYTES [EXTRA_SCAN_BYTES]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

std::string segment(int marker, const std::string& payload) {
    const std::size_t n = payload.size() + 2;
    return std::string{char(0xFF), char(marker), char(n >> 8), char(n & 0xFF)} + payload;
}

std::string encode(int width, int height, int quality) {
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
    jpeg_set_quality(&cinfo, quality, TRUE);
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

// TIFF types and the little-endian byte writers of the Exif block.
enum Type : std::uint16_t { byte_type = 1, ascii = 2, short_type = 3, long_type = 4, rational = 5, undefined = 7 };

std::string le16(std::uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

struct Entry {
    std::uint16_t tag;
    Type type;
    std::uint32_t count;
    std::string data;  // count values, little-endian
    // For a value that holds offsets of its own: makes data for the TIFF
    // offset it lands at (its size does not depend on it).
    std::function<std::string(std::uint32_t)> placed = {};
};

Entry text(std::uint16_t tag, const std::string& value) {
    return {tag, ascii, std::uint32_t(value.size() + 1), value + '\0'};
}
Entry shorts(std::uint16_t tag, std::vector<std::uint16_t> values) {
    std::string data;
    for (std::uint16_t v : values) data += le16(v);
    return {tag, short_type, std::uint32_t(values.size()), data};
}
Entry one_short(std::uint16_t tag, std::uint16_t v) { return shorts(tag, {v}); }
Entry one_long(std::uint16_t tag, std::uint32_t v) { return {tag, long_type, 1, le32(v)}; }
Entry ratio(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
    return {tag, rational, 1, le32(num) + le32(den)};
}
Entry ratios(std::uint16_t tag, std::vector<std::uint32_t> pairs) {
    std::string data;
    for (std::uint32_t v : pairs) data += le32(v);
    return {tag, rational, std::uint32_t(pairs.size() / 2), data};
}
Entry bytes(std::uint16_t tag, Type type, const std::string& data) {
    return {tag, type, std::uint32_t(data.size()), data};
}

// A directory at TIFF offset pos: the entries, the next-directory offset,
// then the values of more than four bytes, each at an even offset.
std::string directory(std::uint32_t pos, std::vector<Entry> entries, std::uint32_t next = 0) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::string head = le16(std::uint32_t(entries.size()));
    std::string values;
    const std::uint32_t values_pos = pos + 2 + 12 * std::uint32_t(entries.size()) + 4;
    for (const Entry& e : entries) {
        head += le16(e.tag) + le16(e.type) + le32(e.count);
        if (e.data.size() <= 4) {
            head += e.data + std::string(4 - e.data.size(), '\0');
        } else {
            const std::uint32_t at = values_pos + std::uint32_t(values.size());
            head += le32(at);
            values += e.placed ? e.placed(at) : e.data;
            if (values.size() % 2) values += '\0';
        }
    }
    return head + le32(next) + values;
}

// The Exif block, "Exif" 00 00 and the TIFF data: IFD0, the Exif directory
// with a Canon maker note (a directory whose offsets count from the TIFF
// header), the GPS directory, and IFD1 with the thumbnail. pad_shorts sizes
// the maker note's colour data, which carries most of a real note's bytes.
std::string exif_block(const std::string& thumbnail, std::uint32_t pad_shorts) {
    std::mt19937 rng(7);
    auto series = [&](std::size_t n) {
        std::vector<std::uint16_t> v(n);
        for (auto& x : v) x = std::uint16_t(rng() % 1024);
        return v;
    };
    const std::string user_comment = std::string("\0\0\0\0\0\0\0\0", 8) + std::string(256, '\0');
    // The maker note: a Canon directory whose offsets count from the TIFF
    // header, so it is made for the offset it lands at.
    auto note = [&](std::uint32_t at) {
        rng.seed(11);
        return directory(at, {shorts(0x0001, series(46)), shorts(0x0002, series(4)), shorts(0x0004, series(34)),
                              text(0x0006, "Canon EOS 5D Mark II"), text(0x0007, "Firmware Version 2.1.0"),
                              text(0x0009, std::string(31, ' ')), one_long(0x000C, 1234567890),
                              shorts(0x000F, series(16)), one_long(0x0010, 0x80000218), shorts(0x0012, series(48)),
                              shorts(0x0093, series(32)), shorts(0x00A0, series(14)), shorts(0x00AA, series(6)),
                              shorts(0x00E0, series(17)), shorts(0x4001, series(pad_shorts))});
    };
    const std::string note_size_probe = note(0);
    Entry maker_note = bytes(0x927C, undefined, note_size_probe);
    maker_note.placed = note;
    // The blocks in file order, each made for the positions of all of them:
    // IFD0, Exif directory, GPS directory, IFD1, thumbnail.
    const std::vector<std::function<std::string(const std::vector<std::uint32_t>&)>> blocks = {
        [&](const std::vector<std::uint32_t>& at) {
            return directory(
                at[0],
                {text(0x010F, "Canon"), text(0x0110, "Canon EOS 5D Mark II"), one_short(0x0112, 1),
                 ratio(0x011A, 72, 1), ratio(0x011B, 72, 1), one_short(0x0128, 2), text(0x0131, "Firmware 2.1.0"),
                 text(0x0132, "2026:06:14 09:41:07"), text(0x013B, "A. Photographer"), one_short(0x0213, 2),
                 text(0x8298, "Copyright A. Photographer"), one_long(0x8769, at[1]), one_long(0x8825, at[2])},
                at[3]);
        },
        [&](const std::vector<std::uint32_t>& at) {
            return directory(at[1], {ratio(0x829A, 1, 160),
                                     ratio(0x829D, 56, 10),
                                     one_short(0x8822, 1),
                                     one_short(0x8827, 400),
                                     bytes(0x9000, undefined, "0221"),
                                     text(0x9003, "2026:06:14 09:41:07"),
                                     text(0x9004, "2026:06:14 09:41:07"),
                                     bytes(0x9101, undefined, std::string("\1\2\3\0", 4)),
                                     ratio(0x9201, 483328, 65536),
                                     ratio(0x9202, 327680, 65536),
                                     ratio(0x9204, 0, 1),
                                     one_short(0x9207, 5),
                                     one_short(0x9209, 16),
                                     ratio(0x920A, 50, 1),
                                     maker_note,
                                     bytes(0x9286, undefined, user_comment),
                                     text(0x9290, "00"),
                                     text(0x9291, "00"),
                                     text(0x9292, "00"),
                                     bytes(0xA000, undefined, "0100"),
                                     one_short(0xA001, 1),
                                     one_long(0xA002, 5616),
                                     one_long(0xA003, 3744),
                                     ratio(0xA20E, 5616000, 1459),
                                     ratio(0xA20F, 3744000, 958),
                                     one_short(0xA210, 2),
                                     one_short(0xA401, 0),
                                     one_short(0xA402, 0),
                                     one_short(0xA403, 0),
                                     one_short(0xA406, 0)});
        },
        [&](const std::vector<std::uint32_t>& at) {
            return directory(at[2], {bytes(0x0000, byte_type, std::string("\2\3\0\0", 4)), text(0x0001, "N"),
                                     ratios(0x0002, {59, 1, 54, 1, 3512, 100}), text(0x0003, "E"),
                                     ratios(0x0004, {10, 1, 45, 1, 2071, 100}), bytes(0x0005, byte_type, "\0"),
                                     ratio(0x0006, 23, 1), ratios(0x0007, {7, 1, 41, 1, 7, 1})});
        },
        [&](const std::vector<std::uint32_t>& at) {
            return directory(at[3],
                             {one_short(0x0103, 6), ratio(0x011A, 72, 1), ratio(0x011B, 72, 1), one_short(0x0128, 2),
                              one_long(0x0201, at[4]), one_long(0x0202, std::uint32_t(thumbnail.size()))});
        },
    };
    // Sizes do not depend on positions, so a pass with zeros gives them.
    std::vector<std::uint32_t> at(5, 0);
    at[0] = 8;
    for (std::size_t i = 0; i < blocks.size(); ++i) at[i + 1] = at[i] + std::uint32_t(blocks[i](at).size());
    std::string tiff = "II" + le16(42) + le32(8);
    for (const auto& block : blocks) tiff += block(at);
    return std::string("Exif\0\0", 6) + tiff + thumbnail;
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
    // A 160 x 120 thumbnail, and colour data in the maker note up to the
    // size asked for.
    const std::string thumbnail = encode(160, 120, 80);
    const std::size_t least = exif_block(thumbnail, 0).size();
    const std::size_t wanted = std::min<std::size_t>(exif_bytes, 65533);
    const std::string exif = exif_block(thumbnail, std::uint32_t(wanted > least ? (wanted - least) / 2 : 0));
    const std::string comment = segment(0xFE, "Made by the Pixelvane benchmark");
    std::string image = encode(width, height, 92);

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
