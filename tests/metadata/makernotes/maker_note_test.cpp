/*
 * Builds Exif blocks with a maker note inside and checks what the reader makes of them, both in a
 * JPEG and in a TIFF-structured file. A directory_builder collects the note's entries, a helper of
 * the test namespace wraps them in one maker's layout, and camera_exif puts the note into a block
 * that is written to a temporary file. The whole reader then runs over that file, and the tags the
 * note added are compared by name, text and order. Several later tests do without a file and call
 * the decoder directly on a TImageInfo, which must be given its make, and where they matter its
 * byte order, note bytes or position, before the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format_error.h"
#include "byte_builder.h"
#include "makernote_builder.h"
#include "metadata/exif/image_info.h"
#include "metadata/img_data.h"
#include "metadata/makernotes/maker_note.h"
#include "metadata/makernotes/maker_tables.h"

namespace pixelvane {
namespace {

using test::camera_exif;
using test::directory_builder;

using named_values = std::vector<std::pair<std::string, std::string>>;

// The tags a maker note added (origin 1), in the order they were stored.
named_values maker_tags(const TImageInfo& info) {
    // Because the order is kept, comparing the result with an expected list also checks the
    // sequence of the tags. A tag too many fails the comparison just as a missing one does.
    named_values out;
    for (const TTagEntry& tag : info.tags)
        if (tag.origin == 1) out.emplace_back(tag.tag_name, tag.value_text);
    return out;
}

// Reads the structure through the whole reader, as a JPEG Exif segment or as
// a TIFF-structured file.
std::unique_ptr<TimgData> read_file(const camera_exif& exif, bool as_tiff) {
    test::TempDir dir;
    const std::string path = dir.file(as_tiff ? "note.tif" : "note.jpg");
    test::write_file(path, as_tiff ? exif.tiff() : exif.jpeg());
    auto data = std::make_unique<TimgData>(build_traces_and_tags);
    // These are EXPECT checks because a fatal ASSERT can't be used in a function that returns a
    // value. A failed read therefore still returns data, and a caller that must not go on with a
    // null exif() has to assert that itself.
    EXPECT_TRUE(data->read_metadata(path));
    EXPECT_NE(nullptr, data->exif());
    return data;
}

const char* kind_name(bool as_tiff) { return as_tiff ? "TIFF file" : "JPEG Exif segment"; }

// One note layout with the tags it must give. The same exif is written out as a JPEG and as a TIFF
// file, so expected has to hold for both.
struct layout_case {
    const char* name;
    camera_exif exif;
    named_values expected;
};

std::vector<layout_case> layout_cases() {
    // Several notes carry entries on purpose that are missing from the expected list: numbers the
    // maker's table doesn't know, rows that are skipped, and tag 0.
    std::vector<layout_case> cases;

    // Tags 0x000A and 0x7777 leave nothing in the result. The lens text is worked out from four
    // fractions: 180/10 and 550/10 give 18.0-55.0, 35/10 and 56/10 give F3.5-F5.6. The first value
    // is built with an explicit length of 4 because it holds zero bytes; it is shown as four dots.
    cases.push_back({"newer Nikon with its own TIFF header",
                     {.big_endian = true,
                      .make = "NIKON CORPORATION",
                      .model = "NIKON D70",
                      .exif_version = "0221",
                      .note = test::nikon3_note(directory_builder(true)
                                                    .undefined(0x0001, std::string("\0\x02\x10\0", 4))
                                                    .shorts(0x0002, {0, 200})
                                                    .ascii(0x0004, "FINE  ")
                                                    .ascii(0x000A, "skipped")
                                                    .rationals(0x0084, {{180, 10}, {550, 10}, {35, 10}, {56, 10}})
                                                    .ascii(0x008D, "MODE2")
                                                    .shorts(0x7777, {1}))},
                     {{"FamilyID", "\"....\""},
                      {"ISOSpeed", "0, 200"},
                      {"Quality", "\"FINE  \""},
                      {"LensInformation", "18.0-55.0(mm)  F3.5-F5.6"},
                      {"ColorMode", "Mode 2 (Adobe RGB)"}}});

    // Quality and white balance are numbers here and come out as words, 12 as "2 Mpixel Fine" and
    // 5 as "Cloudy". The zoom stays the fraction it was stored as, 0/100. Tags 0x0009 and 0x0F00
    // leave nothing.
    cases.push_back({"older Nikon with a Nikon header",
                     {.make = "NIKON",
                      .model = "E950",
                      .exif_version = "0210",
                      .note = test::nikon1_note(directory_builder()
                                                    .shorts(0x0003, {12})
                                                    .shorts(0x0007, {5})
                                                    .shorts(0x0009, {1})
                                                    .rationals(0x000A, {{0, 100}})
                                                    .ascii(0x0F00, "dump"))},
                     {{"Quality", "2 Mpixel Fine"}, {"WhiteBalance", "Cloudy"}, {"DigitalZoom", "0/100"}}});

    // The same names as in the older layout sit under other numbers here and hold text. Blanks at
    // the end of a text are part of the value and have to survive, as in "AUTO" with its eight
    // blanks.
    cases.push_back(
        {"Nikon with a bare directory",
         {.make = "NIKON",
          .model = "E775",
          .exif_version = "0210",
          .note = test::bare_note(
              directory_builder().undefined(0x0001, "0100").ascii(0x0004, "NORMAL").ascii(0x0005, "AUTO        "))},
         {{"FamilyID", "\"0100\""}, {"Quality", "\"NORMAL\""}, {"WhiteBalance", "\"AUTO        \""}}});

    // The entry 0x0203 is dropped without ending the walk: Firmware, which follows it, is still
    // expected. The fraction 100/100 is neither reduced nor divided.
    cases.push_back({"Olympus",
                     {.make = "OLYMPUS OPTICAL CO.,LTD",
                      .model = "C2040Z",
                      .exif_version = "0210",
                      .note = test::olympus_note(directory_builder()
                                                     .longs(0x0200, {0, 0, 0})
                                                     .shorts(0x0201, {3})
                                                     .shorts(0x0202, {0})
                                                     .rationals(0x0204, {{100, 100}})
                                                     .shorts(0x0203, {0})
                                                     .ascii(0x0207, "SX753"))},
                     {{"SpecialMode", "0, 0, 0"},
                      {"JpegQual", "SHQ"},
                      {"Macro", "Normal"},
                      {"DigiZoom", "100/100"},
                      {"Firmware", "\"SX753\""}}});

    // The white balance 12 is looked up in the row's code list, where both 4 and 12 mean Flash.
    // Tag 0x2001 adds nothing to the stored tags.
    cases.push_back(
        {"Casio with a QVC header",
         {.make = "CASIO COMPUTER CO.,LTD.",
          .model = "EX-S1",
          .exif_version = "0220",
          .note = test::casio2_note(directory_builder(true)
                                        .shorts(0x0008, {2})
                                        .shorts(0x0014, {6})
                                        .longs(0x2001, {1})
                                        .shorts(0x2012, {12})
                                        .ascii(0x3006, "Tokyo"))},
         {{"Quality", "Super Fine"}, {"IsoSensitivity", "100"}, {"WhiteBalance", "Flash"}, {"TimeZone", "\"Tokyo\""}}});
    // The directory above was built big-endian, so the block around it is given the same order.
    // back() means the case just added, so this line has to stay directly behind its push_back.
    cases.back().exif.big_endian = true;

    // The zoom is a long, since its codes don't fit in 16 bits: 65537 is the code for "2X Digital
    // Zoom". The sensitivity 250 becomes "+2.0".
    cases.push_back({"older Casio",
                     {.make = "CASIO",
                      .model = "QV-3000EX",
                      .exif_version = "0210",
                      .note = test::bare_note(directory_builder(true)
                                                  .shorts(0x0002, {3})
                                                  .shorts(0x0008, {1})
                                                  .longs(0x000A, {65537})
                                                  .shorts(0x0014, {250}))},
                     {{"Quality", "Fine"}, {"DigitalZoom", "2X Digital Zoom"}, {"CCDSensitivity", "+2.0"}}});
    cases.back().exif.big_endian = true;

    // The two byte orders differ: the block is big-endian and the note's directory little-endian.
    // Read in the wrong order, 256 (0x0100) would turn into 1 and no longer select "Daylight". Tag
    // 0x1032 adds nothing to the stored tags.
    cases.push_back({"Fuji in a big-endian block",
                     {.big_endian = true,
                      .make = "FUJIFILM",
                      .model = "FinePix40i",
                      .exif_version = "0210",
                      .note = test::fuji_note(directory_builder(false)
                                                  .undefined(0x0000, "0130")
                                                  .ascii(0x1000, "NORMAL ")
                                                  .shorts(0x1002, {256})
                                                  .shorts(0x1020, {1})
                                                  .shorts(0x1032, {1})
                                                  .shorts(0x1031, {768}))},
                     // Version, tag 0, is traced but never stored: number 0 means no tag.
                     {{"Quality", "\"NORMAL \""},
                      {"WhiteBalance", "Daylight"},
                      {"Macro", "On"},
                      {"PictureMode", "Manual exposure"}}});

    // Arrays are taken apart: the named settings found in one come first, then the array itself as
    // one joined text. So four settings stand before ExposureInfo1 and two before CustomFunctions.
    // The leading blank in " 2" and " On" belongs to the value. Tag 0 is again not stored.
    cases.push_back({"Canon",
                     {.make = "Canon",
                      .model = "Canon DIGITAL IXUS",
                      .exif_version = "0210",
                      .note = test::bare_note(directory_builder()
                                                  .shorts(0x0000, {0, 0, 0})
                                                  .shorts(0x0001, {92, 2, 1, 3, 16})
                                                  .ascii(0x0006, "IMG:JPEG file")
                                                  .shorts(0x000F, {6, 257, 1537}))},
                     {{"Macro mode", "Normal"},
                      {"Self Timer", " 2"},
                      {"Compression Rate", "Basic"},
                      {"Flash Mode", "External flash"},
                      {"ExposureInfo1", "92, 2, 1, 3, 16"},
                      {"ImageType", "\"IMG:JPEG file\""},
                      {"Noise Reduction", " On"},
                      {"AV Shutter Speed", " 1/200 (fixed)"},
                      {"CustomFunctions", "6, 257, 1537"}}});

    // JpegQuality stays the plain number 2, with no word put in its place. Tag 0x0F00 is a skip
    // row in this table and leaves nothing, and bytes of the undefined type are shown as quoted
    // text when they are readable.
    cases.push_back({"Seiko Epson",
                     {.make = "SEIKO EPSON CORP.",
                      .model = "PhotoPC 3000Z",
                      .exif_version = "0210",
                      .note = test::seiko_note(directory_builder()
                                                   .longs(0x0200, {0, 1, 0})
                                                   .shorts(0x0201, {2})
                                                   .undefined(0x0209, "EPSONCAM")
                                                   .undefined(0x0F00, "dump"))},
                     {{"Special Mode", "0, 1, 0"}, {"JpegQuality", "2"}, {"CameraID", "\"EPSONCAM\""}}});

    // Tag 0x0F00 is an ordinary row for this maker and is stored, unlike in the Seiko table, where
    // the same number is skipped. A number's meaning therefore depends on the table that the make
    // selects.
    cases.push_back({"Sanyo",
                     {.make = "SANYO Electric Co.,Ltd",
                      .model = "S1",
                      .exif_version = "0220",
                      .note = test::sanyo_note(
                          directory_builder().shorts(0x0201, {513}).shorts(0x0202, {0}).undefined(0x0F00, "ABCDEF"))},
                     {{"JpegQuality", "513"}, {"Macro", "0"}, {"DataDump", "\"ABCDEF\""}}});

    cases.push_back(
        {"Minolta",
         {.make = "Minolta Co., Ltd.",
          .model = "DiMAGE 5",
          .exif_version = "0220",
          .note = test::bare_note(directory_builder().undefined(0x0000, "MLT0").undefined(0x0E00, "PrintIM"))},
         {{"PIMdata", "\"PrintIM\""}}});  // ModelID, tag 0, is traced only
    return cases;
}

// Each layout is read in both kinds of file against one expected list. The width is the check on
// the walk as a whole: if the note left the wrong block or byte order behind, the Exif entries
// after it would be misread.
TEST(maker_note_layouts, decode_the_same_in_a_jpeg_and_in_a_tiff_file) {
    for (const layout_case& c : layout_cases()) {
        for (bool as_tiff : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind_name(as_tiff));
            const auto data = read_file(c.exif, as_tiff);
            ASSERT_NE(nullptr, data->exif());
            const TImageInfo& info = *data->exif();
            EXPECT_EQ(c.expected, maker_tags(info));
            // The walk goes on with the Exif directory after the note, in the
            // block's own byte order.
            EXPECT_EQ(640, info.tag_integer_value("ExifImageWidth"));
            // This matters most for the Fuji case, where the note's own order differs from the
            // block's.
            EXPECT_EQ(c.exif.big_endian, info.byte_order_big_endian);
            // find_tag gives an index, so 0 is a hit as well. The raw MakerNote tag stays in the
            // list beside the tags decoded from it.
            EXPECT_LE(0, info.find_tag("MakerNote"));
        }
    }
}

// With decoding switched off, the note must still be kept byte for byte, and the Exif entries
// after it must still be read.
TEST(maker_note_layouts, a_reader_that_leaves_notes_unwalked_keeps_their_bytes_and_the_rest_of_the_walk) {
    for (const layout_case& c : layout_cases()) {
        for (bool as_tiff : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind_name(as_tiff));
            test::TempDir dir;
            const std::string path = dir.file(as_tiff ? "note.tif" : "note.jpg");
            test::write_file(path, as_tiff ? c.exif.tiff() : c.exif.jpeg());
            TimgData data(build_tags);
            // Has to be set before read_metadata, since the notes are met during that call.
            data.maker_notes_decoded = false;
            ASSERT_TRUE(data.read_metadata(path));
            ASSERT_NE(nullptr, data.exif());
            const TImageInfo& info = *data.exif();
            EXPECT_EQ(named_values{}, maker_tags(info));
            // maker_tags covers the stored tags; the listing is a separate record of entries and
            // must be free of maker-note entries too.
            EXPECT_TRUE(std::none_of(info.listing.begin(), info.listing.end(),
                                     [](const TListedEntry& e) { return e.block == TagBlock::maker_note; }));
            EXPECT_EQ(c.exif.note_bytes(), info.maker_note_bytes);
            EXPECT_EQ(640, info.tag_integer_value("ExifImageWidth"));
            EXPECT_EQ(c.exif.make, info.tag_text("Make"));
        }
    }
}

// Each traced entry starts with its own line break, so the trace begins with one and has none at
// its end. Tag 0x0203 is known but marked to be skipped and gives no line, whereas 0x7001 is in no
// row and gives "Unknown = 9".
TEST(maker_note_layouts, trace_has_a_line_per_entry_and_none_for_skip_rows) {
    const camera_exif exif = {
        .make = "OLYMPUS OPTICAL CO.,LTD",
        .note = test::olympus_note(
            directory_builder().shorts(0x0201, {2}).shorts(0x0203, {0}).shorts(0x0202, {1}).shorts(0x7001, {9}))};
    const auto data = read_file(exif, false);
    EXPECT_EQ("\r\nJpegQual = HQ\r\nMacro = Macro\r\nUnknown = 9", data->exif()->maker_note_trace);
    // The unknown tag is traced but not stored.
    EXPECT_EQ((named_values{{"JpegQual", "HQ"}, {"Macro", "Macro"}}), maker_tags(*data->exif()));
}

// The trace and the tag list are filled by different rules: the entry with number 0 gets its line
// in the trace and is missing from the tags.
TEST(maker_note_layouts, tag_zero_is_traced_but_not_stored) {
    const camera_exif exif = {
        .make = "Minolta",
        .note = test::bare_note(directory_builder().undefined(0x0000, "MLT0").undefined(0x0E00, "PIM"))};
    const auto data = read_file(exif, false);
    EXPECT_EQ("\r\nModelID = \"MLT0\"\r\nPIMdata = \"PIM\"", data->exif()->maker_note_trace);
    EXPECT_EQ((named_values{{"PIMdata", "\"PIM\""}}), maker_tags(*data->exif()));
}

// The two blanks in "Self Timer =  2" are the one after the equals sign and the one the value
// itself begins with.
TEST(maker_note_layouts, canon_array_lines_come_before_the_array_in_the_trace) {
    const camera_exif exif = {.make = "Canon", .note = test::bare_note(directory_builder().shorts(0x0001, {92, 2}))};
    const auto data = read_file(exif, false);
    EXPECT_EQ("\r\nMacro mode = Normal\r\nSelf Timer =  2\r\nExposureInfo1 = 92, 2", data->exif()->maker_note_trace);
}

TEST(maker_note_layouts, nikon_kind_follows_exif_version_model_and_note_start) {
    // Tag 3 is Quality in the older table and ColorMode in the newer one.
    const auto older = [] { return directory_builder(true).shorts(0x0003, {3}); };
    // as_tiff is part of the case because without an Exif version the kind of file decides too:
    // the same D70 note gives a tag in a TIFF file and none in a JPEG.
    struct Case {
        const char* name;
        bool as_tiff;
        const char* exif_version;
        const char* model;
        test::maker_note_layout note;
        // Empty when the note is read by rules that don't fit its layout. The read as a whole
        // still has to succeed then, since read_file expects that. For a TIFF without a version,
        // "NIKON D70" and "D1" lead to the newer table, while "NIKON E5700" and "NIKON " do not.
        named_values expected;
    };
    // clang-format off
    const Case cases[] = {
        {"0220 with own TIFF header", false, "0220", "NIKON D1X", test::nikon3_note(older()), {{"ColorMode", "3"}}},
        {"0210 with a Nikon header", false, "0210", "E950", test::nikon1_note(older()), {{"Quality", "Vga Fine"}}},
        {"0210 with a bare directory", false, "0210", "E775", test::bare_note(older()), {{"ColorMode", "3"}}},
        // A note with its own TIFF header under Exif 2.1 is read by the older
        // rules: at byte 8 there is a zero count.
        {"0210 with own TIFF header", false, "0210", "E5700", test::nikon3_note(older()), {}},
        {"TIFF, no version, D model", true, "", "NIKON D70", test::nikon3_note(older()), {{"ColorMode", "3"}}},
        {"JPEG, no version, D model", false, "", "NIKON D70", test::nikon3_note(older()), {}},
        {"TIFF, no version, E model", true, "", "NIKON E5700", test::nikon3_note(older()), {}},
        {"TIFF, no version, model ends in a blank", true, "", "NIKON ", test::nikon3_note(older()), {}},
        {"TIFF, no version, model without blank", true, "", "D1", test::nikon3_note(older()), {{"ColorMode", "3"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block is big-endian like the directories that older() builds, so a wrong result
        // points at the choice of kind and not at the byte order.
        camera_exif exif = {.big_endian = true,
                            .make = "NIKON CORPORATION",
                            .model = c.model,
                            .exif_version = c.exif_version,
                            .note = c.note};
        const auto data = read_file(exif, c.as_tiff);
        EXPECT_EQ(c.expected, maker_tags(*data->exif()));
    }
}

// "minol" is just long enough and its case doesn't matter. "MINO" is one letter short, and "KONICA
// MINOLTA" fails because its key is KONIC: the maker's name further on isn't looked for.
TEST(maker_note_layouts, make_key_is_the_first_five_letters_in_capitals) {
    const auto note = [] { return test::bare_note(directory_builder().undefined(0x0E00, "PIM")); };
    struct Case {
        const char* make;
        bool recognised;
    };
    for (const Case& c : {Case{"Minolta", true}, Case{"MINOLTA CO.,LTD", true}, Case{"minol", true},
                          Case{"KONICA MINOLTA", false}, Case{"MINO", false}, Case{"Sony", false}}) {
        SCOPED_TRACE(c.make);
        const auto data = read_file({.make = c.make, .note = note()}, false);
        EXPECT_EQ((c.recognised ? named_values{{"PIMdata", "\"PIM\""}} : named_values{}), maker_tags(*data->exif()));
        // An unrecognised make must leave no trace at all, not even a line for an unknown tag.
        EXPECT_EQ(c.recognised, !data->exif()->maker_note_trace.empty());
    }
}

TEST(maker_note_layouts, olympus_value_outside_the_note_is_read_from_the_exif_block) {
    // Offsets of an Olympus note count from the Exif TIFF header; a value that
    // lies past the note's bytes is read from the Exif block there.
    const auto build = [](std::uint32_t offset) {
        // The entry 0x0209 is written by hand with type 7 (undefined bytes), a count of 8 and the
        // given offset. Eight is the length of the text placed after the note.
        return camera_exif{
            .make = "OLYMPUS OPTICAL CO.,LTD",
            .note = test::olympus_note(directory_builder().shorts(0x0201, {1}).at_offset(0x0209, 7, 8, offset)),
            .after_note = "OLYMPCAM"};
    };
    // The block is built twice. The first build, with offset 0, tells where the bytes after the
    // note land; the second writes that place into the entry. This works because an offset takes
    // up the same space whatever its value, so nothing moves between the builds.
    const std::int64_t outside = build(0).after_note_offset();
    const auto data = read_file(build(std::uint32_t(outside)), false);
    EXPECT_EQ((named_values{{"JpegQual", "SQ"}, {"CameraID", "\"OLYMPCAM\""}}), maker_tags(*data->exif()));
}

TEST(maker_note_layouts, fuji_note_in_a_big_endian_block_keeps_the_block_order) {
    // There is no reader behind this record, so the fields that a file walk would have filled in
    // are set by hand.
    TImageInfo info(nullptr, build_traces_and_tags);
    info.byte_order_big_endian = true;
    info.camera_make = "FUJIFILM";
    info.maker_note_bytes = test::fuji_note(directory_builder(false).shorts(0x1020, {1})).bytes(0);
    decode_maker_note_entry(info);
    // The note is little-endian and was read that way, or Macro would not be "On"; the record's
    // own order has to be big-endian again afterwards.
    EXPECT_TRUE(info.byte_order_big_endian);
    EXPECT_EQ("On", info.tag_text("Macro"));
    // current_image_info is shared state outside the record, and after the call it must point at
    // the record that was decoded.
    EXPECT_EQ(&info, current_image_info);
}

// No note bytes are set here, so the answer can depend on the make alone. An empty make is a plain
// no and not an error.
TEST(maker_note_layouts, decode_answers_whether_the_make_was_recognised) {
    struct Case {
        const char* make;
        bool recognised;
    };
    for (const Case& c : {Case{"Canon", true}, Case{"olympus", true}, Case{"SANYO", true},
                          Case{"KONICA MINOLTA", false}, Case{"", false}}) {
        SCOPED_TRACE(c.make);
        TImageInfo info(nullptr, build_traces_and_tags);
        info.camera_make = c.make;
        TmsInfo decoder(false, info);
        EXPECT_EQ(c.recognised, decoder.decode_maker_note(info));
    }
}

// The heading of a note names its maker exactly when the make selects a
// layout, whatever the rest of the make says.
TEST(maker_note_layouts, a_recognised_make_has_the_makers_display_name) {
    // The display name can't be had by changing the case of the make: "SEIKO EPSON CORP." is shown
    // as Epson and "FUJIFILM" as Fujifilm.
    struct Case {
        const char* make;
        const char* name;  // null: no layout
    };
    for (const Case& c :
         {Case{"NIKON CORPORATION", "Nikon"}, Case{"OLYMPUS IMAGING CORP.", "Olympus"},
          Case{"CASIO COMPUTER CO.,LTD.", "Casio"}, Case{"FUJIFILM", "Fujifilm"}, Case{"Canon", "Canon"},
          Case{"SEIKO EPSON CORP.", "Epson"}, Case{"SANYO Electric", "Sanyo"}, Case{"minolta", "Minolta"},
          Case{"KONICA MINOLTA", nullptr}, Case{"Sony", nullptr}, Case{"", nullptr}}) {
        SCOPED_TRACE(c.make);
        const std::optional<std::string_view> name = maker_display_name(c.make);
        EXPECT_EQ(c.name != nullptr, name.has_value());
        // The second condition keeps a failed expectation above from reading an empty optional.
        if (c.name != nullptr && name) {
            EXPECT_EQ(std::string_view(c.name), *name);
        }
        TImageInfo info(nullptr, build_traces_and_tags);
        info.camera_make = c.make;
        TmsInfo decoder(false, info);
        // Ties the two lookups together: a make added to the names but not to the layouts, or the
        // other way round, fails here.
        EXPECT_EQ(name.has_value(), decoder.decode_maker_note(info));
    }
}

// The constructor takes the position over unchanged, 100, and decode_maker_note then adds 16 for a
// TIFF, giving 116. The make is one without a layout, which shows that the shift doesn't depend on
// the make being recognised.
TEST(maker_note_layouts, tiff_origin_counts_sixteen_more) {
    TImageInfo info(nullptr, build_traces_and_tags);
    info.maker_note_position = 100;
    info.camera_make = "Sony";
    for (bool tiff : {false, true}) {
        TmsInfo decoder(tiff, info);
        EXPECT_EQ(100, decoder.maker_note_origin);
        decoder.decode_maker_note(info);
        EXPECT_EQ(tiff ? 116 : 100, decoder.maker_note_origin);
    }
}

// A failure inside the maker-note walk: the walk reports it in error_text,
// gives the Exif block back, and the reader's own walk is not disturbed.
std::string failing_formatter(const std::string&) { fail_format("damaged value"); }

// The file is first read normally with the real table. Then the same note is walked again by hand
// with a table of one row, whose formatter fails on the entry 0x0006.
TEST(maker_note_layouts, failure_inside_a_note_is_reported_and_leaves_the_block) {
    const camera_exif exif = {.make = "Canon",
                              .note = test::bare_note(directory_builder().ascii(0x0006, "IMG:JPEG file"))};
    const auto data = read_file(exif, false);
    TImageInfo& info = *data->exif();
    // A copy, because the walk works on info.block itself and the comparison needs the state
    // before it.
    const std::string block = info.block;
    const TTagEntry rows[] = {
        {.tag_number = 0x0006, .tag_name = "ImageType", .caption = "ImageType", .formatter = failing_formatter},
    };
    const std::int32_t before = info.tag_count;
    info.walk_maker_note(info.maker_note_bytes, rows, 0, info.maker_note_position - 8, 0);
    // The walk is called on the image record, yet its failure shows up in the error_text of the
    // reader that owns it. The exception itself must not leave the walk.
    EXPECT_EQ("Error Detected = damaged value", data->error_text);
    EXPECT_EQ(block, info.block);
    // The entry whose formatter failed must not have been stored, not even half filled.
    EXPECT_EQ(before, info.tag_count);
    // The read itself went through the note and the directory after it.
    EXPECT_EQ("\"IMG:JPEG file\"", info.tag_text("ImageType"));
    EXPECT_EQ(640, info.tag_integer_value("ExifImageWidth"));
}

}  // namespace
}  // namespace pixelvane
