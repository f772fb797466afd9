/*
 * Checks the PNG text helpers on byte strings built in memory, then the whole survey that hands
 * their kind of data over as blocks. The helper tests follow the path of a text chunk: its keyword
 * gives a role, its data is split and inflated, and a raw profile is turned from hexadecimal
 * digits into Exif or IPTC bytes. The survey tests then run complete small PNG files through
 * png_format() and compare kinds, orientation and blocks. Most tests loop over a local table of
 * cases and share no state, so a case can be added without touching the others.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/byte_source.h"
#include "formats/png/png_chunks.h"
#include "formats/png/png_format.h"
#include "formats/png/png_text.h"
#include "png_builder.h"

namespace pixelvane {
namespace {

using namespace png_test;
using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using Kind = MetadataBlock::Kind;

// IEND has no data, so its length field is four zero bytes and its CRC, taken over the type alone,
// is a constant. The s suffix matters, as the literal begins with a NUL.
TEST(png_chunk_bytes, make_chunk_writes_length_type_data_and_crc) {
    // The IEND chunk every PNG file ends with.
    EXPECT_EQ("\0\0\0\0IEND\xAE\x42\x60\x82"s, png::make_chunk("IEND", ""));
    // With data present, the result has to match the chunk that the test builder makes.
    EXPECT_EQ(chunk("eXIf", exif_tiff(6)), png::make_chunk("eXIf", exif_tiff(6)));
}

// The whole keyword has to match apart from case: "Raw profile type exif " with a trailing blank
// is plain text, and so is a raw profile of a type without its own role, such as icc.
TEST(png_text, reads_keywords_as_roles_ignoring_case) {
    struct Case {
        png::TextRole expected;
        const char* keyword;
    };
    const Case cases[] = {
        {png::TextRole::exif_profile, "Raw profile type exif"}, {png::TextRole::exif_profile, "raw profile type APP1"},
        {png::TextRole::xmp_profile, "Raw profile type XMP"},   {png::TextRole::iptc_profile, "Raw profile type iptc"},
        {png::TextRole::xmp_packet, "XML:com.adobe.xmp"},       {png::TextRole::text, "Raw profile type icc"},
        {png::TextRole::text, "Raw profile type exif "},        {png::TextRole::text, "Comment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(c.expected, png::text_role(c.keyword));
    }
    // The keyword ends at the first NUL. Without one it is cut at 79 bytes, the longest keyword
    // PNG allows, so 100 bytes of 'k' give 79.
    EXPECT_EQ("Title", png::text_keyword("Title\0text"s));
    EXPECT_EQ(std::string(79, 'k'), png::text_keyword(std::string(100, 'k')));
}

// A raw profile is a newline, a name line, a line with the decimal byte count, then hexadecimal
// digits. The count is an upper limit: "2" before 010203 gives two bytes, while "10" before 0102
// still gives the two that are there. Blanks and line ends between digits are skipped.
TEST(png_text, decodes_raw_profiles) {
    const std::string bytes = "Exif\0\0"s + exif_tiff(6) + std::string(40, '\xAB');
    // An empty string and nullopt differ here: a count of 0 is a valid profile without bytes,
    // while nullopt means the text could not be read as a profile.
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"ImageMagick lines", raw_profile("exif", bytes), bytes},
        {"upper-case digits", "\nAPP1\n4\nDEADbeef\n", "\xDE\xAD\xBE\xEF"s},
        {"digits split by blanks", "\nx\n      3\n0 1\n02\t03\n", "\x01\x02\x03"s},
        {"fewer digits than the length", "\nx\n     10\n0102\n", "\x01\x02"s},
        {"more digits than the length", "\nx\n2\n010203\n", "\x01\x02"s},
        {"empty", "\nx\n0\n", ""s},
        {"no leading newline", "x\n2\n0102\n", std::nullopt},
        {"no length", "\nx\nzz\n0102\n", std::nullopt},
        {"a length past 10 digits", "\nx\n12345678901\n00\n", std::nullopt},
        {"not hexadecimal", "\nx\n2\n01zz\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, png::decode_raw_profile(c.text));
    }
    // The six bytes "Exif\0\0" are removed when present, and a profile that already starts at the
    // TIFF header comes back unchanged, so both forms give the same block.
    EXPECT_EQ(exif_tiff(6), png::exif_from_profile("Exif\0\0"s + exif_tiff(6)));
    EXPECT_EQ(exif_tiff(6), png::exif_from_profile(exif_tiff(6)));
}

// The datasets may stand bare, or inside Photoshop resource 0x0404 with or without other resources
// and the Photoshop header before it. In each form the result is the datasets alone.
TEST(png_text, finds_the_iptc_datasets_of_a_profile) {
    const std::string iim = iim_dataset(1, 90, "\x1B%G") + iim_dataset(2, 25, "Autumn");
    // The data is 3 bytes, stored as 4. A reader that moved on by 3 would miss the start of the
    // 0x0404 resource placed after it.
    const std::string other = photoshop_resource(0x0425, "odd");  // padded to an even size
    struct Case {
        const char* name;
        std::string profile;
        std::optional<std::string> expected;
    };
    // In the last case the datasets alone take 19 bytes (5 + 3 and 5 + 6), so with the resource
    // header in front they cannot fit into 20. The result must be nullopt and not the part that is
    // left.
    const Case cases[] = {
        {"bare datasets", iim, iim},
        {"resource 0x0404 alone", photoshop_resource(0x0404, iim), iim},
        {"after another resource", other + photoshop_resource(0x0404, iim), iim},
        {"after the Photoshop header", "Photoshop 3.0\0"s + other + photoshop_resource(0x0404, iim), iim},
        {"no resource 0x0404", other, std::nullopt},
        {"a resource cut short", photoshop_resource(0x0404, iim).substr(0, 20), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, png::iim_from_profile(c.profile));
    }
}

// The cap is inclusive: 1000 bytes pass a cap of 1000, and a cap of 999 gives nullopt instead of a
// shortened text.
TEST(png_text, inflates_within_the_cap) {
    const std::string text(1000, 'a');
    const std::string z = deflate(text);
    EXPECT_EQ(text, png::inflate_capped(z, 1000));
    EXPECT_EQ(std::nullopt, png::inflate_capped(z, 999));
    // The last four bytes of a zlib stream are its checksum, so cutting five also reaches the
    // compressed data. An incomplete stream gives nothing, not the part inflated so far.
    EXPECT_EQ(std::nullopt, png::inflate_capped(z.substr(0, z.size() - 5), 1000));
    EXPECT_EQ(std::nullopt, png::inflate_capped("not zlib", 1000));
    // Latin-1 bytes from 0x80 up become two UTF-8 bytes, E9 turning into C3 A9 and FF into C3 BF,
    // while ASCII stays as it is.
    EXPECT_EQ("caf\xC3\xA9 \xC3\xBF"s, png::latin1_to_utf8("caf\xE9 \xFF"));
}

// The keyword is returned even when the text cannot be read. In iTXt it is followed by a
// compression flag, a method byte, a language and a translated keyword, the last two each ended by
// a NUL; "Title\0\0\0en" stops inside the language and so has no text.
TEST(png_text, reads_the_three_text_chunks) {
    struct Case {
        const char* name;
        std::string type;
        std::string data;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"tEXt", "tEXt", "Title\0caf\xE9"s, "caf\xE9"s},
        {"zTXt", "zTXt", "Title\0\0"s + deflate("long"), "long"},
        {"zTXt of another method", "zTXt", "Title\0\1"s + deflate("long"), std::nullopt},
        {"iTXt plain", "iTXt", "Title\0\0\0en\0Titel\0wei\xC3\x9F"s, "wei\xC3\x9F"s},
        {"iTXt compressed", "iTXt", "Title\0\1\0\0\0"s + deflate("packed"), "packed"},
        {"iTXt without its translated keyword", "iTXt", "Title\0\0\0en"s, std::nullopt},
        {"no NUL after the keyword", "tEXt", "Title", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const png::TextChunk t = png::read_text_chunk(c.type, c.data);
        EXPECT_EQ("Title", t.keyword);
        EXPECT_EQ(c.text, t.text);
        // The text comes back in the chunk's own encoding, and this flag tells the caller whether
        // it still needs converting to UTF-8. It is set for tEXt and zTXt even when there is no
        // text.
        EXPECT_EQ(c.type != "iTXt", t.latin1);
    }
}

// The blocks a survey hands to the decoders, in file order.
TEST(png_survey, hands_over_each_block_as_stored) {
    const std::string iim = iim_dataset(2, 25, "Autumn");
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const std::string file = picture(
        {chunk("eXIf", exif_tiff(6)),
         ztxt_chunk("Raw profile type exif", raw_profile("exif", "Exif\0\0"s + exif_tiff(3))),
         text_chunk("Raw profile type APP1", raw_profile("APP1", exif_tiff(0))),
         itxt_chunk("XML:com.adobe.xmp", xmp, true), ztxt_chunk("Raw profile type xmp", raw_profile("xmp", xmp)),
         ztxt_chunk("Raw profile type iptc", raw_profile("iptc", photoshop_resource(0x0404, iim))),
         text_chunk("Raw profile type iptc", raw_profile("iptc", iim))},
        {text_chunk("Title", "caf\xE9"), ztxt_chunk("Author", "\xC5se"),
         itxt_chunk("Description", "\xE2\x9C\x93", false, "en", "Beschreibung"), chunk("tIME", "1234567")});
    MemoryBytes src(file);
    const FormatSurvey s = png_format().survey(src, true);
    // The Exif blocks are built with 6, 3 and 0. The value reported is that of the eXIf chunk,
    // which comes first.
    EXPECT_EQ(6, s.orientation);
    // Each kind is named once, in the order it first appears, although Exif occurs three times.
    EXPECT_THAT(s.kinds, ElementsAre("Exif", "XMP", "IPTC", "text chunks", "modification time"));
    struct Expected {
        Kind kind;
        std::string key;
        std::string bytes;
    };
    // Eleven metadata chunks give ten blocks, as tIME has none. Profiles arrive unwrapped, without
    // the "Exif" prefix or the Photoshop resource, and texts arrive as UTF-8 with their keyword as
    // key, so the stored byte E9 is expected as C3 A9.
    const Expected expected[] = {
        {Kind::exif, "", exif_tiff(6)},
        {Kind::exif, "", exif_tiff(3)},
        {Kind::exif, "", exif_tiff(0)},
        {Kind::xmp, "", xmp},
        {Kind::xmp, "", xmp},
        {Kind::iptc, "", iim},
        {Kind::iptc, "", iim},
        {Kind::text, "Title", "caf\xC3\xA9"},
        {Kind::text, "Author", "\xC3\x85se"},
        {Kind::text, "Description", "\xE2\x9C\x93"},
    };
    // The sizes must match before the loop, which indexes expected by the position in s.blocks.
    ASSERT_EQ(std::size(expected), s.blocks.size());
    for (std::size_t i = 0; i < s.blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].kind, s.blocks[i].kind);
        EXPECT_EQ(expected[i].key, s.blocks[i].key);
        EXPECT_EQ(expected[i].bytes, s.blocks[i].bytes);
    }
    MemoryBytes again(file);
    EXPECT_THAT(png_format().survey(again, false).blocks, IsEmpty());
}

// One byte over the cap costs a text its block but not its mention in kinds. The second comment
// has exactly max_text_size bytes and is handed over whole, which fixes the cap as inclusive.
TEST(png_survey, names_a_text_past_the_cap_without_reading_it) {
    const std::string file = picture({ztxt_chunk("Comment", std::string(png::max_text_size + 1, ' ')),
                                      ztxt_chunk("Comment", std::string(png::max_text_size, ' '))});
    MemoryBytes src(file);
    const FormatSurvey s = png_format().survey(src, true);
    EXPECT_THAT(s.kinds, ElementsAre("text chunks"));
    ASSERT_EQ(1u, s.blocks.size());
    EXPECT_EQ(png::max_text_size, s.blocks[0].bytes.size());
}

}  // namespace
}  // namespace pixelvane
