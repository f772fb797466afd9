/*
 * Runs the WebP row on real files from the corpus and compares the results with a table of what
 * each file holds. Each file is surveyed and cleaned in memory; a changed copy is then verified,
 * surveyed again, decoded with libwebp, cleaned a second time and compared with a clean that goes
 * through a file. Where exiftool is installed, it gives a second opinion on what metadata is left.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus.h"
#include "formats/common/exif_orientation.h"
#include "formats/webp/webp_format.h"
#include "webp_test_support.h"

namespace pixelvane {
namespace {

using testing::IsEmpty;

// What each WebP file of the corpus holds (see its MANIFEST.md).
struct CorpusFile {
    const char* name;
    // Also decides whether a copy is expected: an empty list means the clean must report no
    // change.
    std::vector<std::string> kinds;
    // The value in the source, with 0 for none; not every value is carried into the copy.
    int orientation;
};

// clang-format off
const CorpusFile corpus_files[] = {
    {.name = "webp_animated_lossless_exif_xmp_made.webp", .kinds = {"Exif", "XMP"}, .orientation = 1},
    {.name = "webp_animated_lossy_no_metadata.webp",      .kinds = {},              .orientation = 0},
    {.name = "webp_canon_eos_7d_icc_exif_xmp.webp",       .kinds = {"Exif", "XMP"}, .orientation = 1},
    {.name = "webp_htc_desire_icc_exif_gps.webp",         .kinds = {"Exif"},        .orientation = 1},
    {.name = "webp_iphone_x_exif_header_xmp.webp",        .kinds = {"Exif", "XMP"}, .orientation = 6},
    {.name = "webp_lossless_exif_picasa.webp",            .kinds = {"Exif"},        .orientation = 0},
};
// clang-format on

std::string first_chunk(const std::string& webp, const std::string& fourcc) {
    for (const test::ChunkView& c : test::chunks_of(webp))
        if (c.fourcc == fourcc) return c.payload;
    // A missing chunk gives the same as an empty one. Files without an ICC profile thus compare
    // equal, while a profile lost in the copy does not.
    return {};
}

TEST(webp_corpus, copies_keep_the_pixels_and_drop_the_metadata) {
    const std::filesystem::path dir = PIXELVANE_CORPUS_FORMATS_DIR;
    PIXELVANE_SKIP_WITHOUT_CORPUS(dir);
    for (const CorpusFile& f : corpus_files) {
        SCOPED_TRACE(f.name);
        const std::string in = test::read_file((dir / f.name).string());
        ASSERT_FALSE(in.empty());
        ASSERT_TRUE(webp_format().recognise(std::string_view(in).substr(0, 64)));
        MemoryBytes src(in);
        const FormatSurvey before = webp_format().survey(src, true);
        EXPECT_EQ(f.kinds, before.kinds);
        EXPECT_EQ(f.orientation, before.orientation);
        StringSink sink(src);
        const CleanResult result = webp_format().clean(src, sink, {});
        EXPECT_EQ(!f.kinds.empty(), result.changed);
        if (!result.changed) {
            EXPECT_THAT(sink.out, IsEmpty());
            continue;
        }
        MemoryBytes written(sink.out);
        EXPECT_NO_THROW(webp_format().verify(src, written, {}));
        const FormatSurvey after = webp_format().survey(written, true);
        EXPECT_THAT(after.kinds, IsEmpty());
        // The file with orientation 6 must keep it; those with 1 must end up with 0, as no Exif is
        // written for an upright picture.
        EXPECT_EQ(carries_orientation(f.orientation) ? f.orientation : 0, after.orientation);

        const auto pixels = test::decode_webp(in);
        ASSERT_TRUE(pixels.has_value()) << "libwebp refuses the source";
        EXPECT_EQ(pixels, test::decode_webp(sink.out));
        EXPECT_EQ(first_chunk(in, "ICCP"), first_chunk(sink.out, "ICCP"));

        // The path through a file must give the same bytes as the in-memory sink.
        EXPECT_EQ(sink.out, test::clean_through_file(webp_format(), (dir / f.name).string()));
        StringSink again(written);
        EXPECT_FALSE(webp_format().clean(written, again, {}).changed);

        const auto keys = test::exiftool_keys(sink.out);
        if (!keys) continue;  // exiftool is not installed
        const auto source_keys = test::exiftool_keys(in);
        // Guards the loop below: if exiftool named its groups differently, no key would match and
        // every copy would pass. Every file that gets this far has Exif in the table.
        EXPECT_TRUE(std::any_of(source_keys->begin(), source_keys->end(), [](const std::string& key) {
            return key.rfind("EXIF:", 0) == 0;
        })) << "exiftool finds no Exif in the source";
        for (const std::string& key : *keys) {
            const bool metadata = key.rfind("EXIF:", 0) == 0 || key.rfind("XMP:", 0) == 0;
            // The one Exif key allowed in a copy, and only when the source's orientation is one
            // that is carried over.
            const bool orientation = key == "EXIF:Orientation" && carries_orientation(f.orientation);
            EXPECT_FALSE(metadata && !orientation) << key << " left in the copy";
        }
    }
}

}  // namespace
}  // namespace pixelvane
