/*
 * Builds small WebP files in memory, chunk by chunk, and checks how webp_format() recognises,
 * surveys, cleans and verifies them. Expected copies are put together with the same chunk, vp8x
 * and riff helpers as the sources, so many tests can compare a copy byte for byte. Tables of cases
 * run under SCOPED_TRACE, which puts the case name in a failure. expect_good_copy adds what byte
 * equality can't show: that libwebp decodes both files to the same pixels and that a second clean
 * changes nothing. A clean that changes nothing leaves its output empty, so result.changed matters
 * before the output is read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "format_row_test_support.h"
#include "formats/common/exif_orientation.h"
#include "formats/webp/webp_format.h"
#include "webp_test_support.h"

namespace pixelvane {
namespace {

using test::chunk;
using test::riff;
using test::vp8x;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing::ThrowsMessage;

// Bits of the flags byte that opens a VP8X payload. They combine with |, so icc | exif is 0x28.
constexpr std::uint8_t anim = 0x02, xmp = 0x04, exif = 0x08, alpha = 0x10, icc = 0x20;

const std::string vp8 = test::vp8_chunk(16, 8);
// The whole chunk takes 8 + 41 + 1 = 50 bytes, a length the tamper offsets in
// catches_a_tampered_copy count on.
const std::string iccp = chunk("ICCP", std::string(41, 'i'));  // odd: padded
const std::string xmp_chunk = chunk("XMP ", "<x:xmpmeta>a</x:xmpmeta>");

// Orientation 0 leaves the tag out, so such a chunk holds only a Make entry and gives a clean
// nothing to keep. The header's explicit length of 6 is needed because a plain literal would stop
// at its first NUL.
std::string exif_chunk(int orientation, bool with_header = false) {
    return chunk("EXIF", (with_header ? std::string("Exif\0\0", 6) : std::string()) + test::exif_tiff(orientation));
}

using test::Cleaned;

Cleaned clean(const std::string& in, const CleanOptions& options = {}) {
    return test::clean_with(webp_format(), in, options);
}

FormatSurvey survey(const std::string& in, bool want_blocks = false) {
    return test::survey_with(webp_format(), in, want_blocks);
}

void verify(const std::string& in, const std::string& out, const CleanOptions& options = {}) {
    test::verify_with(webp_format(), in, out, options);
}

void verify_planned(const std::string& in, const std::string& out, const CleanOptions& options = {}) {
    test::verify_planned_with(webp_format(), in, out, options);
}

std::vector<std::string> fourccs(const std::string& webp) {
    std::vector<std::string> out;
    for (const test::ChunkView& c : test::chunks_of(webp)) out.push_back(c.fourcc);
    return out;
}

// A copy is good when it verifies, holds nothing of the dropped kinds, shows
// the source's pixels, has a RIFF size that covers it, and a second clean
// finds nothing more to do.
void expect_good_copy(const std::string& in, const std::string& out, const CleanOptions& options = {}) {
    // Only verify gets the options; the survey and the second clean below run with defaults. Tests
    // that set options.exif therefore call verify directly instead of coming through here.
    EXPECT_NO_THROW(verify(in, out, options));
    EXPECT_THAT(survey(out).kinds, IsEmpty());
    // Stops before read_le32, which throws when the four size bytes are not there. An ASSERT in a
    // helper leaves only the helper, so the calling test still goes on.
    ASSERT_GE(out.size(), 12u);
    // The RIFF size leaves out the first 8 bytes, the "RIFF" tag and the size field itself.
    EXPECT_EQ(out.size() - 8, test::read_le32(out, 4));
    EXPECT_EQ(0u, out.size() % 2);
    const auto before = test::decode_webp(in);
    // Needed before the comparison: if libwebp refused both files, two empty optionals would
    // compare equal and the check would pass.
    ASSERT_TRUE(before.has_value()) << "libwebp refuses the source";
    EXPECT_EQ(before, test::decode_webp(out));
    const Cleaned again = clean(out);
    EXPECT_FALSE(again.result.changed);
    EXPECT_THAT(again.out, IsEmpty());
}

TEST(webp_format, recognises_riff_webp_only) {
    struct Case {
        const char* name;
        std::string head;
        bool expected;
    };
    // The headers with NUL bytes pass their length explicitly. Twelve bytes are enough to
    // recognise a file, eleven are not, and RIFF alone does not count without the WEBP form type.
    const Case cases[] = {
        {"webp", riff({vp8}).substr(0, 64), true},
        {"bare header", std::string("RIFF\0\0\0\0WEBP", 12), true},
        {"avi", std::string("RIFF\0\0\0\0AVI LIST", 16), false},
        {"short", std::string("RIFF\0\0\0\0WEB", 11), false},
        {"png", "\x89PNG\r\n\x1A\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, webp_format().recognise(c.head));
    }
    EXPECT_THAT(webp_format().extensions, ElementsAre(".webp"));
}

TEST(webp_clean, drops_each_metadata_kind) {
    struct Case {
        const char* name;
        // Chunks put behind the image chunk, inside the RIFF data.
        std::vector<std::string> after_image;
        // Bytes appended behind the RIFF data, which the RIFF size does not count.
        std::string after_riff;
        // Compared as a list, so the order must match too: kinds come in the order the file holds
        // them, as the last case shows.
        std::vector<std::string> kinds;
    };
    const Case cases[] = {
        {"Exif", {exif_chunk(0)}, "", {"Exif"}},
        {"Exif with its JPEG header", {exif_chunk(0, true)}, "", {"Exif"}},
        {"XMP", {xmp_chunk}, "", {"XMP"}},
        {"XMP misspelt with a NUL", {chunk(std::string("XMP\0", 4), "<x/>")}, "", {"XMP"}},
        {"unknown chunk", {chunk("abcd", "xyz")}, "", {"unknown chunks"}},
        {"data after the RIFF data", {}, "trailing", {"data after the image"}},
        {"all, in file order",
         {xmp_chunk, chunk("zzzz", ""), exif_chunk(0)},
         "x",
         {"XMP", "unknown chunks", "Exif", "data after the image"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source sets the Exif and XMP flags in every case, even where no such chunk follows.
        // All cases must therefore end in the same copy, with only the ICC flag left.
        std::vector<std::string> chunks = {vp8x(icc | exif | xmp, 16, 8), iccp, vp8};
        chunks.insert(chunks.end(), c.after_image.begin(), c.after_image.end());
        const std::string in = riff(chunks) + c.after_riff;
        EXPECT_EQ(c.kinds, survey(in).kinds);
        const Cleaned copy = clean(in);
        EXPECT_TRUE(copy.result.changed);
        // Bytes after the RIFF data are the one loss the log names.
        EXPECT_EQ(c.after_riff.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{"dropped: data after the image"},
                  copy.result.notes);
        EXPECT_THAT(fourccs(copy.out), ElementsAre("VP8X", "ICCP", "VP8 "));
        EXPECT_EQ(riff({vp8x(icc, 16, 8), iccp, vp8}), copy.out);
        expect_good_copy(in, copy.out);
    }
}

TEST(webp_clean, keeps_the_padding_even) {
    struct Case {
        const char* name;
        std::string in;
        std::string expected;
    };
    const std::string odd_unknown = chunk("odd!", "12345");
    // Written by hand because chunk() would add the pad byte. It is 8 + 3 = 11 bytes long, which
    // makes the RIFF size odd.
    const std::string unpadded_iccp = "ICCP" + test::le32(3) + "abc";  // the last chunk, its pad byte left out
    // The XMP chunk before the ICCP chunk gives the clean something to drop, so a copy is written
    // and the missing pad byte has to be added there. The VP8X flags are 0 although an ICCP chunk
    // follows, and the expected copy keeps them at 0.
    const std::string body = "WEBP" + vp8x(0, 16, 8) + vp8 + xmp_chunk + unpadded_iccp;
    const Case cases[] = {
        {"odd chunks kept and dropped", riff({vp8x(icc, 16, 8), iccp, vp8, odd_unknown, chunk("ALPH", "a")}),
         riff({vp8x(icc, 16, 8), iccp, vp8, chunk("ALPH", "a")})},
        {"last chunk without its pad byte", "RIFF" + test::le32(std::uint32_t(body.size())) + body,
         riff({vp8x(0, 16, 8), vp8, chunk("ICCP", "abc")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cleaned copy = clean(c.in);
        EXPECT_EQ(c.expected, copy.out);
        expect_good_copy(c.in, copy.out);
    }
}

TEST(webp_clean, rewrites_the_vp8x_flags) {
    struct Case {
        const char* name;
        std::uint8_t source_flags;
        // Chunks that follow the image; the "junk" chunk stands in the second case so that there
        // is something to drop besides the flag.
        std::vector<std::string> metadata;
        // Becomes options.exif; the empty braces in the table mean no Exif is asked for.
        std::optional<std::string> exif_option;
        std::uint8_t expected_flags;
    };
    const Case cases[] = {
        {"Exif and XMP flags cleared", icc | exif | xmp, {exif_chunk(1), xmp_chunk}, {}, icc},
        {"a stale XMP flag cleared", alpha | xmp, {chunk("junk", "")}, {}, alpha},
        {"Exif flag kept for the orientation", exif | xmp, {exif_chunk(6), xmp_chunk}, {}, exif},
        {"Exif flag set for the option", icc, {}, test::exif_tiff(0), icc | exif},
        {"Exif flag set for the orientation", 0, {exif_chunk(3)}, {}, exif},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> chunks = {vp8x(c.source_flags, 16, 8), vp8};
        chunks.insert(chunks.end(), c.metadata.begin(), c.metadata.end());
        const std::string in = riff(chunks);
        CleanOptions options;
        options.exif = c.exif_option;
        const Cleaned copy = clean(in, options);
        // Without a change the output would be empty and chunks_of would have nothing to walk.
        ASSERT_TRUE(copy.result.changed);
        const std::vector<test::ChunkView> out = test::chunks_of(copy.out);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ("VP8X", out[0].fourcc);
        EXPECT_EQ(c.expected_flags, std::uint8_t(out[0].payload[0]));
        // Everything but the flags must stay. Position 9 skips the 8-byte chunk header and the
        // flags byte, leaving 3 reserved bytes and the two 3-byte canvas fields. The payload is
        // wrapped in chunk() again so that both sides start at the same offset.
        EXPECT_EQ(vp8x(c.source_flags, 16, 8).substr(9), chunk("VP8X", out[0].payload).substr(9));
        EXPECT_NO_THROW(verify(in, copy.out, options));
    }
}

// A simple file has one image chunk and no VP8X, so adding an Exif means making a VP8X whose
// canvas and alpha flag come from the bitstream. For the 24 x 10 picture the canvas fields must
// hold 23 and 9, and the lossless picture with alpha must give exif | alpha, 0x18.
TEST(webp_clean, simple_webp_gets_a_vp8x_chunk_for_its_exif) {
    struct Case {
        const char* name;
        std::string bitstream;
        int width, height;
        std::uint8_t flags;
    };
    const Case cases[] = {
        {"VP8", test::vp8_chunk(24, 10), 24, 10, exif},
        {"VP8L without alpha", test::vp8l_chunk(7, 5, false), 7, 5, exif},
        {"VP8L with alpha", test::vp8l_chunk(9, 3, true), 9, 3, exif | alpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("options.exif");
            const std::string in = riff({c.bitstream});
            CleanOptions options;
            options.exif = test::exif_tiff(0);
            const Cleaned copy = clean(in, options);
            EXPECT_TRUE(copy.result.changed);
            EXPECT_EQ(riff({vp8x(c.flags, c.width, c.height), c.bitstream, chunk("EXIF", *options.exif)}), copy.out);
            // The copy holds a full Exif by request, so it is verified with the same options and
            // its pixels are compared here.
            EXPECT_NO_THROW(verify(in, copy.out, options));
            EXPECT_EQ(test::decode_webp(in), test::decode_webp(copy.out));
        }
        {
            SCOPED_TRACE("orientation from a stray EXIF chunk");
            // The EXIF chunk has no VP8X to announce it, yet its orientation must survive. Its
            // Make entry must not: the copy gets orientation_tiff(5) in place of the source's TIFF
            // data.
            const std::string in = riff({c.bitstream, exif_chunk(5)});
            const Cleaned copy = clean(in);
            EXPECT_EQ(riff({vp8x(c.flags, c.width, c.height), c.bitstream, chunk("EXIF", orientation_tiff(5))}),
                      copy.out);
            expect_good_copy(in, copy.out);
            EXPECT_EQ(5, survey(copy.out).orientation);
        }
    }
}

TEST(webp_clean, keeps_the_orientation_in_an_exif_of_its_own) {
    struct Case {
        int orientation;
        bool with_header;
    };
    // Orientation 1 is the case that needs no Exif in the copy. The others must each give a small
    // one, whether or not the source's TIFF data stood behind an "Exif" header.
    for (const Case c : {Case{1, false}, Case{2, false}, Case{6, true}, Case{8, false}, Case{8, true}}) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << (c.with_header ? " Exif header" : ""));
        const std::string in =
            riff({vp8x(icc | exif | xmp, 16, 8), iccp, vp8, exif_chunk(c.orientation, c.with_header), xmp_chunk});
        EXPECT_EQ(c.orientation, survey(in).orientation);
        const Cleaned copy = clean(in);
        // The flag and the chunk depend on the same condition, so the VP8X never announces an Exif
        // that is not there.
        std::vector<std::string> expected = {vp8x(carries_orientation(c.orientation) ? icc | exif : icc, 16, 8), iccp,
                                             vp8};
        if (carries_orientation(c.orientation)) expected.push_back(chunk("EXIF", orientation_tiff(c.orientation)));
        EXPECT_EQ(riff(expected), copy.out);
        expect_good_copy(in, copy.out);
        // A survey reports 0 when the file holds no orientation, so a source with 1 gives a copy
        // with 0.
        EXPECT_EQ(carries_orientation(c.orientation) ? c.orientation : 0, survey(copy.out).orientation);
    }
}

// The source has orientation 6 and the option 7. Only the option's bytes may appear in the copy,
// unchanged and with their Make entry, and no second EXIF chunk for the 6.
TEST(webp_clean, writes_the_exif_option_instead_of_the_orientation) {
    const std::string in = riff({vp8x(exif, 16, 8), vp8, exif_chunk(6)});
    CleanOptions options;
    options.exif = test::exif_tiff(7);
    const Cleaned copy = clean(in, options);
    EXPECT_EQ(riff({vp8x(exif, 16, 8), vp8, chunk("EXIF", *options.exif)}), copy.out);
    EXPECT_NO_THROW(verify(in, copy.out, options));
    // Checked without the option, the copy holds an Exif other than planned.
    EXPECT_THROW(verify(in, copy.out), format_error);
}

TEST(webp_clean, copies_animation_frames_as_they_are) {
    const std::string anim_chunk = chunk("ANIM", std::string("\xFF\xFF\xFF\xFF\0\0", 6));  // background, loop forever
    // Offsets are even because ANMF stores them halved, and each frame stays inside the 12 x 10
    // canvas: the last one ends at 4 + 7 = 11 and 2 + 8 = 10. Different seeds give the frames
    // different colours, so a swapped or lost frame shows in the pixels.
    const std::vector<std::string> frames = {test::anmf_chunk(0, 0, 12, 10, 0), test::anmf_chunk(2, 4, 6, 5, 40),
                                             test::anmf_chunk(4, 2, 7, 8, 90)};
    std::vector<std::string> chunks = {vp8x(anim | alpha | exif | xmp, 12, 10), anim_chunk};
    chunks.insert(chunks.end(), frames.begin(), frames.end());
    // Taken before the metadata is appended, so only the VP8X chunk has to be replaced to get the
    // expected copy.
    std::vector<std::string> expected = chunks;
    expected[0] = vp8x(anim | alpha, 12, 10);
    chunks.push_back(exif_chunk(0));
    chunks.push_back(xmp_chunk);
    const std::string in = riff(chunks);
    const auto decoded = test::decode_webp(in);
    ASSERT_TRUE(decoded.has_value());
    // Makes sure the later pixel comparison covers three frames and not just the first.
    EXPECT_EQ(3u, decoded->frames.size());
    const Cleaned copy = clean(in);
    EXPECT_EQ(riff(expected), copy.out);
    expect_good_copy(in, copy.out);
}

// Nothing to drop means no copy at all: changed is false and the sink stays empty. The last case
// matters for repeated cleaning, as an Exif that already equals orientation_tiff must not count as
// metadata.
TEST(webp_clean, leaves_a_clean_file_alone) {
    struct Case {
        const char* name;
        std::string in;
    };
    const Case cases[] = {
        {"simple VP8", riff({vp8})},
        {"simple VP8L", riff({test::vp8l_chunk(5, 5, true)})},
        {"VP8X with ICC", riff({vp8x(icc, 16, 8), iccp, vp8})},
        {"lossy with alpha",
         riff({vp8x(alpha, 16, 8), test::alpha_vp8_chunks(16, 8)[0], test::alpha_vp8_chunks(16, 8)[1]})},
        {"orientation already alone", riff({vp8x(exif, 16, 8), vp8, chunk("EXIF", orientation_tiff(6))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(survey(c.in).kinds, IsEmpty());
        const Cleaned copy = clean(c.in);
        EXPECT_FALSE(copy.result.changed);
        EXPECT_THAT(copy.out, IsEmpty());
        // Shows that the inputs are real pictures and not left alone because they could not be
        // read.
        EXPECT_TRUE(test::decode_webp(c.in).has_value());
    }
}

TEST(webp_clean, refuses_a_broken_structure) {
    struct Case {
        const char* name;
        std::string in;
        std::string message;
    };
    const std::string good = riff({vp8x(exif, 16, 8), vp8, exif_chunk(0)});
    std::string oversized = good;
    // Raises the low byte of the RIFF size, so the file claims 2 bytes more than it has.
    oversized[4] = char(oversized[4] + 2);
    // The VP8 chunk claims 1000 bytes and has 4. Its header starts at 12 + 18 = 30, the offset
    // expected in the message.
    const std::string long_chunk = "WEBP" + vp8x(0, 16, 8) + "VP8 " + test::le32(1000) + "abcd";
    // Three bytes inside the RIFF data, too few for an 8-byte chunk header.
    const std::string stray = "WEBP" + vp8x(0, 16, 8) + vp8 + "EXI";
    const Case cases[] = {
        {"RIFF size past the end", oversized, "the RIFF size runs past the end of the file at offset 4"},
        {"cut short", good.substr(0, good.size() - 10), "the RIFF size runs past the end of the file"},
        {"chunk past the RIFF data", "RIFF" + test::le32(std::uint32_t(long_chunk.size())) + long_chunk,
         "a chunk runs past the RIFF data at offset 30"},
        {"stray bytes after the chunks", "RIFF" + test::le32(std::uint32_t(stray.size())) + stray,
         "a chunk header runs past the RIFF data"},
        {"not WEBP", "RIFF" + test::le32(4) + "WAVE", "no RIFF WEBP header at offset 0"},
        {"RIFF size below the form type", "RIFF" + test::le32(2) + "WEBP", "a RIFF size too small"},
        {"ICCP first", riff({iccp, vp8}), "the first chunk is not VP8X, VP8 or VP8L at offset 12"},
        {"no image data", riff({vp8x(icc, 16, 8), iccp}), "no image data"},
        {"VP8X too short", riff({chunk("VP8X", "abc"), vp8}), "a VP8X chunk too short for its fields"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both parts must match: the common prefix and the text for this fault. Where the offset
        // is part of the case, it is checked as well.
        const auto expected =
            ThrowsMessage<format_error>(AllOf(StartsWith("WebP structure error: "), HasSubstr(c.message)));
        // ThrowsMessage calls what it is given, hence the lambdas. Survey and clean must refuse
        // the file with the same message.
        EXPECT_THAT([&] { survey(c.in); }, expected);
        EXPECT_THAT([&] { clean(c.in); }, expected);
    }
}

TEST(webp_clean, refuses_to_size_a_canvas_from_a_damaged_bitstream) {
    std::string broken = vp8;
    // Position 11 is past the 8-byte chunk header and the 3-byte frame tag.
    broken[8 + 3] = 0;  // the key frame's start code
    CleanOptions options;
    // Asking for an Exif in a simple file is what calls for a VP8X, and so for the picture size
    // from the bitstream.
    options.exif = test::exif_tiff(0);
    EXPECT_THAT([&] { clean(riff({broken}), options); },
                ThrowsMessage<format_error>(HasSubstr("a VP8 bitstream without a key frame header")));
}

TEST(webp_survey, hands_over_the_blocks) {
    const std::string tiff = test::exif_tiff(3);
    const std::string in = riff({vp8x(exif | xmp, 16, 8), vp8, chunk("EXIF", std::string("Exif\0\0", 6) + tiff),
                                 xmp_chunk, chunk(std::string("XMP\0", 4), "<second/>")});
    // Both spellings of the XMP FourCC must come out as XMP blocks, in file order, and the Exif
    // block must start at the TIFF data without the 6-byte header.
    const FormatSurvey s = survey(in, true);
    EXPECT_EQ(3, s.orientation);
    ASSERT_EQ(3u, s.blocks.size());
    EXPECT_EQ(MetadataBlock::Kind::exif, s.blocks[0].kind);
    EXPECT_EQ(tiff, s.blocks[0].bytes);
    EXPECT_EQ(MetadataBlock::Kind::xmp, s.blocks[1].kind);
    EXPECT_EQ("<x:xmpmeta>a</x:xmpmeta>", s.blocks[1].bytes);
    EXPECT_EQ("<second/>", s.blocks[2].bytes);
    // Blocks are handed over only on request, while the orientation is found either way.
    EXPECT_THAT(survey(in, false).blocks, IsEmpty());
    EXPECT_EQ(3, survey(in, false).orientation);
}

TEST(webp_verify, catches_a_tampered_copy) {
    const std::string in =
        riff({vp8x(icc | exif | xmp, 16, 8), iccp, vp8, exif_chunk(6), xmp_chunk, chunk("abcd", "")});
    const std::string good = clean(in).out;
    // The untouched copy must pass both checks first; otherwise a throw below would prove nothing
    // about the tampering.
    ASSERT_NO_THROW(verify(in, good));
    ASSERT_NO_THROW(verify_planned(in, good));
    // The chunks before the Exif in a correct copy. The cases below rebuild the file from these
    // parts with one thing wrong.
    const std::vector<std::string> kept = {vp8x(icc | exif, 16, 8), iccp, vp8};
    const std::string exif_kept = chunk("EXIF", orientation_tiff(6));
    struct Case {
        const char* name;
        // Called anew for each check, so both verify functions get a freshly tampered copy.
        std::function<std::string()> tamper;
    };
    const Case cases[] = {
        {"image byte changed",
         [&] {
             std::string s = good;
             // Skips the RIFF header (12), VP8X (18), ICCP (50) and the VP8 chunk header (8) to
             // reach byte 20 of the bitstream. The xor flips one bit, so the byte is sure to
             // change.
             s[12 + 18 + 50 + 8 + 20] ^= 1;
             return s;
         }},
        {"ICC byte changed",
         [&] {
             std::string s = good;
             // Byte 3 of the ICC data, behind the RIFF header, VP8X and the ICCP chunk header.
             s[12 + 18 + 8 + 3] ^= 1;
             return s;
         }},
        {"XMP flag set",
         [&] {
             return riff({vp8x(icc | exif | xmp, 16, 8), iccp, vp8, exif_kept});
         }},
        {"XMP chunk left",
         [&] {
             return riff({vp8x(icc | exif, 16, 8), iccp, vp8, exif_kept, xmp_chunk});
         }},
        {"unknown chunk left",
         [&] {
             return riff({vp8x(icc | exif, 16, 8), iccp, vp8, chunk("abcd", ""), exif_kept});
         }},
        {"orientation lost",
         [&] {
             // The Exif flag is cleared along with the chunk, so the file agrees with itself and
             // only the source tells that an orientation is missing.
             return riff({vp8x(icc, 16, 8), iccp, vp8});
         }},
        {"other orientation",
         [&] {
             return riff({vp8x(icc | exif, 16, 8), iccp, vp8, chunk("EXIF", orientation_tiff(3))});
         }},
        {"whole Exif left",
         [&] {
             // Has the right orientation, 6, but also the Make entry that should be gone.
             return riff({vp8x(icc | exif, 16, 8), iccp, vp8, exif_chunk(6)});
         }},
        {"ICC chunk lost",
         [&] {
             return riff({vp8x(icc | exif, 16, 8), vp8, exif_kept});
         }},
        {"data after the RIFF data", [&] { return good + "tail"; }},
        {"cut short", [&] { return good.substr(0, good.size() - 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(verify(in, c.tamper()), format_error);
        EXPECT_THROW(verify_planned(in, c.tamper()), format_error);
    }
}

}  // namespace
}  // namespace pixelvane
