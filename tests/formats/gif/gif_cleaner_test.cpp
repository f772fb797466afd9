// The GIF row over files put together block by block: what each kind of block
// becomes, the copy's bytes and frames, damaged files, and the copy check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "format_row_test_support.h"
#include "formats/gif/gif_format.h"
#include "gif_builder.h"

namespace pixelvane {
namespace {

using namespace gif_test;
using test::clean_with;
using test::survey_with;
using test::verify_with;
using testing::HasSubstr;
using testing::IsEmpty;
using Kind = MetadataBlock::Kind;

const FormatRow& row = gif_format();

// One block of a built file and whether the copy keeps it.
struct Part {
    std::string bytes;
    bool kept = true;
};
Part kept(std::string bytes) { return {std::move(bytes), true}; }
Part dropped(std::string bytes) { return {std::move(bytes), false}; }

// With kept_only false this is the source file, with true the copy expected from it. Both come
// from one list, so a case can't describe a source and a copy that disagree.
std::string join(const std::vector<Part>& parts, bool kept_only) {
    std::string out;
    for (const Part& p : parts)
        if (p.kept || !kept_only) out += p.bytes;
    return out;
}

// One source file and what the row must make of it. The parts stand in file order, and an empty
// kinds list means that the clean must report no change.
struct CleanCase {
    const char* name;
    std::vector<Part> parts;
    // A kind appears once, at the place of its first block, however many blocks it has: the
    // animated case drops three comments and lists "comments" once.
    std::vector<std::string> kinds;  // the survey's, in file order
};

// Each case is a complete file, from the screen to the trailer, and the mix of kept and dropped
// parts covers blocks before, between and after images. A new case needs its kinds in the order in
// which the dropped parts first appear.
std::vector<CleanCase> clean_cases() {
    // 600 bytes take three sub-blocks, so keeping the profile means copying an extension that runs
    // past a single length byte. The content is a filler, since the cases only compare bytes.
    const std::string profile(600, '\x42');
    return {
        {"comment before the image",
         {kept(screen()), dropped(comment("made by hand")), kept(graphic_control(0)), kept(image()), kept(trailer)},
         {"comments"}},
        {"XMP with its magic trailer",
         {kept(screen()), dropped(xmp_extension(xmp_packet_text())), kept(image()), kept(trailer)},
         {"XMP"}},
        // Decoders draw no plain text and give its graphic control to the
        // next image: kept, the copy renders as the source.
        {"plain text, its graphic control kept",
         {kept(screen()), kept(graphic_control(5, 1)), kept(image()), kept(graphic_control(20, 2)),
          dropped(plain_text("hello")), kept(image(8, 8, 4, 1)), kept(trailer)},
         {"plain text"}},
        {"plain text between two graphic controls",
         {kept(screen()), kept(graphic_control(7, 1)), dropped(plain_text("x")), kept(graphic_control(9, 3, 2)),
          kept(image()), kept(trailer)},
         {"plain text"}},
        {"unknown application extension",
         {kept(screen()), dropped(application("MGKIPTC0000", std::string(300, 'i'))), kept(image()), kept(trailer)},
         {"application data"}},
        {"application extension without an 11-byte identifier",
         {kept(screen()), kept(image()), dropped(extension(0xFF, "abc")), kept(trailer)},
         {"application data"}},
        {"extension of an unknown label",
         {kept(screen()), dropped(extension(0x02, "?")), kept(image()), kept(trailer)},
         {"unknown extensions"}},
        {"data after the trailer",
         {kept(screen()), kept(image()), kept(trailer), dropped("trailing bytes")},
         {"data after the image"}},
        {"every kind, named in file order",
         {kept(screen()), dropped(extension(0x02, "?")), dropped(comment("c")), kept(image()),
          dropped(xmp_extension(xmp_packet_text())), dropped(plain_text("t")), dropped(application("XYZ00000abc", "d")),
          dropped(comment("c2")), kept(trailer), dropped(std::string("\0\0", 2))},
         {"unknown extensions", "comments", "XMP", "plain text", "application data", "data after the image"}},
        {"animated with a loop extension and comments between frames",
         {kept(screen("GIF89a", 16, 12, 8)), kept(loop_extension(0)), dropped(comment("first")),
          kept(graphic_control(10, 3, 1)), kept(image(16, 12, 8, 0)), dropped(comment("second")),
          kept(graphic_control(10, std::nullopt, 2)), kept(image(8, 6, 4, 1, true, 4, 3)),
          kept(graphic_control(30, 0, 3)), kept(image(16, 12, 16, 2, true)), dropped(comment("last")), kept(trailer)},
         {"comments"}},
        {"ANIMEXTS loop extension kept",
         {kept(screen()), kept(loop_extension(3, "ANIMEXTS1.0")), dropped(comment("c")), kept(image()), kept(trailer)},
         {"comments"}},
        {"ICC profile kept",
         {kept(screen()), kept(icc_extension(profile)), dropped(xmp_extension(xmp_packet_text())), kept(image()),
          kept(trailer)},
         {"XMP"}},
        {"GIF87a, local colour table only",
         {kept(screen("GIF87a", 8, 8, 0)), kept(image(8, 8, 16, 3, true)), dropped(comment("old")), kept(trailer)},
         {"comments"}},
        {"image data over many sub-blocks",
         {kept(screen("GIF89a", 64, 64, 256)), dropped(comment(std::string(700, 'c'))), kept(image(64, 64, 256)),
          kept(trailer)},
         {"comments"}},
        {"nothing to drop",
         {kept(screen()), kept(loop_extension(0)), kept(icc_extension(profile)), kept(graphic_control(4, 2)),
          kept(image()), kept(graphic_control(4)), kept(image(8, 8, 4, 1)), kept(trailer)},
         {}},
    };
}

// Takes each case through survey, clean and verify, then runs the survey and the clean again on
// the copy. Where convert is available, the decoded frames of source and copy are compared too,
// which tests the expected bytes themselves: a case that wrongly marks a drawing block as dropped
// would pass the byte comparison but not this one.
TEST(gif_cleaner, keeps_the_kept_blocks_byte_for_byte_and_drops_the_rest) {
    const bool convert = convert_on_path();
    for (const CleanCase& c : clean_cases()) {
        SCOPED_TRACE(c.name);
        const std::string source = join(c.parts, false);
        EXPECT_EQ(c.kinds, survey_with(row, source).kinds);
        const test::Cleaned cleaned = clean_with(row, source);
        // The clean reports a change exactly when the survey named something to drop.
        EXPECT_EQ(!c.kinds.empty(), cleaned.result.changed);
        // Bytes after the trailer are the one loss the log names.
        const bool after_trailer = std::find(c.kinds.begin(), c.kinds.end(), "data after the image") != c.kinds.end();
        EXPECT_EQ(
            after_trailer ? std::vector<std::string>{"dropped: data after the image"} : std::vector<std::string>{},
            cleaned.result.notes);
        // An unchanged file gets no output at all, not a copy of the source, so the comparison
        // with the joined parts below holds only for changed files.
        if (!cleaned.result.changed) {
            EXPECT_THAT(cleaned.out, IsEmpty());
            continue;
        }
        // An assertion rather than an expectation: on a mismatch the test ends here, and the cases
        // after this one don't run.
        ASSERT_EQ(join(c.parts, true), cleaned.out);
        EXPECT_NO_THROW(verify_with(row, source, cleaned.out));
        // The copy must be a fixed point: nothing left to list and nothing for a second clean to
        // change.
        EXPECT_THAT(survey_with(row, cleaned.out).kinds, IsEmpty());
        EXPECT_FALSE(clean_with(row, cleaned.out).result.changed);
        if (!convert) continue;
        std::string error;
        const std::optional<Frames> before = decode_frames(source, &error);
        ASSERT_TRUE(before) << error;
        const std::optional<Frames> after = decode_frames(cleaned.out, &error);
        ASSERT_TRUE(after) << error;
        // The count is compared on its own so that a lost frame shows up as two numbers; the
        // comparison below covers the pixels as well but only says that they differ.
        EXPECT_EQ(before->count, after->count);
        EXPECT_TRUE(*before == *after) << "the frames differ";
    }
    if (!convert) std::fprintf(stderr, "convert is not on PATH: the frames were not compared\n");
}

// The frame comparison sees the pixels: ImageMagick decodes the builder's
// LZW data to the colours of its table.
TEST(gif_cleaner, built_images_decode_to_their_colour_indices) {
    if (!convert_on_path()) GTEST_SKIP() << "convert is not on PATH";
    struct Case {
        int colours;
        bool local;
    };
    // 2 colours exercise the raised minimum code size and 256 the widest codes, 9 bits. The local
    // flag decides which of the two tables the decoder has to use.
    for (const Case c : {Case{2, false}, Case{4, true}, Case{16, false}, Case{256, true}}) {
        SCOPED_TRACE(c.colours);
        const unsigned width = 23, height = 19;
        // A local case passes 0 colours to screen, so the file has no global table and right
        // colours can only come from the local one. The seed 5 always shifts the pixel indices,
        // but it shifts a table only when that table is local.
        const std::string gif = screen("GIF89a", width, height, c.local ? 0 : c.colours) +
                                image(width, height, c.colours, 5, c.local) + trailer;
        std::string error;
        const std::optional<Frames> frames = decode_frames(gif, &error);
        ASSERT_TRUE(frames) << error;
        ASSERT_EQ(1u, frames->count);
        // screen builds its table with seed 0 and image builds the local one with the seed it is
        // given, so the expected table must follow the same choice.
        const std::string table = colour_table(c.colours, c.local ? 5 : 0);
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                // For 4 colours, the pixel at x 2, y 1 has index (6 + 5 + 5) % 4 = 0.
                const auto i = std::size_t(pixel_index(x, y, c.colours, 5));
                // Four bytes a pixel, row by row: x 2, y 1 starts at (23 + 2) * 4 = 100.
                const std::string rgba = frames->rgba.substr((y * width + x) * 4, 4);
                // A table entry is three bytes, and the alpha is 0xFF because no graphic control
                // makes an index transparent.
                ASSERT_EQ(table.substr(i * 3, 3) + '\xFF', rgba) << x << "," << y;
            }
    }
}

TEST(gif_cleaner, survey_hands_over_comments_and_xmp_packets_in_file_order) {
    // Long enough for three sub-blocks, so the survey must join the pieces and leave out their
    // length bytes to hand back the same text.
    const std::string long_comment(600, 'q');
    const std::string source = screen() + comment("first") + xmp_extension(xmp_packet_text()) + image() +
                               comment(long_comment) + application("MGK8BIM0000", "8bim") + trailer;
    const FormatSurvey s = survey_with(row, source, true);
    // Two comments give one name here but two blocks below. The application extension is the other
    // way round: it is named as a kind and hands over no block, which is why three blocks are
    // expected from four extensions.
    EXPECT_EQ((std::vector<std::string>{"comments", "XMP", "application data"}), s.kinds);
    ASSERT_EQ(3u, s.blocks.size());
    EXPECT_EQ(Kind::text, s.blocks[0].kind);
    EXPECT_EQ("Comment", s.blocks[0].key);
    EXPECT_EQ("first", s.blocks[0].bytes);
    EXPECT_EQ(Kind::xmp, s.blocks[1].kind);
    // The packet alone, without the 258 bytes that follow it in the extension.
    EXPECT_EQ(xmp_packet_text(), s.blocks[1].bytes);
    EXPECT_EQ(long_comment, s.blocks[2].bytes);
    EXPECT_EQ(0, s.orientation);
    // Without want_blocks the survey still reads the file but hands over no contents.
    EXPECT_THAT(survey_with(row, source, false).blocks, IsEmpty());
}

// Every length the packet can end its walk at lands in the magic trailer.
TEST(gif_cleaner, xmp_packet_ends_before_the_magic_trailer_whatever_its_bytes) {
    // The packets steer the walk differently. In "<x/>" the first byte, 0x3C, jumps 61 bytes to
    // offset 57 of the trailer, where 0xC7 jumps 200 more to the final zero at 257. The lone 0xFF
    // is the longest jump and lands on the trailer's 01 value at offset 255. The 300 bytes of 0xFE
    // take a second jump inside the packet first.
    for (const std::string& packet : {std::string("<x/>"), std::string(1, '\xFF'), std::string(300, '\xFE'),
                                      std::string("\x01\x02\x03"), std::string(254, 'a') + '\xFF'}) {
        const std::string source = screen() + xmp_extension(packet) + image() + trailer;
        const FormatSurvey s = survey_with(row, source, true);
        ASSERT_EQ(1u, s.blocks.size());
        EXPECT_EQ(packet, s.blocks[0].bytes);
        // The end of the extension must be found to the byte: stopping early would leave trailer
        // bytes where the image's introducer belongs.
        EXPECT_EQ(screen() + image() + trailer, clean_with(row, source).out);
    }
}

TEST(gif_cleaner, exif_in_the_options_is_never_written) {
    CleanOptions options;
    // The length is given because the string holds zeros. It is a little-endian TIFF header
    // pointing to offset 8, where a directory with no entries stands.
    options.exif = std::string("II*\0\x08\0\0\0\0\0", 10);
    const std::string plain = screen() + image() + trailer;
    const test::Cleaned unchanged = clean_with(row, plain, options);
    // Exif in the options is no reason to rewrite a file that has nothing to drop.
    EXPECT_FALSE(unchanged.result.changed);
    EXPECT_THAT(unchanged.out, IsEmpty());
    const std::string commented = screen() + comment("c") + image() + trailer;
    const test::Cleaned cleaned = clean_with(row, commented, options);
    EXPECT_EQ(plain, cleaned.out);
    // Verify gets the same options as the clean and must accept a copy without the Exif.
    EXPECT_NO_THROW(verify_with(row, commented, cleaned.out, options));
}

TEST(gif_cleaner, recognises_both_versions_only) {
    EXPECT_TRUE(row.recognise("GIF87a\x08\x00"));
    // The six signature bytes are enough; input shorter than that, as "GIF8" below, is turned
    // down.
    EXPECT_TRUE(row.recognise("GIF89a"));
    EXPECT_FALSE(row.recognise("GIF88a"));
    EXPECT_FALSE(row.recognise("GIF8"));
    EXPECT_FALSE(row.recognise("\x89PNG\r\n\x1A\n"));
    EXPECT_EQ(".gif", row.extensions[0]);
}

TEST(gif_cleaner, damaged_files_are_refused_with_the_reason) {
    const std::string whole = screen() + comment("c") + image(16, 16, 16) + trailer;
    // Where the image starts in whole: 25 bytes of screen and 5 of comment put it at 30. The cuts
    // below are counted from here or from the end of the file, so they depend on the order of the
    // blocks in whole.
    const std::size_t image_at = screen().size() + comment("c").size();
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // Each file breaks at one place and names part of the message expected for it. The comment cut
    // at screen().size() + 4 lacks only its terminator, and the cut at image_at + 5 falls in the
    // middle of the 10-byte descriptor. Taking 2 bytes off the end removes the trailer and the
    // zero that ends the image data, while taking 1 removes the trailer alone.
    const Case cases[] = {
        {"no GIF header", "GIF88a" + whole.substr(6), "no GIF87a or GIF89a header"},
        {"screen descriptor cut short", whole.substr(0, 9), "logical screen descriptor cut short"},
        {"global colour table cut short", screen("GIF89a", 8, 8, 256).substr(0, 100), "global colour table cut short"},
        {"comment cut short", whole.substr(0, screen().size() + 4), "a comment extension cut short"},
        {"image descriptor cut short", whole.substr(0, image_at + 5), "image descriptor cut short"},
        {"local colour table cut short", screen() + image(8, 8, 16, 0, true).substr(0, 30),
         "local colour table or LZW code size cut short"},
        {"image data cut short", whole.substr(0, whole.size() - 20), "image data cut short"},
        {"image data without its terminator", whole.substr(0, whole.size() - 2), "image data cut short"},
        {"no trailer", whole.substr(0, whole.size() - 1), "no trailer: the file ends at offset"},
        {"bad block introducer", screen() + image() + std::string(1, '\0') + trailer, "a block starting with 0x00"},
        {"text where a block should be", screen() + image() + "junk" + trailer, "a block starting with 0x6A"},
        {"no image", screen() + comment("c") + trailer, "no image before the trailer"},
        {"empty file", "", "no GIF87a or GIF89a header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Survey and clean must both refuse the file, with the same reason. Neither may stop early
        // and accept a file that is damaged further on.
        for (const bool survey : {true, false}) {
            try {
                if (survey)
                    survey_with(row, c.bytes, true);
                else
                    clean_with(row, c.bytes);
                // Reached only when the call above returned without throwing.
                ADD_FAILURE() << "no format_error";
            } catch (const format_error& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.reason));
                EXPECT_THAT(e.what(), HasSubstr("GIF structure error"));
            }
        }
    }
}

TEST(gif_cleaner, verify_refuses_a_copy_that_differs_from_the_source) {
    const std::string source = screen() + loop_extension(0) + comment("c") + graphic_control(5) + image() +
                               graphic_control(5) + image(8, 8, 4, 1) + trailer;
    const std::string good = clean_with(row, source).out;
    ASSERT_NO_THROW(verify_with(row, source, good));
    ASSERT_NO_THROW(test::verify_planned_with(row, source, good));
    // The copy ends with the second image and the one-byte trailer, so counting back from the end
    // finds where that image starts.
    const std::size_t second_image = good.size() - 1 - image(8, 8, 4, 1).size();
    std::string lzw_changed = good;
    // In the image, bytes 0 to 9 are the descriptor, 10 the code size, 11 the first sub-block's
    // length, and the LZW data starts at 12. Changing byte 14 alters data but no length, so the
    // file still parses and only a comparison of bytes can tell.
    lzw_changed[second_image + 14] = char(lzw_changed[second_image + 14] ^ 0x10);
    std::string table_changed = good;
    // The table starts at 13, so this is the green value of its first entry, changed from 0x80 to
    // 0x81.
    table_changed[14] = char(table_changed[14] ^ 0x01);
    struct Case {
        const char* name;
        std::string copy;
        const char* reason;
    };
    // "a frame missing" cuts the graphic control together with its image, while "the last frame
    // missing" leaves that control behind with no image after it. Both copies are well formed up
    // to the trailer, so the refusal has to come from the comparison with the source.
    const Case cases[] = {
        {"a comment left in", source, "a block of a dropped kind: comments at offset"},
        {"image data changed", lzw_changed, "holds bytes other than the source's"},
        {"global colour table changed", table_changed, "global colour table other than the source's"},
        {"a frame missing", good.substr(0, second_image - graphic_control(5).size()) + trailer,
         "not in the source's order"},
        {"the last frame missing", good.substr(0, second_image) + trailer, "not in the source's order"},
        {"data after the trailer", good + "x", "data after the trailer"},
        {"cut before the trailer", good.substr(0, good.size() - 1), "no trailer"},
    };
    // The check against the source and the check against the clean's plan.
    const std::vector<void (*)(const FormatRow&, const std::string&, const std::string&, const CleanOptions&)> checks =
        {verify_with, test::verify_planned_with};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto check : checks) {
            try {
                // The options are spelled out because a call through a function pointer has no
                // default arguments.
                check(row, source, c.copy, {});
                ADD_FAILURE() << "no format_error";
            } catch (const format_error& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.reason));
            }
        }
    }
    // The image data itself is what the source holds: a copy that drops a
    // frame whose blocks match in size but not in bytes is caught too.
    const std::string swapped =
        screen() + loop_extension(0) + graphic_control(5) + image(8, 8, 4, 1) + graphic_control(5) + image() + trailer;
    // Both images code 64 pixels in codes of equal width, so each block of the swapped file is as
    // long as the one it replaces.
    EXPECT_THROW(verify_with(row, source, swapped), format_error);
}

// A file larger than FileBytes' buffer, read piece by piece as the batch run
// reads it.
TEST(gif_cleaner, streams_a_file_larger_than_the_read_buffer) {
    const std::string source = screen("GIF89a", 700, 700, 256) + comment("big") + image(700, 700, 256) + trailer;
    // Guards the premise of the test: 490,000 pixels at 9 bits are 551,250 bytes before any clear
    // codes, more than the 524,288 asked for here. Shrinking the image would fail at this line
    // instead of quietly testing less.
    ASSERT_GT(source.size(), std::size_t(1) << 19);
    char path[] = "/tmp/pixelvane-gif-big-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path, std::ios::binary) << source;
    // This also verifies the copy against the source read through FileBytes. An empty result would
    // mean an unopened file or an unchanged one, and the comparison below fails on both.
    const std::string out = test::clean_through_file(row, path);
    std::remove(path);
    EXPECT_EQ(screen("GIF89a", 700, 700, 256) + image(700, 700, 256) + trailer, out);
}

}  // namespace
}  // namespace pixelvane
