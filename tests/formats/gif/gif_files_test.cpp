// The GIF row over real files: the small GIFs of tests/data/gif (made with
// ImageMagick and exiftool) and the GIFs of the video corpus. Each copy
// verifies, renders the same frames with ImageMagick, holds nothing exiftool
// reads as a comment or XMP, and cleans to nothing a second time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus.h"
#include "format_row_test_support.h"
#include "formats/gif/gif_format.h"
#include "gif_builder.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;
using namespace gif_test;
using test::clean_with;
using test::survey_with;
using test::verify_with;
using testing::IsEmpty;

const FormatRow& row = gif_format();

// Looks only at the folder itself, not at folders below it, and matches the extension in lower
// case only. A missing folder gives an empty list instead of an exception, so the caller decides
// whether that is a failure or a skip.
std::vector<fs::path> gifs_in(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".gif") files.push_back(e.path());
    // Directory iteration has no set order; sorting keeps the printed lines in the same order from
    // run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// exiftool's keys that name a comment or XMP; the ICC profile's group apart.
std::vector<std::string> metadata_keys(const std::vector<std::string>& keys) {
    // Comments are matched by the tag at the end of the key, whatever group stands before it. XMP
    // is matched by the start, so keys of its subgroups count too.
    std::vector<std::string> found;
    for (const std::string& k : keys)
        if (k.ends_with(":Comment") || k.starts_with("XMP")) found.push_back(k);
    return found;
}

// Only tells whether any key of the profile's group is there; the values are not compared.
bool has_icc_profile(const std::vector<std::string>& keys) {
    return std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with("ICC_Profile:"); });
}

// Cleans every file and checks the copy; prints what each gave.
void check_files(const std::vector<fs::path>& files) {
    const bool convert = convert_on_path();
    // Turns false as soon as exiftool gives no keys for a file, and the note at the end then
    // reports the check as skipped.
    bool exiftool = true;
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::string source = test::read_file(path.string());
        const FormatSurvey before = survey_with(row, source);
        // A file with nothing to drop would make the checks below meaningless, so it counts as a
        // failure. An ASSERT leaves this function, so the files after the failing one are not
        // checked.
        ASSERT_THAT(before.kinds, testing::Not(IsEmpty())) << "each file holds something to drop";
        const test::Cleaned cleaned = clean_with(row, source);
        ASSERT_TRUE(cleaned.result.changed);
        EXPECT_NO_THROW(verify_with(row, source, cleaned.out));
        // The same file cleaned twice, once from memory and once read piece by piece through
        // FileBytes. Equal output shows that the result does not depend on how the bytes arrive.
        EXPECT_EQ(cleaned.out, test::clean_through_file(row, path.string()));
        EXPECT_THAT(survey_with(row, cleaned.out).kinds, IsEmpty());
        // A second clean must find nothing to do, and an unchanged file yields no output.
        const test::Cleaned again = clean_with(row, cleaned.out);
        EXPECT_FALSE(again.result.changed);
        EXPECT_THAT(again.out, IsEmpty());

        // Stays 0 when convert is absent, and the line printed for the file then shows 0 frames.
        std::size_t frames = 0;
        if (convert) {
            std::string error;
            const std::optional<Frames> a = decode_frames(source, &error);
            ASSERT_TRUE(a) << error;
            const std::optional<Frames> b = decode_frames(cleaned.out, &error);
            ASSERT_TRUE(b) << error;
            EXPECT_EQ(a->count, b->count);
            EXPECT_TRUE(*a == *b) << "the frames differ";
            frames = a->count;
        }
        if (const auto keys_before = test::exiftool_keys(source)) {
            const auto keys_after = test::exiftool_keys(cleaned.out);
            // Without this the next check could pass for the wrong reason: if exiftool saw no
            // comment or XMP in the source, finding none in the copy would prove nothing.
            EXPECT_THAT(metadata_keys(*keys_before), testing::Not(IsEmpty())) << "the check sees what is there";
            EXPECT_THAT(metadata_keys(*keys_after), IsEmpty());
            // The profile must survive if the source had one and must not appear if it had none.
            EXPECT_EQ(has_icc_profile(*keys_before), has_icc_profile(*keys_after));
        } else {
            exiftool = false;
        }
        std::string kinds;
        // Joins the names with commas; the separator goes in only once something stands before it.
        for (const std::string& k : before.kinds) kinds += (kinds.empty() ? "" : ", ") + k;
        std::fprintf(stderr, "%s: %zu -> %zu bytes, %zu frames equal; dropped %s\n", path.filename().c_str(),
                     source.size(), cleaned.out.size(), frames, kinds.c_str());
    }
    if (!convert) std::fprintf(stderr, "convert is not on PATH: the frames were not compared\n");
    if (!exiftool) std::fprintf(stderr, "exiftool is not on PATH: the exiftool check was skipped\n");
}

TEST(gif_files, test_data_gifs_clean_keeping_their_frames) {
    const std::vector<fs::path> files = gifs_in(PIXELVANE_GIF_DATA_DIR);
    // The exact count catches a test file that was lost or not found, which a loop over the folder
    // would pass over in silence. Adding a GIF to the folder means raising this number.
    ASSERT_EQ(3u, files.size()) << PIXELVANE_GIF_DATA_DIR;
    check_files(files);
}

TEST(gif_files, corpus_gifs_clean_keeping_their_frames) {
    // Listed before the skip check, which works because a missing folder gives an empty list.
    const std::vector<fs::path> files = gifs_in(PIXELVANE_CORPUS_VIDEO_DIR);
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_VIDEO_DIR);
    // Past the skip check, an empty list is a failure, since check_files would otherwise pass
    // without checking anything.
    ASSERT_FALSE(files.empty()) << "no GIF files in " << PIXELVANE_CORPUS_VIDEO_DIR;
    check_files(files);
}

// What the files' notes say each one holds.
TEST(gif_files, surveys_what_each_file_holds) {
    // The expected survey of one named file. kinds holds each name once in order of first
    // appearance, while comments and xmp_packets count every block: the file with two XMP packets
    // has "XMP" once in kinds and 2 here.
    struct Case {
        fs::path file;
        std::vector<std::string> kinds;
        std::vector<std::string> comments;
        std::size_t xmp_packets;
    };
    const fs::path data = PIXELVANE_GIF_DATA_DIR;
    const fs::path corpus = PIXELVANE_CORPUS_VIDEO_DIR;
    const Case cases[] = {
        // ImageMagick writes the comment before each frame.
        {data / "animated_loop_comment.gif",
         {"comments"},
         std::vector<std::string>(3, "made for the pixelvane tests"),
         0},
        {data / "still_xmp_comment.gif", {"comments", "XMP"}, {"a comment written by exiftool"}, 1},
        {corpus / "gif_xmp_twice_and_comment.gif", {"XMP", "comments"}, {"this is a comment"}, 2},
        {corpus / "gif_photoshop_xmp_alpha.gif", {"XMP"}, {}, 1},
        {corpus / "gif_comment_office_software.gif", {"comments"}, {"Software: Microsoft Office"}, 0},
    };
    // Missing files are gathered instead of ending the loop, so the files that are present still
    // get checked.
    std::string absent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        if (!fs::exists(c.file)) {
            absent += " " + c.file.string();
            continue;
        }
        const FormatSurvey s = survey_with(row, test::read_file(c.file.string()), true);
        EXPECT_EQ(c.kinds, s.kinds);
        // Comments keep their file order and are compared as a list; for the packets only the
        // number counts, as their contents differ from file to file.
        std::vector<std::string> comments;
        std::size_t packets = 0;
        for (const MetadataBlock& b : s.blocks) {
            if (b.kind == MetadataBlock::Kind::text) {
                EXPECT_EQ("Comment", b.key);
                comments.push_back(b.bytes);
            } else {
                // A block that is not text must be XMP. Any other kind ends the test.
                ASSERT_EQ(MetadataBlock::Kind::xmp, b.kind);
                EXPECT_TRUE(b.bytes.starts_with("<?xpacket begin=")) << b.bytes.substr(0, 40);
                // The packet ends with its end marker: no byte of the magic trailer is left.
                EXPECT_THAT(b.bytes.substr(b.bytes.rfind("<?xpacket end=")),
                            testing::MatchesRegex("<.xpacket end=.[rw].\\?>"));
                ++packets;
            }
        }
        EXPECT_EQ(c.comments, comments);
        EXPECT_EQ(c.xmp_packets, packets);
    }
    if (!absent.empty()) {
        // Where the shared directory is present the files are expected to be there, so an absent
        // one is a failure; elsewhere the test is marked as skipped after checking what it found.
        if (test::shared_dir_present()) FAIL() << "these files are missing:" << absent;
        GTEST_SKIP() << "the files checked, but these are absent:" << absent;
    }
}

}  // namespace
}  // namespace pixelvane
