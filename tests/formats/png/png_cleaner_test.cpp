/*
 * Checks the PNG row of the format table: recognising, surveying, cleaning and verifying. Inputs
 * and expected outputs are both assembled from png_builder chunks, so a clean is compared byte for
 * byte with a file written out in the test. Most cleaning tests go through expect_clean_copy(),
 * which cleans, verifies in two ways, surveys the copy and cleans it again. Refusals are checked
 * by the text of the format_error, and the verify tests start from a good copy and damage it in
 * one way per case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/format_error.h"
#include "format_row_test_support.h"
#include "formats/common/exif_orientation.h"
#include "formats/png/png_format.h"
#include "png_builder.h"

namespace pixelvane {
namespace {

using namespace png_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing::ThrowsMessage;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

using test::Cleaned;

// This and the three wrappers below fix the format to png_format(), so the tests name just the
// files and options.
Cleaned clean(const std::string& in, const CleanOptions& options = {}) {
    return test::clean_with(png_format(), in, options);
}

FormatSurvey survey(const std::string& in, bool want_blocks = false) {
    return test::survey_with(png_format(), in, want_blocks);
}

void verify(const std::string& in, const std::string& out, const CleanOptions& options = {}) {
    test::verify_with(png_format(), in, out, options);
}

void verify_planned(const std::string& in, const std::string& out, const CleanOptions& options = {}) {
    test::verify_planned_with(png_format(), in, out, options);
}

// Cleans file, expecting a copy of exactly `expected`, which verifies, holds
// nothing to drop, and which a second clean leaves alone.
void expect_clean_copy(const std::string& file, const std::string& expected, const CleanOptions& options = {}) {
    // The source is cleaned once and that one result is used for the checks that follow; the later
    // clean runs on the copy, not on the source.
    const Cleaned c = clean(file, options);
    EXPECT_TRUE(c.result.changed);
    // Bytes after IEND are the one loss the log names.
    const std::vector<std::string> kinds = survey(file).kinds;
    // The expected notes follow from the survey of the source: one note if it reports trailing
    // data, otherwise an empty list, even when text or Exif was dropped.
    const bool after_iend = std::find(kinds.begin(), kinds.end(), "data after the image") != kinds.end();
    EXPECT_EQ(after_iend ? std::vector<std::string>{"dropped: data after the image"} : std::vector<std::string>{},
              c.result.notes);
    // The types are compared before the bytes because a failure here shows which chunk is missing
    // or misplaced, while the byte comparison prints binary data.
    EXPECT_EQ(chunk_types(expected), chunk_types(c.out));
    EXPECT_EQ(expected, c.out);
    // The copy must pass both ways of verifying, with the same options as the clean, since a given
    // Exif changes what the copy should hold.
    EXPECT_NO_THROW(verify(file, c.out, options));
    EXPECT_NO_THROW(verify_planned(file, c.out, options));
    // An Exif the options give stays, whatever it holds.
    if (!options.exif) {
        EXPECT_THAT(survey(c.out).kinds, IsEmpty());
    }
    // Cleaning must settle after one pass: on its own output it reports no change and writes
    // nothing to the sink, not even an identical copy.
    CountingSink none;
    MemoryBytes again(c.out);
    EXPECT_FALSE(png_format().clean(again, none, options).changed);
    EXPECT_EQ(0, none.size);
}

TEST(png_row, recognises_the_signature_and_names_both_extensions) {
    EXPECT_TRUE(png_format().recognise(picture({}).substr(0, 8)));
    // Seven of the eight signature bytes are not enough, and the JPEG start bytes are refused as
    // well.
    EXPECT_FALSE(png_format().recognise(std::string("\x89PNG\r\n\x1A", 7)));
    EXPECT_FALSE(png_format().recognise("\xFF\xD8\xFF\xE0"));
    EXPECT_THAT(png_format().extensions, ElementsAre(".png", ".apng"));
}

// One chunk of each dropped kind, before the IDAT and after it.
TEST(png_clean, drops_each_kind_wherever_it_sits) {
    struct Case {
        const char* name;
        std::string chunk;
        std::string kind;
    };
    // The Exif rows use exif_tiff(0), which has no orientation. With one, the copy could gain an
    // eXIf and would no longer equal the bare picture expected below.
    const Case cases[] = {
        {"tEXt", text_chunk("Comment", "hello"), "text chunks"},
        {"zTXt", ztxt_chunk("Comment", "hello"), "text chunks"},
        {"iTXt", itxt_chunk("Comment", "hello", true, "en", "Kommentar"), "text chunks"},
        {"iTXt XMP", itxt_chunk("XML:com.adobe.xmp", "<x:xmpmeta/>"), "XMP"},
        {"raw XMP", text_chunk("Raw profile type xmp", raw_profile("xmp", "<x:xmpmeta/>")), "XMP"},
        {"raw Exif", ztxt_chunk("Raw profile type exif", raw_profile("exif", "Exif\0\0"s + exif_tiff(0))), "Exif"},
        {"raw APP1", text_chunk("Raw profile type APP1", raw_profile("APP1", exif_tiff(0))), "Exif"},
        {"raw IPTC", ztxt_chunk("Raw profile type iptc", raw_profile("iptc", iim_dataset(2, 5, "t"))), "IPTC"},
        {"eXIf", chunk("eXIf", exif_tiff(0)), "Exif"},
        {"tIME", chunk("tIME", "\x07\xE8\x01\x02\x03\x04\x05"s), "modification time"},
        {"unknown ancillary", chunk("vpAg", std::string(9, '\0')), "other chunks"},
        {"registered, not kept", chunk("oFFs", std::string(9, '\0')), "other chunks"},
    };
    for (const Case& c : cases) {
        // Each chunk is tried on both sides of the IDAT, and must be the one kind surveyed and
        // leave the same bare picture behind.
        for (const bool after : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (after ? " after IDAT" : " before IDAT"));
            const std::string file = after ? picture({}, {c.chunk}) : picture({c.chunk});
            EXPECT_THAT(survey(file).kinds, ElementsAre(c.kind));
            expect_clean_copy(file, picture({}));
        }
    }
}

TEST(png_clean, drops_data_after_iend) {
    const std::string file = picture({}) + "trailing bytes";
    // There is no chunk to drop here, so the bytes after IEND alone must make the file count as
    // changed.
    EXPECT_THAT(survey(file).kinds, ElementsAre("data after the image"));
    expect_clean_copy(file, picture({}));
}

TEST(png_clean, names_each_kind_once_in_file_order) {
    // The second text chunk and the second tIME repeat kinds already seen, so seven items give
    // five names. A kind's place in the list is that of its first appearance: the modification
    // time stays first although another tIME comes last.
    const std::string file = picture({chunk("tIME", std::string(7, '\1')), text_chunk("Title", "a")},
                                     {chunk("eXIf", exif_tiff(0)), text_chunk("Author", "b"),
                                      itxt_chunk("XML:com.adobe.xmp", "<x/>"), chunk("tIME", std::string(7, '\2'))}) +
                             "tail";
    EXPECT_THAT(survey(file).kinds,
                ElementsAre("modification time", "text chunks", "Exif", "XMP", "data after the image"));
}

TEST(png_clean, keeps_the_picture_chunks_in_their_order) {
    // The payloads are mostly filler with valid CRCs. The comparison is of chunk bytes, and this
    // test does not decode the picture.
    const Strings kept = {
        chunk("cHRM", std::string(32, '\1')),
        chunk("gAMA", be32(45455)),
        chunk("iCCP", "icc\0\0"s + deflate("p")),
        chunk("sBIT", "\x08"),
        chunk("sRGB", std::string(1, '\0')),
        chunk("cICP", "\x01\x0D\x00\x01"s),
        chunk("mDCv", std::string(24, '\2')),
        chunk("cLLi", std::string(8, '\3')),
        chunk("sPLT", "p\0\x08"s + be32(7)),
        chunk("PLTE", std::string(6, '\5')),
        chunk("hIST", "\0\1\0\2"s),
        chunk("tRNS", "\0\x10"s),
        chunk("bKGD", "\0\x20"s),
        chunk("pHYs", std::string(9, '\4')),
    };
    Strings with_text;
    for (const std::string& c : kept) {
        with_text.push_back(c);
        // A text chunk after each kept one splits the kept bytes into many pieces, so a lost,
        // doubled or reordered piece would show up in the comparison.
        with_text.push_back(text_chunk("Comment", "between"));
    }
    expect_clean_copy(picture(with_text), picture(kept));
}

TEST(png_clean, keeps_the_animation_chunks_in_order) {
    // In an animated PNG, fcTL and fdAT share one sequence, here 0 to 4. The numbers sit inside
    // the chunk data, so dropping a chunk between them must leave them untouched and in order.
    const std::string fctl0 = chunk("fcTL", be32(0) + std::string(22, '\1'));
    const std::string fctl1 = chunk("fcTL", be32(1) + std::string(22, '\2'));
    const std::string fdat1 = chunk("fdAT", be32(2) + deflate("\0\1\2\0\3\4"s));
    const std::string fctl2 = chunk("fcTL", be32(3) + std::string(22, '\3'));
    // The escapes are octal, so \10 is a single byte of value 8 and the data is two rows of three
    // bytes.
    const std::string fdat2 = chunk("fdAT", be32(4) + deflate("\0\5\6\0\7\10"s));
    const std::string actl = chunk("acTL", be32(3) + be32(0));
    const std::string tm = chunk("tIME", std::string(7, '\1'));
    const std::string file =
        png_file({ihdr(), actl, text_chunk("Software", "x"), fctl0, idat(), fctl1, fdat1, tm, fctl2, fdat2, iend()});
    const std::string expected = png_file({ihdr(), actl, fctl0, idat(), fctl1, fdat1, fctl2, fdat2, iend()});
    expect_clean_copy(file, expected);
    // The file and its copy must also give the same result when read through libpng.
    EXPECT_EQ(decode_pixels(file), decode_pixels(clean(file).out));
}

// The clean notes the runs it keeps as it checks them and writes from that
// note; a file cut into more runs than it notes is walked again. Either way
// the copy is the same, with the eXIf right after IHDR.
TEST(png_clean, writes_the_same_copy_however_many_runs_it_keeps) {
    // The count is of kept stretches after the eXIf. For 3 they are the first IDAT, then two
    // pieces, then two pieces with IEND; for 1, the IDAT and IEND together. 5000 is meant to go
    // past what the clean notes.
    for (const std::size_t runs : {std::size_t(1), std::size_t(3), std::size_t(5000)}) {
        SCOPED_TRACE(std::to_string(runs) + " runs");
        // The source eXIf also holds ImageWidth, so it has to be replaced by the orientation-only
        // one rather than copied.
        Strings source{ihdr(), chunk("eXIf", exif_tiff(6)), idat()};
        Strings expected{ihdr(), chunk("eXIf", orientation_tiff(6)), idat()};
        for (std::size_t k = 1; k < runs; ++k) {
            // The data length cycles through 1, 2 and 0 bytes, which varies the chunk sizes and
            // includes empty IDATs.
            const std::string piece = chunk("IDAT", std::string(k % 3, 'x'));
            // The text chunk ends one stretch, and the two equal pieces after it form the next, so
            // a stretch is longer than a single chunk.
            source.insert(source.end(), {text_chunk("Comment", "c"), piece, piece});
            expected.insert(expected.end(), {piece, piece});
        }
        source.push_back(iend());
        expected.push_back(iend());
        const Cleaned c = clean(png_file(source));
        EXPECT_TRUE(c.result.changed);
        EXPECT_EQ(png_file(expected), c.out);
        EXPECT_NO_THROW(verify(png_file(source), c.out));
    }
}

TEST(png_clean, a_file_with_nothing_to_drop_is_left_alone) {
    // In the last file the orientation-only eXIf stands after the IDAT. It still counts as clean:
    // the clean does not rewrite a file just to move that chunk behind IHDR.
    const Strings files = {
        picture({}),
        picture({chunk("gAMA", be32(45455)), chunk("pHYs", std::string(9, '\1'))}),
        // The eXIf a copy carries for its orientation is not metadata.
        picture({chunk("eXIf", orientation_tiff(6))}),
        picture({}, {chunk("eXIf", orientation_tiff(3))}),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(testing::PrintToString(chunk_types(file)));
        EXPECT_THAT(survey(file).kinds, IsEmpty());
        CountingSink sink;
        MemoryBytes src(file);
        // An unchanged file must leave the sink empty, so a caller cannot mistake the output for a
        // copy.
        EXPECT_FALSE(png_format().clean(src, sink, {}).changed);
        EXPECT_EQ(0, sink.size);
    }
}

TEST(png_clean, a_bad_crc_in_a_dropped_chunk_is_dropped_with_it) {
    // CRCs matter for chunks that are kept. A damaged chunk that is dropped anyway must not make
    // the file fail, on either side of the IDAT.
    expect_clean_copy(picture({with_bad_crc(text_chunk("Comment", "x"))}, {with_bad_crc(chunk("tIME", "1234567"))}),
                      picture({}));
}

TEST(png_clean, refuses_what_it_cannot_follow_or_keep) {
    const std::string whole = picture({});
    // The signature is 8 bytes and the IHDR chunk 25, which gives the offset 33 seen in the
    // messages below.
    const std::size_t idat_at = 8 + ihdr().size();
    struct Case {
        const char* name;
        std::string file;
        std::string message;
        // The survey walks the structure without refusing a bad CRC, so rows with false must pass
        // it and fail just in the clean.
        bool survey_too;  // a structure error, not a damaged kept chunk
    };
    // The cuts are placed from the IDAT's start: 20 bytes in, its length and type are readable but
    // its end is missing; 5 bytes in, even the 8-byte header is incomplete. The length 80 00 00 00
    // is 2^31, one above the limit.
    const Case cases[] = {
        {"unknown critical before IDAT", picture({chunk("ABCD", "x")}),
         "PNG structure error: unknown critical chunk ABCD at offset 33", true},
        {"unknown critical after IDAT", picture({}, {chunk("ABCD", "x")}), "unknown critical chunk ABCD", true},
        {"bad CRC in IDAT", png_file({ihdr(), with_bad_crc(idat()), iend()}),
         "PNG structure error: bad CRC in chunk IDAT at offset 33", false},
        {"bad CRC in IHDR", png_file({with_bad_crc(ihdr()), idat(), iend()}), "bad CRC in chunk IHDR at offset 8",
         false},
        {"bad CRC in a kept ancillary", picture({with_bad_crc(chunk("gAMA", be32(1)))}), "bad CRC in chunk gAMA",
         false},
        {"cut inside IDAT", whole.substr(0, idat_at + 20), "chunk IDAT runs past the end of the file at offset 33",
         true},
        {"cut inside a chunk header", whole.substr(0, idat_at + 5), "the file ends before IEND at offset 33", true},
        {"no IEND", png_file({ihdr(), idat()}), "the file ends before IEND", true},
        {"only the signature", whole.substr(0, 8), "the file ends before IHDR at offset 8", true},
        {"no signature", "GIF89a" + whole.substr(6), "no PNG signature at offset 0", true},
        {"IDAT first", png_file({idat(), ihdr(), iend()}), "the first chunk is IDAT, not IHDR", true},
        {"length above 2^31 - 1", png_file({ihdr(), "\x80\0\0\0IDAT"s, iend()}), "a chunk length above 2^31 - 1", true},
        {"type with a digit", png_file({ihdr(), chunk("IDA1", "x"), idat(), iend()}),
         "a chunk type that is not four letters at offset 33", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { clean(c.file); }, ThrowsMessage<format_error>(HasSubstr(c.message)));
        // A row may give just a part of the message, so the common prefix is checked separately
        // for each of them.
        EXPECT_THAT([&] { clean(c.file); }, ThrowsMessage<format_error>(StartsWith("PNG structure error: ")));
        if (c.survey_too) {
            EXPECT_THAT([&] { survey(c.file); }, ThrowsMessage<format_error>(HasSubstr(c.message)));
        } else {
            EXPECT_NO_THROW(survey(c.file));
        }
    }
}

TEST(png_clean, carries_the_orientation_in_a_minimal_exif_after_ihdr) {
    struct Case {
        const char* name;
        std::string metadata;
        int orientation;
    };
    // Orientation can come from an eXIf or from a raw profile, with or without the "Exif" prefix
    // before the TIFF bytes. 0 stands for none found.
    const Case cases[] = {
        {"eXIf", chunk("eXIf", exif_tiff(6)), 6},
        {"eXIf after IDAT", chunk("eXIf", exif_tiff(5)), 5},
        {"raw profile in zTXt", ztxt_chunk("Raw profile type exif", raw_profile("exif", "Exif\0\0"s + exif_tiff(8))),
         8},
        {"raw APP1 profile in tEXt", text_chunk("Raw profile type APP1", raw_profile("APP1", exif_tiff(2))), 2},
        {"orientation 1", chunk("eXIf", exif_tiff(1)), 1},
        {"no orientation", chunk("eXIf", exif_tiff(0)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string phys = chunk("pHYs", std::string(9, '\1'));
        // The case's name picks the side of the IDAT: a name containing "after" puts the metadata
        // behind it, so renaming a case can change what it tests.
        const bool after = std::string(c.name).find("after") != std::string::npos;
        const std::string file = after ? picture({phys}, {c.metadata}) : picture({phys, c.metadata});
        EXPECT_EQ(c.orientation, survey(file).orientation);
        // carries_orientation() decides whether an eXIf is expected at all. When it is, it comes
        // before the pHYs, although the source had its metadata behind that chunk or behind the
        // IDAT.
        const std::string expected = carries_orientation(c.orientation)
                                         ? picture({chunk("eXIf", orientation_tiff(c.orientation)), phys})
                                         : picture({phys});
        expect_clean_copy(file, expected);
    }
}

TEST(png_clean, the_first_exif_with_an_orientation_decides) {
    // The first eXIf has no orientation and is passed over, the raw profile gives 7, and the 3
    // after the IDAT comes too late. A raw profile thus counts the same as an eXIf, and file order
    // decides.
    const std::string file =
        picture({chunk("eXIf", exif_tiff(0)), text_chunk("Raw profile type exif", raw_profile("exif", exif_tiff(7)))},
                {chunk("eXIf", exif_tiff(3))});
    EXPECT_EQ(7, survey(file).orientation);
    expect_clean_copy(file, png_file({ihdr(), chunk("eXIf", orientation_tiff(7)), idat(), iend()}));
}

TEST(png_clean, a_second_orientation_only_exif_is_dropped) {
    const std::string file = picture({chunk("eXIf", orientation_tiff(6))}, {chunk("eXIf", orientation_tiff(6))});
    // One such eXIf is not metadata, but a repeat is, even with identical bytes. The first stays
    // and the second is surveyed as Exif.
    EXPECT_THAT(survey(file).kinds, ElementsAre("Exif"));
    expect_clean_copy(file, picture({chunk("eXIf", orientation_tiff(6))}));
}

TEST(png_clean, writes_the_exif_the_options_give) {
    const std::string exif = exif_tiff(4);
    const CleanOptions options{.exif = exif};
    // The given Exif, with orientation 4, replaces the file's own with 6; the two are not merged.
    // It also holds ImageWidth, which is why expect_clean_copy() skips the survey of the copy when
    // the options give an Exif.
    expect_clean_copy(picture({text_chunk("Title", "t"), chunk("eXIf", exif_tiff(6))}), picture({chunk("eXIf", exif)}),
                      options);
    // A clean file gains it; a file already holding just it is left alone.
    expect_clean_copy(picture({}), picture({chunk("eXIf", exif)}), options);
    EXPECT_FALSE(clean(picture({chunk("eXIf", exif)}), options).result.changed);
}

TEST(png_verify, refuses_a_tampered_copy) {
    // The empty second IDAT gives the cases a kept chunk without data, whose loss or doubling
    // leaves the joined image data the same but must still be refused.
    const std::string source =
        picture({chunk("eXIf", exif_tiff(6)), chunk("pHYs", std::string(9, '\1')), text_chunk("Comment", "c")},
                {chunk("IDAT", ""), text_chunk("Comment", "d")});
    const std::string good = clean(source).out;
    // The undamaged copy has to pass first, or the refusals below would prove nothing about the
    // damage.
    ASSERT_NO_THROW(verify(source, good));
    const std::string exif = chunk("eXIf", orientation_tiff(6));
    const std::string phys = chunk("pHYs", std::string(9, '\1'));
    const std::string empty_idat = chunk("IDAT", "");
    const std::size_t last_two_chunks = empty_idat.size() + iend().size();
    const std::size_t crc_size = 4;
    // Takes the bytes by value, so good stays intact for the other cases.
    const auto flip_byte = [](std::string bytes, std::size_t at) {
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string copy;
        std::string message;
    };
    // Kept chunks are compared in order, so a lost pHYs is reported at the IDAT found in its
    // place. The flipped byte is the last data byte of the first IDAT: 24 bytes of later chunks
    // and 4 of CRC lie behind it. Cutting 12 bytes removes exactly the IEND.
    const Case cases[] = {
        {"IDAT data changed, CRC matching", png_file({ihdr(), exif, phys, chunk("IDAT", "x"), empty_idat, iend()}),
         "chunk IDAT differs from the source's"},
        {"an IDAT byte changed, CRC left", flip_byte(good, good.size() - last_two_chunks - crc_size - 1),
         "bad CRC in chunk IDAT"},
        {"a text chunk left", png_file({ihdr(), exif, phys, idat(), empty_idat, text_chunk("Comment", "d"), iend()}),
         "chunk tEXt was not dropped"},
        {"pHYs lost", png_file({ihdr(), exif, idat(), empty_idat, iend()}), "chunk IDAT differs from the source's"},
        {"the last IDAT lost", png_file({ihdr(), exif, phys, idat(), iend()}), "differs from the source's"},
        {"chunks swapped", png_file({ihdr(), exif, idat(), phys, empty_idat, iend()}), "differs"},
        {"a chunk added", png_file({ihdr(), exif, phys, idat(), empty_idat, empty_idat, iend()}), "differs"},
        {"no eXIf", png_file({ihdr(), phys, idat(), empty_idat, iend()}), "not followed by the expected eXIf"},
        {"another orientation",
         png_file({ihdr(), chunk("eXIf", orientation_tiff(3)), phys, idat(), empty_idat, iend()}),
         "not followed by the expected eXIf"},
        {"the eXIf moved", png_file({ihdr(), phys, exif, idat(), empty_idat, iend()}),
         "not followed by the expected eXIf"},
        {"data after IEND", good + "x", "data after IEND"},
        {"cut before IEND", good.substr(0, good.size() - 12), "the file ends before IEND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways of verifying must refuse the copy with the same message, so neither can be
        // looser than the other on these cases.
        EXPECT_THAT([&] { verify(source, c.copy); }, ThrowsMessage<format_error>(HasSubstr(c.message)));
        EXPECT_THAT([&] { verify_planned(source, c.copy); }, ThrowsMessage<format_error>(HasSubstr(c.message)));
    }
}

TEST(png_verify, takes_the_source_as_its_own_copy_only_when_it_is_clean) {
    // The sRGB chunk is one the clean keeps, so source and copy may be the same bytes. With a text
    // chunk the identical bytes are refused: equality with the source is not enough.
    const std::string clean_file = picture({chunk("sRGB", std::string(1, '\0'))});
    EXPECT_NO_THROW(verify(clean_file, clean_file));
    const std::string with_text = picture({text_chunk("Comment", "c")});
    EXPECT_THAT([&] { verify(with_text, with_text); }, ThrowsMessage<format_error>(HasSubstr("was not dropped")));
}

}  // namespace
}  // namespace pixelvane
