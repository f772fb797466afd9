// The cleaner over the real PNG and APNG files of the formats corpus: the
// copy decodes to the same pixels with libpng, holds nothing the cleaner
// drops, keeps the ICC profile, and exiftool finds no Exif, XMP, IPTC or PNG
// text in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "corpus.h"
#include "exiftool.h"
#include "formats/common/exif_orientation.h"
#include "formats/png/png_format.h"
#include "png_builder.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;
using namespace png_test;
using testing::ElementsAreArray;
using testing::IsEmpty;
using Kind = MetadataBlock::Kind;

// The build supplies this folder as a macro. The tests below take their input files from it, by
// listing it or by a fixed file name.
const fs::path corpus_dir = PIXELVANE_CORPUS_FORMATS_DIR;

// Reads in binary mode so the bytes arrive unaltered. A path that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing folder gives an empty list instead of the exception directory_iterator would throw.
// Extensions are compared as spelled, so a file ending in ".PNG" is left out.
std::vector<fs::path> corpus_pngs() {
    std::vector<fs::path> files;
    if (!fs::is_directory(corpus_dir)) return files;
    for (const fs::directory_entry& e : fs::directory_iterator(corpus_dir)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".png" || ext == ".apng")) files.push_back(e.path());
    }
    // directory_iterator gives no fixed order, so sorting keeps the order of the runs the same on
    // every machine.
    std::sort(files.begin(), files.end());
    return files;
}

// When changed is false, out is expected to be empty: an unchanged file yields no copy.
struct Cleaned {
    bool changed = false;
    std::string out;
};

Cleaned clean(const std::string& file) {
    MemoryBytes src(file);
    StringSink sink(src);
    const bool changed = png_format().clean(src, sink, {}).changed;
    return {changed, sink.out};
}

// Without want_blocks the survey still fills kinds and orientation, which is what the pixel test
// needs, but hands over no blocks.
FormatSurvey survey(const std::string& file, bool want_blocks = false) {
    MemoryBytes src(file);
    return png_format().survey(src, want_blocks);
}

// The chunk types a clean copy of the file holds: the source's without the
// dropped ones.
const std::vector<std::string> kept_types = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "cHRM", "gAMA",
                                             "iCCP", "sBIT", "sRGB", "cICP", "mDCv", "cLLi", "bKGD",
                                             "hIST", "pHYs", "sPLT", "acTL", "fcTL", "fdAT"};

// Builds the chunk list a copy should have. Order and repeats survive, so IHDR, tEXt, IDAT, IDAT,
// IEND becomes IHDR, IDAT, IDAT, IEND, and comparing it with the copy also catches moved or merged
// chunks.
std::vector<std::string> kept_chunk_types(const std::string& file) {
    std::vector<std::string> types = chunk_types(file);
    // Works as an allow list: a chunk type missing from kept_types, even an unknown one, is
    // expected to be gone from the copy.
    std::erase_if(types, [](const std::string& t) {
        return std::find(kept_types.begin(), kept_types.end(), t) == kept_types.end();
    });
    return types;
}

// The tags of groups that hold metadata the cleaner drops, as exiftool
// names them ("Group:Tag", family 1 groups). The PNG group also holds the
// picture's own fields, which are allowed.
std::vector<std::string> metadata_tags_exiftool_finds(const std::string& bytes) {
    // clang-format off
    static const std::vector<std::string> picture_fields = {
        "ImageWidth", "ImageHeight", "BitDepth", "ColorType", "Compression", "Filter", "Interlace",
        "Gamma", "WhitePointX", "WhitePointY", "RedX", "RedY", "GreenX", "GreenY", "BlueX", "BlueY",
        "BackgroundColor", "SRGBRendering", "SignificantBits", "ProfileName", "Palette", "Transparency",
        "AnimationFrames", "AnimationPlays",
    };
    // These are matched as whole names, while XMP is matched by prefix because exiftool splits it
    // into groups such as XMP-dc.
    static const std::vector<std::string> metadata_groups = {
        "IFD0", "IFD1", "ExifIFD", "GPS", "InteropIFD", "SubIFD", "IPTC", "Photoshop", "MakerNotes",
    };
    // clang-format on
    const test::ChildResult run = test::run_exiftool_on_bytes({"-j", "-G1", "-a", "-u", "-n"}, bytes);
    std::vector<std::string> found;
    // With -j exiftool prints an array holding one object per file, hence at(0). Empty output
    // makes parse throw, so callers check first that exiftool is installed.
    const nlohmann::json tags = nlohmann::json::parse(run.out).at(0);
    for (const auto& [key, value] : tags.items()) {
        // Keys without a group, such as SourceFile, describe the run and not the picture.
        const std::size_t colon = key.find(':');
        if (colon == std::string::npos) continue;
        const std::string group = key.substr(0, colon);
        const std::string tag = key.substr(colon + 1);
        // "PNG:Gamma" passes as a picture field, while "PNG:Comment" and "XMP-dc:Title" are
        // reported. "File:ExifByteOrder" needs the whole key, because the File group is otherwise
        // ignored and this tag shows that an Exif block is present.
        const bool metadata =
            group.starts_with("XMP") ||
            std::find(metadata_groups.begin(), metadata_groups.end(), group) != metadata_groups.end() ||
            (group == "PNG" && std::find(picture_fields.begin(), picture_fields.end(), tag) == picture_fields.end()) ||
            key == "File:ExifByteOrder";
        if (metadata) found.push_back(key);
    }
    return found;
}

TEST(png_corpus, cleans_every_file_keeping_its_pixels) {
    const std::vector<fs::path> files = corpus_pngs();
    PIXELVANE_SKIP_WITHOUT_CORPUS(corpus_dir);
    // A folder without PNG files has to fail here, since the loop below would otherwise pass
    // without having checked anything.
    ASSERT_FALSE(files.empty()) << "no PNG files in " << corpus_dir;
    const bool exiftool = test::exiftool_installed();
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::string source = read_file(path);
        const FormatSurvey before = survey(source);
        const Cleaned c = clean(source);
        // The survey and the cleaner must agree: a copy is made exactly when the survey names at
        // least one kind of metadata.
        EXPECT_EQ(!before.kinds.empty(), c.changed);
        if (!c.changed) {
            EXPECT_THAT(c.out, IsEmpty());
            continue;
        }
        MemoryBytes src(source);
        MemoryBytes written(c.out);
        EXPECT_NO_THROW(png_format().verify(src, written, {}));

        std::string error;
        const std::optional<Pixels> pixels = decode_pixels(source, &error);
        // The source must decode before the comparison, because two failed decodes would both be
        // empty and compare equal.
        ASSERT_TRUE(pixels) << error;
        // Comparing inside EXPECT_TRUE makes a failure print the decoder's error and not two whole
        // pixel buffers.
        EXPECT_TRUE(decode_pixels(c.out, &error) == pixels) << error;

        EXPECT_THAT(survey(c.out).kinds, IsEmpty());
        // An orientation that carries_orientation accepts must come through with the same value;
        // for the others the copy must report 0.
        EXPECT_EQ(carries_orientation(before.orientation) ? before.orientation : 0, survey(c.out).orientation);
        EXPECT_EQ(chunk_data(source, "iCCP"), chunk_data(c.out, "iCCP"));
        std::vector<std::string> types = kept_chunk_types(source);
        // eXIf is not in kept_types, so the source's own chunks of that type are already gone from
        // the list. The one expected here is the chunk that carries the orientation, and its place
        // is index 1, directly after IHDR.
        if (carries_orientation(before.orientation)) types.insert(types.begin() + 1, "eXIf");
        EXPECT_EQ(types, chunk_types(c.out));
        if (exiftool) {
            EXPECT_THAT(metadata_tags_exiftool_finds(c.out), IsEmpty());
            // The check sees what is there to see.
            EXPECT_THAT(metadata_tags_exiftool_finds(source), testing::Not(IsEmpty()));
        }
    }
    if (!exiftool) std::fprintf(stderr, "exiftool is not on PATH: the exiftool check was skipped\n");
}

// What the corpus's notes say each file holds.
TEST(png_corpus, surveys_what_each_file_holds) {
    // Both lists are compared in order. They need not match in length: a modification time adds a
    // kind but no block, and six text blocks share the single kind "text chunks".
    struct Case {
        const char* file;
        std::vector<std::string> kinds;
        std::vector<Kind> blocks;
    };
    const Case cases[] = {
        {"apng_animated_no_metadata.apng", {}, {}},
        {"png_exif_iccp_itxt_xmp_ztxt_iptc.png", {"Exif", "XMP", "IPTC"}, {Kind::exif, Kind::xmp, Kind::iptc}},
        {"png_iccp_ztxt_raw_profile_exif_xmp.png", {"Exif", "XMP"}, {Kind::exif, Kind::xmp}},
        {"png_imagemagick_raw_profile_exif_time.png",
         {"modification time", "Exif", "text chunks"},
         {Kind::exif, Kind::text, Kind::text, Kind::text, Kind::text, Kind::text, Kind::text}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = corpus_dir / c.file;
        PIXELVANE_SKIP_WITHOUT_CORPUS(path);
        const FormatSurvey s = survey(read_file(path), true);
        EXPECT_EQ(c.kinds, s.kinds);
        std::vector<Kind> kinds;
        for (const MetadataBlock& b : s.blocks) kinds.push_back(b.kind);
        EXPECT_THAT(kinds, ElementsAreArray(c.blocks));
        for (const MetadataBlock& b : s.blocks) {
            if (b.kind == Kind::exif) {
                // The block must start at the TIFF header, with no "Exif" prefix before it. The
                // explicit length 4 is needed because the literals contain a NUL, at which "MM\0*"
                // would otherwise end after two bytes.
                EXPECT_TRUE(b.bytes.starts_with(std::string("MM\0*", 4)) ||
                            b.bytes.starts_with(std::string("II*\0", 4)));
            } else if (b.kind == Kind::xmp) {
                EXPECT_THAT(b.bytes, testing::HasSubstr("x:xmpmeta"));
            } else if (b.kind == Kind::iptc) {
                // 0x1C is the marker that opens every IPTC dataset, so the block must start with
                // the datasets themselves and not with a Photoshop resource around them.
                EXPECT_EQ('\x1C', b.bytes.at(0));
            }
        }
    }
}

// The expected 21 bytes are a 5-byte dataset header (marker, record 2, dataset 0x19 = 25, length
// 0x0010 = 16) followed by the 16 bytes of "Autumn, tree, le". The header contains a NUL, so its
// string is built with an explicit length.
TEST(png_corpus, hands_over_the_keywords_of_the_iptc_profile) {
    const fs::path path = corpus_dir / "png_exif_iccp_itxt_xmp_ztxt_iptc.png";
    PIXELVANE_SKIP_WITHOUT_CORPUS(path);
    const FormatSurvey s = survey(read_file(path), true);
    const auto iptc =
        std::find_if(s.blocks.begin(), s.blocks.end(), [](const MetadataBlock& b) { return b.kind == Kind::iptc; });
    // This has to stop the test, because the next check dereferences the iterator.
    ASSERT_NE(s.blocks.end(), iptc);
    // Dataset 2:25 (Keywords), 16 bytes.
    EXPECT_EQ(std::string("\x1C\x02\x19\x00\x10", 5) + "Autumn, tree, le", iptc->bytes.substr(0, 21));
}

}  // namespace
}  // namespace pixelvane
