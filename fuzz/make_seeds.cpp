// Writes starting inputs for the fuzz targets into one folder per target
// (segment_scan, exif_decode, iptc_parse) under the folder given: structures
// made by the tests' byte builders (a maker note of every known layout, both
// byte orders, IPTC blocks) and, when a folder of real camera files is given,
// the parts of each file that a target takes.
//
//     fuzz_seeds OUT_DIR [CORPUS_DIR]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "iptc_builder.h"
#include "makernote_builder.h"
#include "metadata/img_data.h"
#include "tiff_builder.h"

namespace fs = std::filesystem;
using namespace pixelvane;
using test::directory_builder;

namespace {

// A real file's seeds stay below the targets' input limit.
constexpr std::size_t seed_limit = 65536;

// Ties one target's seeds to one folder: the constructor makes the folder with its parents, and
// one that already exists is no error, so a second run writes into the same place.
class seed_folder {
public:
    explicit seed_folder(const fs::path& dir) : dir_(dir) { fs::create_directories(dir_); }
    void add(const std::string& name, const std::string& bytes) {
        // The 8 bytes beyond seed_limit leave room for a target's selector byte. A TIFF file cut
        // to 65536 bytes becomes 65537 with it and is still written whole, as the cut here falls
        // at 65544.
        test::write_file((dir_ / name).string(), bytes.substr(0, seed_limit + 8));
        // Counts calls, not files: two seeds added under one name raise it by 2.
        ++count_;
    }
    int count() const { return count_; }

private:
    fs::path dir_;
    int count_ = 0;
};

// The exif_decode target's first byte: even for an APP1 segment, odd for a
// TIFF-structured file.
std::string as_app1(const std::string& content) { return std::string(1, '\0') + content; }
std::string as_tiff(const std::string& file) { return std::string(1, '\1') + file; }

// One camera per entry, with the make and model that go with its maker note. The designated
// initialisers must follow the order in which camera_exif declares its members, and an entry that
// leaves out big_endian takes its default. A bare_note is built in the byte order of the block
// around it, so directory_builder(true) and big_endian change together there.
std::vector<test::camera_exif> cameras() {
    std::vector<test::camera_exif> out;
    out.push_back({.big_endian = true,
                   .make = "NIKON CORPORATION",
                   .model = "NIKON D70",
                   .exif_version = "0221",
                   .note = test::nikon3_note(directory_builder(true)
                                                 .undefined(0x0001, std::string("\0\x02\x10\0", 4))
                                                 .shorts(0x0002, {0, 200})
                                                 .ascii(0x0004, "FINE  ")
                                                 .rationals(0x0084, {{180, 10}, {550, 10}, {35, 10}, {56, 10}})
                                                 .ascii(0x008D, "MODE2"))});
    out.push_back({.make = "NIKON",
                   .model = "E950",
                   .exif_version = "0210",
                   .note = test::nikon1_note(
                       directory_builder().shorts(0x0003, {12}).shorts(0x0007, {5}).rationals(0x000A, {{0, 100}}))});
    // Same make and Exif version as the E950 above, but with a bare directory as its note, so the
    // make alone does not tell the two layouts apart.
    out.push_back({.make = "NIKON",
                   .model = "E775",
                   .exif_version = "0210",
                   .note = test::bare_note(directory_builder().undefined(0x0001, "0100").ascii(0x0004, "NORMAL"))});
    out.push_back({.make = "OLYMPUS OPTICAL CO.,LTD",
                   .model = "C2040Z",
                   .exif_version = "0210",
                   .note = test::olympus_note(
                       directory_builder().longs(0x0200, {0, 0, 0}).shorts(0x0201, {3}).ascii(0x0207, "SX753"))});
    out.push_back({.big_endian = true,
                   .make = "CASIO COMPUTER CO.,LTD.",
                   .model = "EX-S1",
                   .exif_version = "0220",
                   .note = test::casio2_note(
                       directory_builder(true).shorts(0x0008, {2}).longs(0x2001, {1}).ascii(0x3006, "Tokyo"))});
    out.push_back({.big_endian = true,
                   .make = "CASIO",
                   .model = "QV-3000EX",
                   .exif_version = "0210",
                   .note = test::bare_note(directory_builder(true).shorts(0x0002, {3}).longs(0x000A, {65537}))});
    // The byte orders differ on purpose here: the note's directory is little-endian inside a
    // big-endian block, as Fujifilm notes are whatever the file's order.
    out.push_back(
        {.big_endian = true,
         .make = "FUJIFILM",
         .model = "FinePix40i",
         .exif_version = "0210",
         .note = test::fuji_note(
             directory_builder(false).undefined(0x0000, "0130").ascii(0x1000, "NORMAL ").shorts(0x1031, {768}))});
    out.push_back({.make = "Canon",
                   .model = "Canon DIGITAL IXUS",
                   .exif_version = "0210",
                   .note = test::bare_note(directory_builder()
                                               .shorts(0x0001, {92, 2, 1, 3, 16})
                                               .ascii(0x0006, "IMG:JPEG file")
                                               .shorts(0x0004, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
                                               .shorts(0x000F, {6, 257, 1537}))});
    out.push_back(
        {.make = "SEIKO EPSON CORP.",
         .model = "PhotoPC 3000Z",
         .exif_version = "0210",
         .note = test::seiko_note(directory_builder().longs(0x0200, {0, 1, 0}).undefined(0x0209, "EPSONCAM"))});
    out.push_back({.make = "SANYO Electric Co.,Ltd",
                   .model = "S1",
                   .exif_version = "0220",
                   .note = test::sanyo_note(directory_builder().shorts(0x0201, {513}).undefined(0x0F00, "ABCDEF"))});
    out.push_back(
        {.make = "Minolta Co., Ltd.",
         .model = "DiMAGE 5",
         .exif_version = "0220",
         .note = test::bare_note(directory_builder().undefined(0x0000, "MLT0").undefined(0x0E00, "PrintIM"))});
    return out;
}

// The strings that hold NUL bytes are built with an explicit length, since a plain literal would
// end at its first NUL.
std::vector<std::string> iptc_contents() {
    using namespace test::iptc;
    // Beyond plain text datasets, these hold a character set mark (1:90, ESC % G for UTF-8), a
    // repeated keyword (2:25 twice), a record other than 1 and 2, a dataset that declares the
    // length 0x8004 before three bytes of data, and a Photoshop resource that stands ahead of the
    // IPTC one.
    return {
        app13_content(dataset(2, 5, "Title") + dataset(2, 90, "Rome") + dataset(2, 120, "A caption")),
        app13_content(dataset(1, 90, "\x1B%G") + dataset(2, 0, std::string("\0\x02", 2)) + dataset(2, 25, "sky") +
                      dataset(2, 25, "New York") + dataset(2, 20, "Sport") + dataset(8, 10, "x")),
        app13_content(dataset(2, 80, "Someone") + dataset_declaring(2, 116, 0x8004, "(c)")),
        segment_content(photoshop_payload({resource(0x03ED, std::string(16, '\0')),
                                           iptc_resource(dataset(2, 101, "Italy") + dataset(2, 231, "custom"))})),
    };
}

// Each camera gives one scan seed and two exif seeds, the same TIFF block once behind an APP1
// header and once as a file. Each IPTC content gives one iptc seed and one scan seed.
void write_built(seed_folder& scan, seed_folder& exif, seed_folder& iptc) {
    int n = 0;
    for (const test::camera_exif& camera : cameras()) {
        const std::string name = "built_" + std::to_string(n++);
        scan.add(name, camera.jpeg());
        exif.add(name + "_app1", as_app1(test::exif_segment_content(camera.tiff())));
        exif.add(name + "_tiff", as_tiff(camera.tiff()));
    }
    // Numbering starts again at 0; in the scan folder the suffix _iptc keeps built_0_iptc apart
    // from the camera's built_0.
    n = 0;
    for (const std::string& content : iptc_contents()) {
        const std::string name = "built_" + std::to_string(n++);
        iptc.add(name, content);
        // Only the marker FF ED is put before content, while test::segment builds the other
        // segments from a marker number and a payload.
        scan.add(name + "_iptc",
                 test::jpeg_with({test::segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)),
                                  test::exif_app1(), "\xFF\xED" + content, test::segment(0xFE, "a comment")}));
    }
}

void write_from_corpus(const fs::path& dir, seed_folder& scan, seed_folder& exif, seed_folder& iptc) {
    // Takes the folder's direct entries only; subfolders are not entered.
    for (const auto& item : fs::directory_iterator(dir)) {
        const std::string path = item.path().string();
        const FileKind kind = file_kind_of(path);
        if (kind == FileKind::other || !item.is_regular_file()) continue;
        const std::string name = item.path().filename().string();
        // The cut comes before the parse, so the sections found below are those of the first 65536
        // bytes.
        const std::string bytes = test::read_file(path).substr(0, seed_limit);
        // A new object for each file, so no section of the previous one can end up in this one's
        // seeds.
        TimgData d(build_nothing);
        d.read_bytes(bytes, kind);
        // A TIFF file is itself the Exif structure, so it goes whole to exif_decode and has no
        // JPEG segments to offer the scan.
        if (kind == FileKind::tiff) {
            exif.add(name, as_tiff(bytes));
            continue;
        }
        scan.add(name, bytes);
        if (d.exif_section) exif.add(name, as_app1(d.exif_section->content));
        // The iptc_parse target has no selector byte, so the content goes in as it is.
        if (d.iptc_section) iptc.add(name, d.iptc_section->content);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR [CORPUS_DIR]\n");
        return 2;
    }
    const fs::path out = argv[1];
    seed_folder scan(out / "segment_scan"), exif(out / "exif_decode"), iptc(out / "iptc_parse");
    write_built(scan, exif, iptc);
    // Without a second argument, or when it names no existing folder, the built seeds are the
    // whole output.
    if (argc > 2 && fs::is_directory(argv[2])) write_from_corpus(argv[2], scan, exif, iptc);
    // With the built seeds alone this prints 15, 22 and 4: 11 cameras plus 4 IPTC files, 11
    // cameras twice, and 4 contents.
    std::printf("seeds: %d segment_scan, %d exif_decode, %d iptc_parse\n", scan.count(), exif.count(), iptc.count());
    return 0;
}
