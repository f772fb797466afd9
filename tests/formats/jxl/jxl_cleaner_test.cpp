/*
 * Runs the JPEG XL format over files built in memory and checks how it recognises, surveys, cleans
 * and verifies them. The constants below are whole boxes, so an expected copy can be written as
 * the list of boxes that stay and compared byte for byte. expect_good_copy then looks at a copy
 * from several sides: it verifies, surveys and decodes it, and cleans it again. When there is
 * nothing to do, clean reports no change and writes nothing, so out is empty rather than equal to
 * the input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "format_row_test_support.h"
#include "formats/jxl/brotli_box.h"
#include "formats/jxl/jxl_format.h"
#include "jxl_test_support.h"

namespace pixelvane {
namespace {

using test::box;
using test::container;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing::ThrowsMessage;

// A real 12 by 9 image, so that libjxl can decode what the cleaner writes. It must stay above the
// jxlc and jxlp constants, which are built from it: globals in one file are initialised in the
// order they are written.
const std::string codestream = test::jxl_codestream(12, 9);
const std::string jxlc = box("jxlc", codestream);
const std::string level = box("jxll", "\x0A");
// Orientation 0 leaves the tag out. The box is 38 bytes long (8 header, 4 offset, 26 TIFF), and an
// error offset expected further down depends on that length.
const std::string exif = box("Exif", test::exif_payload(test::exif_tiff(0)));
const std::string xml = box("xml ", "<x:xmpmeta>a</x:xmpmeta>");
const std::string jumb = box("jumb", box("jumd", "description") + box("json", "{}"));
const std::string jbrd = box("jbrd", "reconstruction data");

// The codestream in two jxlp pieces: a BE 32 counter, the high bit marking
// the last piece.
const std::string jxlp_first = box("jxlp", test::be32(0) + codestream.substr(0, 20));
const std::string jxlp_last = box("jxlp", test::be32(0x80000001) + codestream.substr(20));

using test::Cleaned;

// This function and the three after it fix the format to JPEG XL. Default options ask for no Exif
// to be written.
Cleaned clean(const std::string& in, const CleanOptions& options = {}) {
    return test::clean_with(jxl_format(), in, options);
}

FormatSurvey survey(const std::string& in, bool want_blocks = false) {
    return test::survey_with(jxl_format(), in, want_blocks);
}

void verify(const std::string& in, const std::string& out, const CleanOptions& options = {}) {
    test::verify_with(jxl_format(), in, out, options);
}

void verify_planned(const std::string& in, const std::string& out, const CleanOptions& options = {}) {
    test::verify_planned_with(jxl_format(), in, out, options);
}

// A copy is good when it verifies, holds nothing of the dropped kinds, shows
// the source's pixels and a second clean finds nothing more to do.
void expect_good_copy(const std::string& in, const std::string& out) {
    EXPECT_NO_THROW(verify(in, out));
    EXPECT_THAT(survey(out).kinds, IsEmpty());
    // The source has to decode first: decode_jxl gives nullopt on failure, and two failures would
    // compare equal and pass.
    const auto before = test::decode_jxl(in);
    ASSERT_TRUE(before.has_value()) << "libjxl refuses the source";
    EXPECT_EQ(before, test::decode_jxl(out));
    const Cleaned again = clean(out);
    EXPECT_FALSE(again.result.changed);
    EXPECT_THAT(again.out, IsEmpty());
}

// A brob box, or (without a Brotli encoder in this build) a box whose
// Brotli stream is not real: the kind is still named, the block not read.
std::string brob(const std::string& inner_type, const std::string& payload) {
    return test::brob_box(inner_type, payload).value_or(box("brob", inner_type + "not brotli"));
}

TEST(jxl_format, recognises_codestream_and_container) {
    struct Case {
        const char* name;
        std::string head;
        bool expected;
    };
    // The signature box is 12 bytes long and is needed whole: 12 bytes are recognised, 11 are not.
    const Case cases[] = {
        {"codestream", codestream.substr(0, 64), true},
        {"container", container({jxlc}).substr(0, 64), true},
        {"container signature alone", container({}).substr(0, 12), true},
        {"other ISOBMFF", box("ftyp", "heic"), false},
        {"JPEG", "\xFF\xD8\xFF\xE0", false},
        {"cut signature box", container({}).substr(0, 11), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, jxl_format().recognise(c.head));
    }
    EXPECT_THAT(jxl_format().extensions, ElementsAre(".jxl"));
}

TEST(jxl_clean, drops_each_metadata_kind) {
    struct Case {
        const char* name;
        std::vector<std::string> before_codestream;
        std::vector<std::string> after_codestream;
        std::vector<std::string> kinds;
    };
    // Each kind is named once, in the order first met: "free" before the codestream and "abcd"
    // after it give a single "unknown boxes". A brob box is named after the four-byte type that
    // starts its payload; with no more than "Ex" there, it counts as unknown.
    const Case cases[] = {
        {"Exif", {exif}, {}, {"Exif"}},
        {"XMP", {xml}, {}, {"XMP"}},
        {"JUMBF", {}, {jumb}, {"JUMBF"}},
        {"compressed Exif", {brob("Exif", test::exif_payload(test::exif_tiff(0)))}, {}, {"Exif"}},
        {"compressed XMP", {brob("xml ", "<x/>")}, {}, {"XMP"}},
        {"compressed JUMBF", {}, {brob("jumb", "j")}, {"JUMBF"}},
        {"compressed unknown box", {brob("abcd", "?")}, {}, {"unknown boxes"}},
        {"brob too short for its type", {box("brob", "Ex")}, {}, {"unknown boxes"}},
        {"unknown box", {box("free", "")}, {box("abcd", "xyz")}, {"unknown boxes"}},
        {"all, in file order", {xml, box("zzzz", ""), exif}, {jumb}, {"XMP", "unknown boxes", "Exif", "JUMBF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The level box leads each file and must survive, so one expected copy, level and
        // codestream, serves all cases.
        std::vector<std::string> boxes = {level};
        boxes.insert(boxes.end(), c.before_codestream.begin(), c.before_codestream.end());
        boxes.push_back(jxlc);
        boxes.insert(boxes.end(), c.after_codestream.begin(), c.after_codestream.end());
        const std::string in = container(boxes);
        EXPECT_EQ(c.kinds, survey(in).kinds);
        const Cleaned copy = clean(in);
        EXPECT_TRUE(copy.result.changed);
        EXPECT_THAT(copy.result.notes, IsEmpty());
        EXPECT_EQ(container({level, jxlc}), copy.out);
        expect_good_copy(in, copy.out);
    }
}

TEST(jxl_clean, keeps_jpeg_reconstruction_data_only_with_its_boxes) {
    struct Case {
        const char* name;
        std::string metadata;
        bool kept;
    };
    // Rebuilding the original JPEG takes the Exif, XMP and JUMBF contents from their boxes, so
    // jbrd goes, with a note, once one of them is dropped. An unknown box plays no part in that,
    // compressed or not, and jbrd stays.
    const Case cases[] = {
        {"unknown box dropped", box("abcd", ""), true},
        {"Exif dropped", exif, false},
        {"XMP dropped", xml, false},
        {"JUMBF dropped", jumb, false},
        {"compressed XMP dropped", brob("xml ", "<x/>"), false},
        {"compressed unknown box dropped", brob("abcd", "?"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = container({c.metadata, jbrd, jxlc});
        const Cleaned copy = clean(in);
        EXPECT_TRUE(copy.result.changed);
        if (c.kept) {
            EXPECT_EQ(container({jbrd, jxlc}), copy.out);
            EXPECT_THAT(copy.result.notes, IsEmpty());
        } else {
            EXPECT_EQ(container({jxlc}), copy.out);
            EXPECT_THAT(copy.result.notes, ElementsAre("dropped: JPEG reconstruction data"));
        }
        expect_good_copy(in, copy.out);
    }
}

TEST(jxl_clean, follows_every_box_size_form) {
    struct Case {
        const char* name;
        std::vector<std::string> in;
        std::vector<std::string> expected;
        // libjxl 0.7 cannot follow a box with a largesize (it reports the
        // input as cut short); such files are checked by their bytes alone.
        bool decodable;
    };
    const std::string large_jxlc = test::large_box("jxlc", codestream);
    // A box size of 1 puts the real size in eight more bytes, and 0 means up to the end of the
    // file. Kept boxes must come out in the form they came in, so a largesize jxlc stays one. An
    // open box has to be the last, since it takes in whatever follows.
    const Case cases[] = {
        {"largesize codestream", {exif, large_jxlc}, {large_jxlc}, false},
        {"largesize Exif", {test::large_box("Exif", test::exif_payload(test::exif_tiff(0))), jxlc}, {jxlc}, true},
        {"codestream to the end of the file",
         {xml, test::open_box("jxlc", codestream)},
         {test::open_box("jxlc", codestream)},
         true},
        {"unknown box to the end of the file", {jxlc, test::open_box("abcd", "rest of the file")}, {jxlc}, true},
        {"codestream in pieces", {jxlp_first, xml, jxlp_last}, {jxlp_first, jxlp_last}, true},
        {"frame index and level kept",
         {level, exif, jxlc, box("jxli", "index")},
         {level, jxlc, box("jxli", "index")},
         true},
    };
    // The cases share one codestream, so a single decoded reference serves them all.
    const auto pixels = test::decode_jxl(container({jxlc}));
    ASSERT_TRUE(pixels.has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = container(c.in);
        const Cleaned copy = clean(in);
        EXPECT_EQ(container(c.expected), copy.out);
        EXPECT_NO_THROW(verify(in, copy.out));
        EXPECT_THAT(survey(copy.out).kinds, IsEmpty());
        EXPECT_FALSE(clean(copy.out).result.changed);
        if (c.decodable) {
            EXPECT_EQ(pixels, test::decode_jxl(copy.out));
        }
    }
}

TEST(jxl_clean, leaves_a_clean_file_alone) {
    struct Case {
        const char* name;
        std::string in;
    };
    const Case cases[] = {
        {"bare codestream", codestream},
        {"container", container({level, jxlc})},
        {"with reconstruction data and a frame index", container({jbrd, jxlp_first, jxlp_last, box("jxli", "i")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FormatSurvey s = survey(c.in, true);
        EXPECT_THAT(s.kinds, IsEmpty());
        EXPECT_THAT(s.blocks, IsEmpty());
        const Cleaned copy = clean(c.in);
        EXPECT_FALSE(copy.result.changed);
        EXPECT_THAT(copy.out, IsEmpty());
        EXPECT_TRUE(test::decode_jxl(c.in).has_value());
    }
}

TEST(jxl_clean, writes_the_exif_option_before_the_codestream) {
    const std::string tiff = test::exif_tiff(6);
    const std::string exif_box = box("Exif", test::exif_payload(tiff));
    struct Case {
        const char* name;
        std::string in;
        std::string expected;
    };
    // The new Exif box goes right before the first codestream box, even when the old one stood
    // between two pieces. In the first case dropping the XMP takes jbrd along; in the second
    // nothing is dropped, so jbrd stays, ahead of the new box. A bare codestream has no room for
    // boxes and is wrapped as jxlc in a new container.
    const Case cases[] = {
        {"container", container({level, xml, jbrd, jxlc}), container({level, exif_box, jxlc})},
        {"container without metadata", container({level, jbrd, jxlc}), container({level, jbrd, exif_box, jxlc})},
        {"codestream in pieces", container({jxlp_first, exif, jxlp_last}),
         container({exif_box, jxlp_first, jxlp_last})},
        {"bare codestream, put in a container", codestream, container({exif_box, jxlc})},
    };
    CleanOptions options;
    options.exif = tiff;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cleaned copy = clean(c.in, options);
        EXPECT_TRUE(copy.result.changed);
        EXPECT_EQ(c.expected, copy.out);
        EXPECT_NO_THROW(verify(c.in, copy.out, options));
        // The verifier needs the options the copy was made with: without them, the Exif box counts
        // as one that should have gone.
        EXPECT_THROW(verify(c.in, copy.out), format_error);
        EXPECT_EQ(test::decode_jxl(c.in), test::decode_jxl(copy.out));
        EXPECT_EQ(6, survey(copy.out).orientation);
    }
}

// Bytes after the last box that start no box (nor one of a type the row
// knows) are data after the image: named by the survey, dropped with a note.
TEST(jxl_clean, drops_data_after_the_last_box) {
    const std::string good = container({exif, jxlc});
    const Cleaned plain = clean(good);
    // Three bytes are too few for a box header; size 1 promises a 64-bit size that is not there;
    // the 0xFF bytes give a size far past the end; and so does 4000 with the unknown type "abcd".
    // None of these tails may make the file fail.
    for (const std::string& tail : {std::string("abc"), test::be32(1) + "abcd", std::string(40, '\xFF'),
                                    test::be32(4000) + "abcd" + "text a tool appended"}) {
        SCOPED_TRACE(tail);
        const std::string in = good + tail;
        EXPECT_EQ((std::vector<std::string>{"Exif", "data after the image"}), survey(in).kinds);
        const Cleaned copy = clean(in);
        EXPECT_EQ(plain.out, copy.out);
        EXPECT_THAT(copy.result.notes, testing::Contains("dropped: data after the image"));
        EXPECT_NO_THROW(verify(in, copy.out));
        EXPECT_THROW(verify(in, copy.out + tail), format_error);
    }
}

TEST(jxl_clean, refuses_a_broken_structure) {
    struct Case {
        const char* name;
        std::string in;
        std::string message;
    };
    const std::string good = container({exif, jxlc});
    // The container starts with 32 bytes of its own (12 for the signature box, 20 for ftyp), so
    // the first box given is at 32, and a codestream behind the 38-byte Exif box is at 70. A size
    // must cover its own header: 4 is below 8, and a largesize of 12 is below 16. The cut jxlp box
    // claims 20 bytes and has 11; as its type is known, that is an error and not data after the
    // image.
    const Case cases[] = {
        {"box past the end", good.substr(0, good.size() - 1), "box at offset 70 runs past the end of the file"},
        {"size below the header", container({test::be32(4) + "abcd", jxlc}),
         "the 'abcd' box at offset 32 has an impossible size"},
        {"largesize below the header", container({test::be32(1) + "abcd" + test::be64(12), jxlc}),
         "has an impossible size"},
        {"largesize past the end", container({test::be32(1) + "abcd" + test::be64(std::uint64_t(1) << 40), jxlc}),
         "box at offset 32 runs past the end of the file"},
        {"a codestream box cut short after the codestream", good + test::be32(20) + "jxlp" + "abc",
         "runs past the end of the file"},
        {"no codestream box", container({exif}), "no codestream box"},
        {"not JPEG XL", box("ftyp", "jxl ") + jxlc, "no JPEG XL signature at offset 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AllOf has no using declaration above; the call finds it through the testing namespace of
        // its arguments.
        const auto expected =
            ThrowsMessage<format_error>(AllOf(StartsWith("JPEG XL structure error: "), HasSubstr(c.message)));
        EXPECT_THAT([&] { survey(c.in); }, expected);
        EXPECT_THAT([&] { clean(c.in); }, expected);
    }
}

TEST(jxl_survey, hands_over_the_blocks) {
    const std::string tiff = test::exif_tiff(3);
    // The offset of 6 puts six filler bytes before the TIFF, and the block handed over must start
    // behind them. JUMBF gives no block, so three metadata boxes make two blocks.
    const std::string in = container({box("Exif", test::exif_payload(tiff, 6)), xml, jumb, jxlc});
    const FormatSurvey s = survey(in, true);
    EXPECT_EQ(3, s.orientation);
    ASSERT_EQ(2u, s.blocks.size());
    EXPECT_EQ(MetadataBlock::Kind::exif, s.blocks[0].kind);
    EXPECT_EQ(tiff, s.blocks[0].bytes);
    EXPECT_EQ(MetadataBlock::Kind::xmp, s.blocks[1].kind);
    EXPECT_EQ("<x:xmpmeta>a</x:xmpmeta>", s.blocks[1].bytes);
    EXPECT_THAT(survey(in, false).blocks, IsEmpty());
    // The orientation is read even when no blocks are asked for.
    EXPECT_EQ(3, survey(in, false).orientation);
}

TEST(jxl_survey, skips_an_exif_whose_offset_points_past_it) {
    // The payload is 42 bytes, 4 for the offset and 38 for the TIFF, so an offset of 100 leads
    // outside it. The box is still named, but gives neither a block nor an orientation.
    const std::string in = container({box("Exif", test::be32(100) + test::exif_tiff(3)), jxlc});
    const FormatSurvey s = survey(in, true);
    EXPECT_THAT(s.kinds, ElementsAre("Exif"));
    EXPECT_THAT(s.blocks, IsEmpty());
    EXPECT_EQ(0, s.orientation);
}

TEST(jxl_survey, inflates_compressed_blocks) {
    const auto exif_brob = test::brob_box("Exif", test::exif_payload(test::exif_tiff(8)));
    if (!exif_brob || !jxl::can_inflate_brotli()) GTEST_SKIP() << "no Brotli encoder or decoder in this build";
    const std::string in = container({*exif_brob, *test::brob_box("xml ", "<x:xmpmeta/>"), jxlc});
    const FormatSurvey s = survey(in, true);
    EXPECT_THAT(s.kinds, ElementsAre("Exif", "XMP"));
    EXPECT_EQ(8, s.orientation);
    ASSERT_EQ(2u, s.blocks.size());
    EXPECT_EQ(test::exif_tiff(8), s.blocks[0].bytes);
    EXPECT_EQ("<x:xmpmeta/>", s.blocks[1].bytes);
    EXPECT_EQ(8, survey(in, false).orientation);
    // A damaged stream costs its block only.
    std::string damaged = *exif_brob;
    // Three bytes go from the end of the stream and the size field is rewritten to match, so the
    // box walk still reaches the codestream and just the decompression fails. The kind comes from
    // the inner type, which stays readable.
    damaged.resize(damaged.size() - 3);
    damaged.replace(0, 4, test::be32(std::uint32_t(damaged.size())));
    const FormatSurvey d = survey(container({damaged, jxlc}), true);
    EXPECT_THAT(d.kinds, ElementsAre("Exif"));
    EXPECT_THAT(d.blocks, IsEmpty());
}

TEST(jxl_verify, catches_a_tampered_copy) {
    const std::string in = container({level, exif, jbrd, xml, jxlc});
    const std::string good = clean(in).out;
    ASSERT_EQ(container({level, jxlc}), good);
    ASSERT_NO_THROW(verify_planned(in, good));
    struct Case {
        const char* name;
        std::string copy;
    };
    std::string flipped = good;
    // Flips one bit in the codestream, which ends the file. The box sizes stay right, so it takes
    // a comparison of the bytes to notice.
    flipped[flipped.size() - 5] ^= 1;
    // Being a well-formed file is not enough to pass: the largesize case holds the same codestream
    // behind a 16-byte header instead of an 8-byte one, and must fail because kept boxes are
    // expected unchanged.
    const Case cases[] = {
        {"codestream byte changed", flipped},
        {"Exif box left", container({level, exif, jxlc})},
        {"XMP box left after the codestream", container({level, jxlc, xml})},
        {"reconstruction data left", container({level, jbrd, jxlc})},
        {"level box lost", container({jxlc})},
        {"boxes reordered", container({jxlc, level})},
        {"data after the boxes", good + box("abcd", "")},
        {"cut short", good.substr(0, good.size() - 1)},
        {"codestream as largesize", container({level, test::large_box("jxlc", codestream)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(verify(in, c.copy), format_error);
        EXPECT_THROW(verify_planned(in, c.copy), format_error);
    }
}

}  // namespace
}  // namespace pixelvane
