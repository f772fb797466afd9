/*
 * Cleans JPEG XL files from the corpus and checks the copies: what the survey finds before and
 * after, the decoded pixels and, where exiftool is installed, the tags it still reads. A file is
 * cleaned in memory and once more through a file on disk, and the two copies must be the same. A
 * second clean of the copy must find nothing to change.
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
#include "formats/jxl/brotli_box.h"
#include "formats/jxl/jxl_format.h"
#include "jxl_test_support.h"

namespace pixelvane {
namespace {

using testing::IsEmpty;

// What each JPEG XL file of the corpus holds (see its MANIFEST.md).
struct CorpusFile {
    const char* name;
    std::vector<std::string> kinds;
    bool compressed;  // its blocks are in brob boxes
    bool decodes;     // false: a fixture whose codestream is only a piece
};

// clang-format off
const CorpusFile corpus_files[] = {
    {.name = "jxl_brob_exif_xml_fixture.jxl", .kinds = {"Exif", "XMP"}, .compressed = true,  .decodes = false},
    {.name = "jxl_container_exif_xml.jxl",    .kinds = {"Exif", "XMP"}, .compressed = false, .decodes = true},
};
// clang-format on

TEST(jxl_corpus, copies_keep_the_pixels_and_drop_the_metadata) {
    const std::filesystem::path dir = PIXELVANE_CORPUS_FORMATS_DIR;
    PIXELVANE_SKIP_WITHOUT_CORPUS(dir);
    for (const CorpusFile& f : corpus_files) {
        SCOPED_TRACE(f.name);
        const std::string in = test::read_file((dir / f.name).string());
        ASSERT_FALSE(in.empty());
        ASSERT_TRUE(jxl_format().recognise(std::string_view(in).substr(0, 64)));
        MemoryBytes src(in);
        const FormatSurvey before = jxl_format().survey(src, true);
        EXPECT_EQ(f.kinds, before.kinds);
        EXPECT_EQ(0, before.orientation);
        // Exif (TIFF from its byte-order mark) then XMP, when they can be read.
        if (!f.compressed || jxl::can_inflate_brotli()) {
            // "MM" is the byte-order mark of a big-endian TIFF; finding it first shows that the
            // offset field in front of the TIFF has been taken off.
            ASSERT_EQ(2u, before.blocks.size());
            EXPECT_EQ("MM", before.blocks[0].bytes.substr(0, 2));
            EXPECT_NE(std::string::npos, before.blocks[1].bytes.find("x:xmpmeta"));
        }

        StringSink sink(src);
        const CleanResult result = jxl_format().clean(src, sink, {});
        ASSERT_TRUE(result.changed);
        MemoryBytes written(sink.out);
        EXPECT_NO_THROW(jxl_format().verify(src, written, {}));
        EXPECT_THAT(jxl_format().survey(written, true).kinds, IsEmpty());
        EXPECT_EQ(sink.out, test::clean_through_file(jxl_format(), (dir / f.name).string()));
        StringSink again(written);
        EXPECT_FALSE(jxl_format().clean(written, again, {}).changed);

        const auto pixels = test::decode_jxl(in);
        // A fixture that libjxl refuses gives nullopt for source and copy alike, so the next check
        // then says no more than that the copy is refused as well.
        EXPECT_EQ(f.decodes, pixels.has_value());
        EXPECT_EQ(pixels, test::decode_jxl(sink.out));

        const auto keys = test::exiftool_keys(sink.out);
        if (!keys) continue;  // exiftool is not installed
        // rfind from position 0 can match at the start alone, which makes it a test for a prefix.
        for (const std::string& key : *keys)
            EXPECT_FALSE(key.rfind("EXIF:", 0) == 0 || key.rfind("XMP:", 0) == 0) << key << " left in the copy";
        // Makes sure that exiftool sees the Exif in the source at all; otherwise its absence from
        // the copy would prove nothing.
        if (!f.compressed) {
            const auto source_keys = test::exiftool_keys(in);
            EXPECT_TRUE(std::any_of(source_keys->begin(), source_keys->end(), [](const std::string& key) {
                return key.rfind("EXIF:", 0) == 0;
            })) << "exiftool finds no Exif in the source";
        }
    }
}

}  // namespace
}  // namespace pixelvane
