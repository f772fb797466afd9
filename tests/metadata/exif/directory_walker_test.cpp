/*
 * Tests the walk over Exif directories and maker notes with small blocks built in memory.
 * tiff_builder lays out directories and values, decode_segment runs them through a TimgData, and
 * the tests then read the stored tags, the trace, the key values and the error text. Some tests
 * fill a TImageInfo themselves and call walk_directory or walk_maker_note, which lets them choose
 * the base and the start. Positions count from 1 and offsets from 0, so most expected numbers are
 * an offset plus a base. visited_directories, trace_level, interpret_values and multi_line_result
 * are shared by the whole program, not held by one decode.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/format_error.h"
#include "exif_test_support.h"
#include "metadata/exif/tag_tables.h"
#include "metadata/exif/value_format.h"

namespace pixelvane {
namespace {

using test::decode_segment;
using test::exif_segment_content;
using test::setting_guard;
using test::tiff_builder;
using test::trace_lines;

// One directory with the entries a test adds, decoded as an Exif segment.
struct one_directory {
    // Must stay ahead of ifd0, whose initializer calls t.add_directory(); members are built in the
    // order of their declaration.
    tiff_builder t;
    int ifd0;
    TimgData d{build_traces_and_tags};
    explicit one_directory(bool big = false) : t(big), ifd0(t.add_directory()) {}
    // Builds the bytes only now, so entries have to be added before the call. The reference points
    // into d and is good only as long as this object lives.
    TImageInfo& decode() {
        decode_segment(d, exif_segment_content(t.bytes()));
        return *d.exif();
    }
};

// The content starts with two length bytes, then "Exif" at indexes 2 to 5, a zero at 6, one more
// byte at 7 and the byte order mark at 8 and 9. The byte at 7 may have another value; the zero at
// 6 and the mark may not.
TEST(exif_segment, header_checks) {
    const std::string tiff = [] {
        tiff_builder t(false);
        t.add_ascii(t.add_directory(), 0x010F, "Canon");
        return t.bytes();
    }();
    const std::string good = exif_segment_content(tiff);
    // error is the text left in the container. For a decode with nothing to report that is
    // not_exif_text, not an empty string.
    struct Case {
        const char* what;
        std::string content;
        const char* error;
        int tags;
    };
    std::string any_byte8 = good;
    any_byte8[7] = 'x';
    std::string not_zero = good;
    not_zero[6] = 'x';
    std::string mixed_mark = good;
    mixed_mark[8] = 'M';
    mixed_mark[9] = 'm';
    for (const Case& c :
         {Case{"good", good, not_exif_text, 1}, Case{"byte 8", any_byte8, not_exif_text, 1},
          Case{"Exif then x", not_zero, "Incorrect Exif header", 0},
          Case{"short", good.substr(0, 6), "Incorrect Exif header", 0}, Case{"empty", "", "Incorrect Exif header", 0},
          Case{"Mm", mixed_mark, "Invalid Exif alignment marker", 0}}) {
        SCOPED_TRACE(c.what);
        TimgData d(build_traces_and_tags);
        decode_segment(d, c.content);
        EXPECT_EQ(c.error, d.error_text);
        // The TImageInfo is there even after a bad header, with no tags in it.
        ASSERT_TRUE(d.exif());
        EXPECT_EQ(c.tags, d.exif()->tag_count);
    }
}

// The mark in the header has to reach both objects. The container uses its own copy of the order,
// and a decoder with the wrong one would read the short 6 as 0x0600.
TEST(exif_segment, byte_order_goes_to_container_and_decoder) {
    for (const bool big : {false, true}) {
        one_directory s(big);
        s.t.add_shorts(s.ifd0, 0x0112, {6});
        const TImageInfo& info = s.decode();
        EXPECT_EQ(big, s.d.byte_order_big_endian);
        EXPECT_EQ(big, info.byte_order_big_endian);
        // \xB0 is the degree sign as a single Latin-1 byte, not UTF-8.
        EXPECT_EQ("CounterClockwise 90\xB0", info.tag_text("Orientation"));
        EXPECT_EQ(s.d.block, info.block);
    }
}

TEST(exif_segment, first_directory_offset_0_or_8_starts_at_17) {
    for (const int offset : {0, 8}) {
        one_directory s;
        s.t.add_ascii(s.ifd0, 0x0110, "Model");
        std::string content = exif_segment_content(s.t.bytes());
        // Index 12 is the lowest byte of the little-endian offset to the first directory: 2 length
        // bytes, 6 of Exif header, 2 of mark and 2 of magic number come before it.
        content[12] = char(offset);
        decode_segment(s.d, content);
        // Each item is [base:position]. Offset 8 with base 9 gives position 17, and offset 0 is
        // taken for the same place. The exact match on both rounds also shows that a decode starts
        // the record afresh.
        EXPECT_EQ("[9:17]", visited_directories) << offset;
        EXPECT_EQ("Model", s.d.exif()->camera_model);
    }
}

TEST(exif_segment, directory_size_test_uses_length_not_position) {
    // length 100: data_length 94, base + data_length 103. 8 entries take 98
    // bytes, 9 take 110.
    for (const int entries : {8, 9}) {
        // Offset 200 lies beyond the declared length of 100, yet 8 entries are still accepted
        // there, since only the size of the directory is tested.
        for (const std::uint32_t offset : {8u, 200u}) {
            SCOPED_TRACE(std::to_string(entries) + " entries at " + std::to_string(offset));
            tiff_builder t(false);
            const int ifd0 = t.add_directory();
            for (int i = 0; i < entries; ++i) t.add_shorts(ifd0, 0x0112, {1});
            std::string tiff = t.bytes();
            if (offset != 8) {
                // Moves the directory by padding: 4 bytes of mark and magic, 4 of the new offset
                // and 200 - 8 = 192 zeros put it at exactly 200. The values are shorts held inside
                // their entries, so no other offset needs to change.
                tiff = tiff.substr(0, 4) + t.u32(offset) + std::string(offset - 8, '\0') + tiff.substr(8);
            }
            TimgData d(build_traces_and_tags);
            decode_segment(d, exif_segment_content(tiff), 100);
            EXPECT_EQ(entries == 8 ? 8 : 0, d.exif()->tag_count);
            EXPECT_EQ(entries == 8 ? not_exif_text : "Illegally sized directory", d.error_text);
        }
    }
}

// The three bad entries leave neither a trace line nor a tag, and the walk goes on to the good one
// after them.
TEST(exif_directory, entries_with_no_size_are_passed_over) {
    one_directory s;
    s.t.add_entry(s.ifd0, 0x0112, 3, 0, "");       // no components
    s.t.add_entry(s.ifd0, 0x0110, 0, 4, "abcd");   // type 0
    s.t.add_entry(s.ifd0, 0x0131, 13, 4, "abcd");  // type above 12
    s.t.add_shorts(s.ifd0, 0x0128, {2});
    const TImageInfo& info = s.decode();
    EXPECT_EQ(std::vector<std::string>{"Resolution Unit = Inch"}, trace_lines(info.trace_text));
    EXPECT_EQ(1, info.tag_count);
}

TEST(exif_directory, inline_and_out_of_line_values) {
    one_directory s;
    s.t.add_shorts(s.ifd0, 0x0128, {3});
    s.t.add_ascii(s.ifd0, 0x0131, "abcd");  // 5 bytes: out of line
    const TImageInfo& info = s.decode();
    ASSERT_EQ(2, info.tag_count);
    // Directory at offset 8 = position 17; entry 0 at 19, its value at 27.
    EXPECT_EQ(27, info.tags[0].value_position);
    // byte_count is the size of the value, 2 for one short, not the 4 bytes of the field that
    // holds it.
    EXPECT_EQ(2, info.tags[0].byte_count);
    EXPECT_EQ("Centimeter", info.tags[0].value_text);
    // Out-of-line values follow the directory: 8 + 2 + 24 + 4 = 38, position 47.
    EXPECT_EQ(47, info.tags[1].value_position);
    // raw_bytes keeps the closing zero that value_text drops.
    EXPECT_EQ(std::string("abcd\0", 5), info.tags[1].raw_bytes);
    EXPECT_EQ("abcd", info.tags[1].value_text);
    EXPECT_EQ(3, info.tags[0].value_type);
    // Origin 0 marks a tag from an Exif directory; the maker note tests below expect 1.
    EXPECT_EQ(0, info.tags[0].origin);
}

// Just one closing zero is dropped and further zeros show as dots, so "Canon" with three zeros
// reads "Canon..". The key texts are cut at lengths of their own: the 40 digits stay whole in the
// tag, but camera_make keeps 32 of them.
TEST(exif_directory, ascii_values_and_key_texts) {
    struct Case {
        std::string raw;
        const char* text;
        std::size_t make_length;
    };
    const std::string forty = "0123456789012345678901234567890123456789";
    for (const Case& c :
         {Case{std::string("Canon\0", 6), "Canon", 5}, Case{std::string("Canon\0\0\0", 8), "Canon..", 7},
          Case{"Canon", "Canon", 5}, Case{forty + '\0', forty.c_str(), 32}}) {
        one_directory s;
        s.t.add_entry(s.ifd0, 0x010F, 2, std::uint32_t(c.raw.size()), c.raw);
        const TImageInfo& info = s.decode();
        EXPECT_EQ(c.text, info.tag_text("Make"));
        EXPECT_EQ(std::string(c.text).substr(0, c.make_length), info.camera_make);
    }
    one_directory s;
    s.t.add_ascii(s.ifd0, 0x0110, std::string(45, 'M'));
    s.t.add_ascii(s.ifd0, 0x0131, std::string(60, 'S'));
    s.t.add_bytes(s.ifd0, 0x9000, 7, "0220");
    const TImageInfo& info = s.decode();
    // The limits differ from field to field. Of 45 letters the Model tag keeps all and
    // camera_model 40; of 60 letters the Software tag keeps 50.
    EXPECT_EQ(std::string(45, 'M'), info.tag_text("Model"));
    EXPECT_EQ(std::string(40, 'M'), info.camera_model);
    EXPECT_EQ(std::string(50, 'S'), info.tag_text("Software"));
    EXPECT_EQ("0220", info.exif_version);
    // Type 7 values are shown in quotes, while the key text exif_version holds the bare
    // characters.
    EXPECT_EQ("\"0220\"", info.tag_text("ExifVersion"));
}

// The first 8 bytes are the character code and not part of the text. What follows loses its blanks
// and zeros at the ends only, so the last letter must survive whether or not a zero closes the
// value.
TEST(exif_directory, user_comment_keeps_every_character) {
    struct Case {
        const char* what;
        std::string raw;
        const char* text;
    };
    for (const Case& c : {
             Case{"closing zero", std::string("ASCII\0\0\0Hello world\0", 20), "Hello world"},
             Case{"no closing zero", std::string("ASCII\0\0\0Hello world", 19), "Hello world"},
             Case{"blanks and zeros", std::string("ASCII\0\0\0  Hi there \0\0\0", 23), "Hi there"},
             Case{"all blank", std::string("\0\0\0\0\0\0\0\0      ", 14), ""},
             Case{"prefix only", std::string("ASCII\0\0\0", 8), ""},
         }) {
        SCOPED_TRACE(c.what);
        one_directory s;
        s.t.add_bytes(s.ifd0, 0x9286, 7, c.raw);
        const TImageInfo& info = s.decode();
        EXPECT_EQ(c.text, info.tag_text("UserComment"));
        EXPECT_EQ(std::vector<std::string>{std::string("User Comment = ") + c.text}, trace_lines(info.trace_text));
    }
}

TEST(exif_directory, unknown_tags_are_traced_not_stored) {
    one_directory s;
    s.t.add_shorts(s.ifd0, 0xBEEF, {1});
    s.t.add_shorts(s.ifd0, 0x0112, {1});
    const TImageInfo& info = s.decode();
    // The unknown tag still gets its trace line, so the trace can hold more lines than there are
    // tags.
    EXPECT_EQ((std::vector<std::string>{"Unknown = 1", "Orientation = Normal"}), trace_lines(info.trace_text));
    EXPECT_EQ(1, info.tag_count);
}

TEST(exif_directory, formatters_apply_only_when_interpreting) {
    {
        one_directory s;
        s.t.add_shorts(s.ifd0, 0x9209, {25});
        s.t.add_shorts(s.ifd0, 0x0112, {8});
        const TImageInfo& info = s.decode();
        EXPECT_EQ("On, auto mode", info.tag_text("Flash"));
        EXPECT_EQ("Clockwise 90\xB0", info.tag_text("Orientation"));
    }
    // Set only after the first decode, so the same two values are seen both ways: 25 as a phrase
    // above, and as the plain number from here on.
    const setting_guard off(interpret_values, false);
    one_directory s;
    s.t.add_shorts(s.ifd0, 0x9209, {25});
    s.t.add_shorts(s.ifd0, 0x0112, {8});
    const TImageInfo& info = s.decode();
    EXPECT_EQ("25", info.tag_text("Flash"));
    EXPECT_EQ("8", info.tag_text("Orientation"));
}

TEST(exif_directory, trace_level_shows_numbers_sizes_and_positions) {
    const setting_guard level(trace_level, 1);
    one_directory s;
    s.t.add_shorts(s.ifd0, 0x0112, {1});
    const TImageInfo& info = s.decode();
    EXPECT_EQ((std::vector<std::string>{"Directory: Start, entries = 17, 1",
                                        "tag[$0112]: Orientation = Normal [size: 2] [start: 27]"}),
              trace_lines(info.trace_text));
}

// Mode 2 gives traces without tags, mode 4 tags without traces, and 255, with all its low bits
// set, gives both.
TEST(exif_directory, build_modes) {
    for (const int mode : {2, 4, 255}) {
        SCOPED_TRACE(mode);
        TimgData d(mode);
        tiff_builder t(true);
        const int ifd0 = t.add_directory();
        t.add_ascii(ifd0, 0x010F, "Nikon");
        t.add_long(ifd0, 0xA002, 3000);
        decode_segment(d, exif_segment_content(t.bytes()));
        const TImageInfo& info = *d.exif();
        EXPECT_EQ(mode == 2 ? 0 : 2, info.tag_count);
        EXPECT_EQ(mode == 4 ? 0u : 2u, trace_lines(info.trace_text).size());
        EXPECT_EQ("Nikon", info.camera_make);  // key values in every mode
        EXPECT_EQ(3000, info.image_width);
    }
}

// A whole segment: the first directory with a sub-IFD that loops back to it,
// an Exif directory, an interoperability directory and a GPS directory.
TEST(exif_segment, whole_segment_with_gps_and_a_sub_directory_loop) {
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        tiff_builder t(big);
        const int ifd0 = t.add_directory();
        const int exif = t.add_directory();
        const int interop = t.add_directory();
        const int gps = t.add_directory();
        const int sub = t.add_directory();
        t.add_long(ifd0, 0x0100, 3072);
        t.add_long(ifd0, 0x0101, 2304);
        t.add_ascii(ifd0, 0x010F, "Canon");
        t.add_ascii(ifd0, 0x0110, "Canon PowerShot S40");
        t.add_shorts(ifd0, 0x0112, {1});
        t.add_rational(ifd0, 0x011A, {{180, 1}});
        // This pointer comes before the one to the Exif directory, so the sub-directory, with its
        // loops, is walked first and the remaining pointers must still be followed.
        t.add_pointer(ifd0, 0x014A, sub);
        t.add_pointer(ifd0, 0x8769, exif);
        t.add_pointer(ifd0, 0x8825, gps);
        t.add_rational(exif, 0x829A, {{1, 60}});
        t.add_rational(exif, 0x829D, {{28, 10}});
        t.add_shorts(exif, 0x8827, {100});
        t.add_bytes(exif, 0x9000, 7, "0220");
        // The last argument is the type, 10 for a signed rational. The value 7 is an exponent: 2
        // to the power -7 is 1/128, or 0.0078 seconds.
        t.add_rational(exif, 0x9201, {{7, 1}}, 10);
        t.add_bytes(exif, 0x9101, 7, std::string("\x01\x02\x03\x00", 4));
        t.add_shorts(exif, 0x9209, {16});
        t.add_rational(exif, 0x920A, {{50, 1}});
        t.add_bytes(exif, 0x9286, 7, std::string("ASCII\0\0\0Hello world", 19));
        t.add_rational(exif, 0xA20E, {{3085, 1}});
        t.add_rational(exif, 0xA20F, {{3085, 1}});
        t.add_shorts(exif, 0xA210, {2});
        t.add_pointer(exif, 0xA005, interop);
        t.add_ascii(interop, 0x0001, "R98");
        t.add_bytes(gps, 0x0000, 1, std::string("\x02\x02\x00\x00", 4));
        t.add_ascii(gps, 0x0001, "N");
        // Seconds of 1234/100 = 12.34 show as 12.
        t.add_rational(gps, 0x0002, {{51, 1}, {30, 1}, {1234, 100}});
        t.add_ascii(gps, 0x0003, "W");
        // The minutes carry the fraction here: 712/100 = 7.12, and 0.12 * 60 = 7.2 seconds, which
        // shows as 7.
        t.add_rational(gps, 0x0004, {{0, 1}, {712, 100}, {0, 1}});
        t.add_rational(gps, 0x0007, {{12, 1}, {30, 1}, {4500, 100}});
        t.add_shorts(sub, 0x00FE, {1});
        t.add_pointer(sub, 0x014A, ifd0);  // loop back to the first directory
        t.add_pointer(sub, 0x8769, sub);   // and to itself

        TimgData d(build_traces_and_tags);
        decode_segment(d, exif_segment_content(t.bytes()));
        ASSERT_TRUE(d.exif());
        const TImageInfo& info = *d.exif();
        // The loops end without an error being reported.
        EXPECT_EQ(not_exif_text, d.error_text);

        // A pointer is traced before the directory it leads to, in contrast to the stored order
        // below. The sub-directory's two pointers get their lines as well, though they lead to
        // directories already visited. The last line has no entry in the data: it is worked out
        // after the walk.
        const std::vector<std::string> expected_trace = {
            "Image Width = 3072",
            "Image Length = 2304",
            "Make = Canon",
            "Model = Canon PowerShot S40",
            "Orientation = Normal",
            "XResolution = 180.00",
            "Sub IFDs = " + std::to_string(t.offset_of(sub)),
            "New Subfile Type = 1",
            "Sub IFDs = 8",
            "Exif Offset = " + std::to_string(t.offset_of(sub)),
            "Exif Offset = " + std::to_string(t.offset_of(exif)),
            "Exposure Time = 1/60 sec",
            "FNumber = F2.8",
            "ISOSpeed Ratings = 100",
            "Exif Version = \"0220\"",
            "Shutter Speed Value = 0.0078 sec (1/128)",
            "Components Configuration = YCbCr",
            "Flash = Off, surpressed",
            "Focal Length = 50.00 mm",
            "User Comment = Hello world",
            "Focal Plane XResolution = 3085/1",
            "Focal Plane YResolution = 3085/1",
            "Focal Plane Resolution Unit = Inch",
            "Interoperability Offset = " + std::to_string(t.offset_of(interop)),
            "Interoperability Index = R98",
            "GPSInfo = " + std::to_string(t.offset_of(gps)),
            "GPSVersion ID = 2, 2, 0, 0",
            "GPSLatitude Ref = N",
            "GPSLatitude = 51 Degrees 30 Minutes 12 Seconds",
            "GPSLongitude Ref = W",
            "GPSLongitude = 0 Degrees 7 Minutes 7 Seconds",
            "GPSTime Stamp = 12:30:45",
            "Focal Length in 35mm Film = 68.42",
        };
        EXPECT_EQ(expected_trace, trace_lines(info.trace_text));

        // Stored: the sub-directory's entries before its pointer; the GPS
        // version (number 0) not at all.
        std::vector<std::string> names;
        for (const TTagEntry& e : info.tags) names.push_back(e.tag_name);
        // A pointer is stored after the entries below it, so InteroperabilityIndex comes before
        // InteroperabilityOffset and GPSInfo ends the GPS group. That makes 32 names for 33 trace
        // lines, the GPS version being the difference.
        const std::vector<std::string> expected_names = {"ImageWidth",
                                                         "ImageLength",
                                                         "Make",
                                                         "Model",
                                                         "Orientation",
                                                         "XResolution",
                                                         "NewSubfileType",
                                                         "SubIFDs",
                                                         "ExifOffset",
                                                         "SubIFDs",
                                                         "ExposureTime",
                                                         "FNumber",
                                                         "ISOSpeedRatings",
                                                         "ExifVersion",
                                                         "ShutterSpeedValue",
                                                         "ComponentsConfiguration",
                                                         "Flash",
                                                         "FocalLength",
                                                         "UserComment",
                                                         "FocalPlaneXResolution",
                                                         "FocalPlaneYResolution",
                                                         "FocalPlaneResolutionUnit",
                                                         "InteroperabilityIndex",
                                                         "InteroperabilityOffset",
                                                         "ExifOffset",
                                                         "GPSLatitudeRef",
                                                         "GPSLatitude",
                                                         "GPSLongitudeRef",
                                                         "GPSLongitude",
                                                         "GPSTimeStamp",
                                                         "GPSInfo",
                                                         "FocalLengthin35mmFilm"};
        EXPECT_EQ(expected_names, names);
        EXPECT_EQ(std::int32_t(expected_names.size()), info.tag_count);

        EXPECT_EQ("Canon", info.camera_make);
        EXPECT_EQ("Canon PowerShot S40", info.camera_model);
        EXPECT_EQ("0220", info.exif_version);
        EXPECT_EQ(3072, info.image_width);
        EXPECT_EQ(2304, info.image_height);
        // Five directories, each once, in the order the walk enters them. An offset plus the base
        // 9 is the position; a followed loop would add an item.
        EXPECT_EQ("[9:17][9:" + std::to_string(t.offset_of(sub) + 9) + "][9:" + std::to_string(t.offset_of(exif) + 9) +
                      "][9:" + std::to_string(t.offset_of(interop) + 9) +
                      "][9:" + std::to_string(t.offset_of(gps) + 9) + "]",
                  visited_directories);
        EXPECT_DOUBLE_EQ(1.0 / 60, info.tag_number_value("ExposureTime"));
        EXPECT_EQ(100, info.tag_integer_value("ISOSpeedRatings"));
        EXPECT_EQ("68.42", info.tag_text("FocalLengthIn35mmFilm"));
    }
}

// The first directory counts as visited while it is still being walked, so its pointer to itself
// is traced and stored but not followed.
TEST(exif_directory, exif_offset_to_itself_walks_nothing_more) {
    one_directory s;
    s.t.add_pointer(s.ifd0, 0x8769, s.ifd0);
    const TImageInfo& info = s.decode();
    EXPECT_EQ(std::vector<std::string>{"Exif Offset = 8"}, trace_lines(info.trace_text));
    EXPECT_EQ(1, info.tag_count);
}

TEST(exif_directory, a_formatter_failure_ends_only_its_directory) {
    // Flash of two components: flash_text cannot read "16, 0".
    tiff_builder t(false);
    const int ifd0 = t.add_directory();
    const int exif = t.add_directory();
    t.add_pointer(ifd0, 0x8769, exif);
    t.add_ascii(ifd0, 0x0131, "after");
    t.add_shorts(exif, 0x829D, {1});
    t.add_shorts(exif, 0x9209, {16, 0});
    // A good entry behind the failing one. It must not show up, since the failure ends the rest of
    // this directory.
    t.add_shorts(exif, 0x9207, {5});
    TimgData d(build_traces_and_tags);
    decode_segment(d, exif_segment_content(t.bytes()));
    const TImageInfo& info = *d.exif();
    EXPECT_EQ((std::vector<std::string>{"Exif Offset = " + std::to_string(t.offset_of(exif)), "FNumber = F1.0",
                                        "Software = after"}),
              trace_lines(info.trace_text));
    // The pointer is stored although the directory behind it was cut off, and the first directory
    // goes on to Software.
    EXPECT_EQ(3, info.tag_count);  // FNumber, ExifOffset, Software
    EXPECT_EQ(-1, info.find_tag("Flash"));
    EXPECT_EQ(-1, info.find_tag("MeteringMode"));

    // In the first directory the failure ends the decode.
    one_directory s;
    s.t.add_shorts(s.ifd0, 0x9209, {16, 0});
    // No outer directory is left to catch the failure, so the exception reaches the caller of the
    // decode.
    EXPECT_THROW(s.decode(), format_error);
}

// The directories are all distinct, so the check for visited ones never stops this chain; only the
// depth limit can.
TEST(exif_directory, depth_of_nested_directories_is_bounded) {
    // A chain of 60 distinct directories, each pointing to the next.
    tiff_builder t(true);
    std::vector<int> dirs;
    for (int i = 0; i < 60; ++i) dirs.push_back(t.add_directory());
    for (int i = 0; i < 60; ++i) {
        t.add_shorts(dirs[std::size_t(i)], 0x0112, {1});
        if (i + 1 < 60) t.add_pointer(dirs[std::size_t(i)], 0x8769, dirs[std::size_t(i) + 1]);
    }
    TimgData d(build_traces_and_tags);
    decode_segment(d, exif_segment_content(t.bytes()));
    std::size_t items = 0;
    for (char c : visited_directories) items += c == '[';
    EXPECT_EQ(std::size_t(max_directory_depth), items);
    // Each visited directory stores two tags, its Orientation and its pointer. The deepest one
    // visited still stores the pointer it does not follow.
    EXPECT_EQ(2 * max_directory_depth, d.exif()->tag_count);  // the last one keeps its pointer entry
}

// Each hostile entry is followed by a plain Orientation. Reading 3 from it shows that the walk
// neither threw nor lost its place.
TEST(exif_directory, hostile_offsets_and_counts_read_zeros) {
    struct Case {
        const char* what;
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::uint32_t field;
    };
    // The fields are read as signed numbers in places: 0xFFFFFFF7 is -9, and with base 9 it gives
    // position 0, just before the first byte. The counts near the 32-bit limits overflow such a
    // number once multiplied by the 8 bytes of a double or a rational.
    for (const Case& c : {
             Case{"offset past the end", 0x010E, 2, 100, 0x00100000},
             Case{"largest offset", 0x010E, 2, 100, 0x7FFFFFFF},
             Case{"negative offset", 0x010E, 2, 100, 0x80000000},
             Case{"offset -9", 0x010E, 2, 100, 0xFFFFFFF7},
             Case{"huge count", 0x010E, 12, 0xFFFFFFFF, 0x10},
             Case{"largest positive count", 0x010E, 12, 0x7FFFFFFF, 0x10},
             Case{"huge rational count", 0x829A, 5, 0x7FFFFFFF, 0x10},
             Case{"pointer past the end", 0x8769, 4, 1, 0x7FFFFFFF},
             Case{"pointer far negative", 0x8769, 4, 1, 0x80000000},
             Case{"gps pointer to zeros", 0x8825, 4, 1, 0x00010000},
             Case{"pointer value out of line", 0x8769, 4, 2, 0x7FFFFFF0},
             Case{"maker note past the end", 0x927C, 7, 1000, 0x7FFFFFFF},
         }) {
        SCOPED_TRACE(c.what);
        one_directory s;
        // A raw entry carries its field as given, with no value laid out behind it, so the offset
        // can point anywhere.
        s.t.add_raw_entry(s.ifd0, c.tag, c.type, c.count, c.field);
        s.t.add_shorts(s.ifd0, 0x0112, {3});
        TImageInfo* info = nullptr;
        EXPECT_NO_THROW(info = &s.decode());
        ASSERT_NE(nullptr, info);
        EXPECT_EQ("Rotated 180\xB0", info->tag_text("Orientation"));
    }
}

TEST(exif_directory, a_huge_entry_count_in_a_tiff_block_ends_quickly) {
    // The TIFF path's data_length lets a directory claim 21000 entries; the
    // entries past the data read as zeros and are passed over.
    TImageInfo info(nullptr, build_traces_and_tags);
    std::string block(256000, '\0');
    // The count is little-endian: 0x51FF is 20991. The directory then needs 2 + 20991 * 12 =
    // 251894 bytes, which is under the 256000 passed as data_length, so the size test lets it
    // through.
    block[0] = char(0xFF);
    block[1] = char(0x51);  // 20991 entries
    info.set_block(block);
    // A steady clock, because a change of the system time must not decide the result. The limit is
    // wide, to catch runaway work and not to measure speed.
    const auto begin = std::chrono::steady_clock::now();
    info.walk_directory(1, -7, 256000, image_directory);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(0, info.tag_count);
}

TEST(exif_directory, the_work_of_one_decode_is_bounded) {
    // 1000 directories in a binary tree of pointers (depth 10), each with a
    // UserComment of 250000 bytes: a quarter of a gigabyte of values and as
    // much trace without a bound.
    constexpr int count = 1000;
    tiff_builder t(false);
    for (int i = 0; i < count; ++i) t.add_directory();
    for (int i = 0; i < count; ++i) {
        // Each value is read from offset 0, so the directories share the same bytes and the block
        // stays small while the values add up to 250 million bytes.
        t.add_raw_entry(i, 0x9286, 7, 250000, 0);
        // Children of directory i are 2i + 1 and 2i + 2, which reaches each directory once;
        // neither the check for visited ones nor the depth cuts the work short.
        if (2 * i + 1 < count) t.add_pointer(i, 0x8769, 2 * i + 1);
        if (2 * i + 2 < count) t.add_pointer(i, 0x8769, 2 * i + 2);
    }
    std::string tiff = t.bytes();
    // Must hold before the resize, which would otherwise cut directories off. The filling then
    // makes sure that 250000 bytes can be read from the start.
    ASSERT_LT(tiff.size(), 256000u);
    tiff.resize(256000, 'x');
    TImageInfo info(nullptr, build_traces_and_tags);
    info.set_block(tiff);
    const auto begin = std::chrono::steady_clock::now();
    // The block includes the TIFF header here, so offset 0 is position 1 and the base is 1, not
    // the -7 used for blocks without the header.
    info.walk_directory(t.offset_of(0) + 1, 1, 256000, image_directory);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    std::int64_t stored = 0;
    for (const TTagEntry& e : info.tags) stored += std::int64_t(e.raw_bytes.size());
    // A lower bound, so that a decode which gave up at once would not pass.
    EXPECT_GT(info.tag_count, 100);
    // The stored bytes and the trace are each held to the budget.
    EXPECT_LE(stored, decode_budget);
    EXPECT_LE(std::int64_t(info.trace_text.size()), decode_budget);
}

TEST(exif_directory, tiff_path_walks_from_block_position_1_with_base_minus_7) {
    tiff_builder t(true);
    const int ifd0 = t.add_directory();
    const int exif = t.add_directory();
    t.add_ascii(ifd0, 0x010F, "Phase One");
    t.add_pointer(ifd0, 0x8769, exif);
    t.add_rational(exif, 0x829A, {{1, 125}});
    // The 8 header bytes are dropped, so offset 8 becomes position 1 and an offset o lies at o -
    // 7. That is where the base -7 comes from.
    std::string block = t.bytes().substr(8);
    block.resize(256000, '\0');
    TimgData d(build_traces_and_tags);
    TImageInfo info(&d, build_traces_and_tags);
    info.is_tiff = true;
    info.set_block(block);
    // Set by hand: the header with the byte order mark is gone and the walk has nothing to read it
    // from.
    info.byte_order_big_endian = true;
    info.walk_directory(1, -7, 256000, image_directory);
    // Called here because walk_directory alone does not add this tag. The data has no focal
    // length, and the call must cope with that.
    add_focal_length_35mm(info);
    EXPECT_EQ("Phase One", info.camera_make);
    EXPECT_EQ("1/125 sec", info.tag_text("ExposureTime"));
    EXPECT_EQ("[-7:1][-7:" + std::to_string(t.offset_of(exif) - 7) + "]", visited_directories);
}

// The maker's name matches no known one, so the note is kept as bytes and not decoded, and the
// entry after it is read as usual.
TEST(exif_directory, maker_note_entry_records_bytes_and_position) {
    one_directory s;
    s.t.add_ascii(s.ifd0, 0x010F, "NoSuchMaker");
    s.t.add_bytes(s.ifd0, 0x927C, 7, "NOTE-BYTES");
    s.t.add_shorts(s.ifd0, 0x0112, {1});
    const TImageInfo& info = s.decode();
    EXPECT_EQ("NOTE-BYTES", info.maker_note_bytes);
    const int index = info.find_tag("MakerNote");
    ASSERT_GE(index, 0);
    EXPECT_EQ(info.tags[std::size_t(index)].value_position, info.maker_note_position);
    // The position is checked against the block itself: the 10 bytes found there must be those of
    // the note.
    EXPECT_EQ("NOTE-BYTES", copy_bytes(info.block, info.maker_note_position, 10));
    EXPECT_EQ("Normal", info.tag_text("Orientation"));
}

// ---- walk_maker_note with a small table of its own ----

std::string throwing_formatter(const std::string&) { throw format_error("bad value"); }
std::string multi_line_formatter(const std::string& text) {
    // Tells the walk that the result is made of whole trace lines and not a value. The stored
    // value and the entry's own line then keep the plain text.
    multi_line_result = true;
    return "\r\n  Part = " + text;
}
// The brackets are in neither the data nor the table, so seeing them proves that the formatter
// ran.
std::string upper_formatter(const std::string& text) { return "<" + text + ">"; }
// A programming error: a cut past the end of the text.
std::string faulty_formatter(const std::string& text) { return text.substr(text.size() + 1); }

// clang-format off
const TTagEntry test_maker_rows[] = {
    {.tag_number = 0x0001, .tag_name = "Version",  .caption = "Version"},
    {.tag_number = 0x0002, .tag_name = "Quality",  .caption = "Quality",  .code_list = "1:Fine,2:Normal"},
    {.tag_number = 0x0003, .tag_name = "Secret",   .caption = "sKiP"},
    {.tag_number = 0x0004, .tag_name = "Serial",   .caption = "Serial"},
    {.tag_number = 0x0005, .tag_name = "Lens",     .caption = "Lens",     .formatter = upper_formatter},
    {.tag_number = 0x0006, .tag_name = "Broken",   .caption = "Broken",   .formatter = throwing_formatter},
    {.tag_number = 0x0007, .tag_name = "Parts",    .caption = "Parts",    .formatter = multi_line_formatter},
    {.tag_number = 0x0008, .tag_name = "Zoom",     .caption = "Zoom",     .format_pattern = "%0.1fx"},
    {.tag_number = 0x0009, .tag_name = "Faulty",   .caption = "Faulty",   .formatter = faulty_formatter},
    {.tag_number = 0x0000, .tag_name = "Zero",     .caption = "Zero"},
};
// clang-format on

// A maker note: a 6-byte header, then a directory (directory_start 6) whose
// offsets count from the note's first byte (offset_adjust 8 makes value_base
// 6 - 8 + 2 = 0, so offset o lies at note position o).
struct maker_note {
    // Used only for its number helpers, in little-endian order; no directory is added to it.
    tiff_builder t{false};
    std::string header{"MAKER\0", 6};
    // Kept as separate 12-byte strings so that a test can replace one entry once its offset is
    // known.
    std::vector<std::string> entries;
    std::string values;
    // The field is filled with zeros or cut to 4 bytes, which keeps each entry at 12 bytes. An
    // empty field is a place to fill in later.
    void add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::string& field) {
        entries.push_back(t.u16(tag) + t.u16(type) + t.u32(count) + (field + std::string(4, '\0')).substr(0, 4));
    }
    // Lays out the header, the count, the entries, a zero link to the next directory and then the
    // values.
    std::string bytes() const {
        std::string out = header + t.u16(std::uint32_t(entries.size()));
        for (const std::string& e : entries) out += e;
        return out + t.u32(0) + values;
    }
    // Offset (1-based note position) where a value appended now will lie.
    std::uint32_t next_value_offset() const {
        return std::uint32_t(header.size() + 2 + 12 * entries.size() + 4 + values.size() + 1);
    }
};

TEST(maker_note_walk, names_formats_and_stores_entries) {
    TimgData d(build_traces_and_tags);
    d.error_text = not_exif_text;
    TImageInfo info(&d, build_traces_and_tags);
    const std::string exif_block = "EXIF-BLOCK-0123456789-FALLBACK-VALUE";
    info.set_block(exif_block);

    maker_note m;
    m.add(0x0001, 7, 4, "0100");
    m.add(0x0002, 3, 1, m.t.u16(1));
    m.add(0x0003, 3, 1, m.t.u16(9));  // Skip
    m.add(0x0099, 3, 1, m.t.u16(7));  // not in the table
    m.add(0x0005, 2, 3, "50\0");
    m.add(0x0007, 1, 2, "\x05\x06");
    m.add(0x0008, 5, 1, "");          // offset set below
    m.add(0x0004, 2, 8, "");          // offset past the note: fallback
    m.add(0x0000, 0, 0, "");          // type 0, count 0: still traced and stored
    m.add(0x0002, 3, 1, m.t.u16(3));  // code not in the list
    // Position of the first value: 6 of header, 2 of count, 10 entries of 12, 4 of link, plus 1 as
    // positions count from 1, which makes 133. It rests on exactly ten entries; adding one moves
    // it.
    const std::uint32_t zoom_at = 6 + 2 + 12 * 10 + 4 + 1;
    m.entries[6] = m.t.u16(0x0008) + m.t.u16(5) + m.t.u32(1) + m.t.u32(zoom_at);
    m.values = m.t.rational(30, 10);
    m.entries[7] = m.t.u16(0x0004) + m.t.u16(2) + m.t.u32(8) + m.t.u32(200);  // past the note
    const std::string note = m.bytes();
    // The 8 bytes of the rational fill positions 133 to 140, so the note must be 140 bytes long.
    // This guards the offset above.
    ASSERT_EQ(zoom_at + 7, note.size());

    // "FALLBACK" is at position 23 of the Exif block: fallback_start + 200.
    info.walk_maker_note(note, test_maker_rows, 6, 8, 23 - 200);
    // The walk works on the note's bytes but must hand back the Exif block unchanged.
    EXPECT_EQ(exif_block, info.block);
    EXPECT_EQ(not_exif_text, d.error_text);
    // Nine lines for ten entries: Secret is missing because of its caption, in whatever case that
    // is written. A code outside the list gives an empty text and not the number.
    EXPECT_EQ((std::vector<std::string>{
                  "Version = \"0100\"",
                  "Quality = Fine",
                  "Unknown = 7",
                  "Lens = <\"50\">",
                  "  Part = 5, 6",
                  "Parts = 5, 6",
                  "Zoom = 3.0x",
                  "Serial = \"FALLBACK\"",
                  "Zero = 0",
                  "Quality = ",
              }),
              trace_lines(info.maker_note_trace));
    // Maker notes have a trace of their own; the Exif trace stays empty.
    EXPECT_EQ("", info.trace_text);

    std::vector<std::string> stored;
    for (const TTagEntry& e : info.tags) stored.push_back(e.tag_name + "=" + e.value_text);
    // Zero has number 0 and is dropped by the store.
    EXPECT_EQ((std::vector<std::string>{"Version=\"0100\"", "Quality=Fine", "Lens=<\"50\">", "Parts=5, 6", "Zoom=3.0x",
                                        "Serial=\"FALLBACK\"", "Quality="}),
              stored);
    for (const TTagEntry& e : info.tags) {
        // Origin 1 marks tags from a maker note. Position and size stay 0 in contrast to Exif
        // tags, even for a value held inside its entry.
        EXPECT_EQ(1, e.origin);
        EXPECT_EQ(0, e.value_position);
        EXPECT_EQ(0, e.byte_count);
    }
    EXPECT_EQ("FALLBACK", info.tags[5].raw_bytes);
    EXPECT_EQ(2, info.tags[5].value_type);
}

TEST(maker_note_walk, value_ending_on_the_last_byte_comes_from_the_note) {
    TImageInfo info(nullptr, build_traces_and_tags);
    info.set_block(std::string(64, 'E'));
    maker_note m;
    m.header.clear();
    m.add(0x0004, 2, 6, "");
    // Offset 18 with value_base 1 gives position 19, and 19 + 6 - 1 = 24 is the note's last byte.
    // A check that is off by one would turn to the fallback here.
    m.values = "inside";
    // Count at 1-2, the entry at 3-14, the link at 15-18, the value at 19-24.
    m.entries[0] = m.t.u16(4) + m.t.u16(2) + m.t.u32(6) + m.t.u32(18);
    info.walk_maker_note(m.bytes(), test_maker_rows, 0, 1, 1);  // value_base 1: offset o at position o + 1
    EXPECT_EQ("\"inside\"", info.tag_text("Serial"));
    std::string longer = m.bytes();
    longer.pop_back();  // now the value runs one byte past the note
    info.walk_maker_note(longer, test_maker_rows, 0, 1, 1);
    // The fallback start 1 plus offset 18 is position 19 of the Exif block, where only the letter
    // E is found. The value is taken whole from there, not pieced together from both.
    EXPECT_EQ("EEEEEE", info.tags.back().raw_bytes);
}

TEST(maker_note_walk, failure_is_reported_and_the_block_restored) {
    // The hand-off inside a directory walk: entries after the MakerNote tag
    // are still decoded.
    TimgData d(build_traces_and_tags);
    d.error_text = not_exif_text;
    TImageInfo info(&d, build_traces_and_tags);
    info.set_block("exif data");
    maker_note m;
    m.add(0x0001, 7, 2, "ab");
    m.add(0x0006, 3, 1, m.t.u16(1));  // formatter throws
    m.add(0x0002, 3, 1, m.t.u16(1));  // never reached
    info.walk_maker_note(m.bytes(), test_maker_rows, 6, 0, 1);
    // The reason goes to the container's error text, while the call itself returns normally.
    EXPECT_EQ("Error Detected = bad value", d.error_text);
    EXPECT_EQ("exif data", info.block);
    // The entry read before the failure is kept; the failing one and those after it leave nothing.
    EXPECT_EQ(1, info.tag_count);
    EXPECT_EQ(std::vector<std::string>{"Version = \"ab\""}, trace_lines(info.maker_note_trace));
}

TEST(maker_note_walk, a_programming_error_is_not_taken_for_a_damaged_note) {
    TimgData d(build_traces_and_tags);
    d.error_text = not_exif_text;
    TImageInfo info(&d, build_traces_and_tags);
    maker_note m;
    m.add(0x0009, 3, 1, m.t.u16(1));
    // Only a format_error counts as a bad note. The out_of_range thrown by substr must pass
    // through, and the error text must stay as it was.
    EXPECT_THROW(info.walk_maker_note(m.bytes(), test_maker_rows, 6, 0, 1), std::out_of_range);
    EXPECT_EQ(not_exif_text, d.error_text);
}

TEST(maker_note_walk, trace_level_and_build_modes) {
    {
        const setting_guard level(trace_level, 1);
        TImageInfo info(nullptr, build_traces_and_tags);
        maker_note m;
        m.add(0x0002, 3, 1, m.t.u16(2));
        m.add(0x0007, 1, 1, "\x09");
        info.walk_maker_note(m.bytes(), test_maker_rows, 6, 0, 1);
        // With the directory at 6 the count takes positions 7 and 8, the first entry starts at 9
        // and its value field 8 bytes later, at 17; the second is 12 further on, at 29. At this
        // level the formatter's lines follow the entry's own line, while at level 0 they come
        // before it.
        EXPECT_EQ(
            "\r\ntag[$0002]: Quality = Normal [size: 2] [raw: 02 00 ] [start: 17]"
            "\r\ntag[$0007]: Parts =  [size: 1] [raw: 09 ] [start: 29]\r\n  Part = 9",
            info.maker_note_trace);
    }
    // Asking for traces alone yields nothing from a maker note, neither tags nor a trace.
    TImageInfo info(nullptr, build_traces);
    maker_note m;
    m.add(0x0002, 3, 1, m.t.u16(2));
    info.walk_maker_note(m.bytes(), test_maker_rows, 6, 0, 1);
    EXPECT_EQ("", info.maker_note_trace);
    EXPECT_EQ(0, info.tag_count);
}

TEST(maker_note_walk, hostile_note_does_not_crash) {
    TImageInfo info(nullptr, build_traces_and_tags);
    info.set_block(std::string(1000, 'x'));
    maker_note m;
    m.add(0x0004, 2, 0x7FFFFFFF, m.t.u32(0x7FFFFFFF));
    m.add(0x0004, 12, 0xFFFFFFFF, m.t.u32(0x80000000));
    // 0x20000000 rationals of 8 bytes are exactly 2 to the power 32, which is 0 in 32-bit
    // arithmetic and could pass a size check.
    m.add(0x0004, 5, 0x20000000, m.t.u32(0xFFFFFFF0));
    EXPECT_NO_THROW(info.walk_maker_note(m.bytes(), test_maker_rows, 6, 0, 1));
    // Start, adjustment and fallback at the ends of the int range, where adding them up would
    // overflow without wider arithmetic.
    EXPECT_NO_THROW(info.walk_maker_note(m.bytes(), test_maker_rows, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x7FFFFFFF));
    // The note is nothing but its count, which claims 65535 entries.
    EXPECT_NO_THROW(info.walk_maker_note(std::string("\xFF\xFF", 2), test_maker_rows, 0, 0, 0));
    // The block must be restored after each of the three calls.
    EXPECT_EQ(std::string(1000, 'x'), info.block);
}

}  // namespace
}  // namespace pixelvane

namespace pixelvane {
namespace {

using test::decode_segment;

// The same picture data goes through both paths, as an Exif segment and as a bare TIFF block, in
// both byte orders.
TEST(tiff_seeds, seeds_decode_as_tiff_blocks_and_exif_segments) {
    const std::string dir = testing::TempDir() + "/pixelvane_tiff_seeds";
    std::filesystem::create_directories(dir);
    // Two kinds of seed in two byte orders make 4 files. ASSERT, because without them the rest
    // would read empty streams.
    ASSERT_EQ(4, test::write_tiff_seeds(dir));
    for (const char* order : {"ii", "mm"}) {
        SCOPED_TRACE(order);
        std::ifstream tiff_in(dir + "/seed_tiff_" + order, std::ios::binary),
            exif_in(dir + "/seed_exif_" + order, std::ios::binary);
        const std::string tiff{std::istreambuf_iterator<char>(tiff_in), {}};
        const std::string exif{std::istreambuf_iterator<char>(exif_in), {}};
        TimgData d(build_traces_and_tags);
        decode_segment(d, exif);
        EXPECT_EQ("Canon", d.exif()->camera_make);
        EXPECT_EQ("Hello world", d.exif()->tag_text("UserComment"));
        EXPECT_EQ("51 Degrees 30 Minutes 12 Seconds", d.exif()->tag_text("GPSLatitude"));

        TImageInfo info(nullptr, build_traces_and_tags);
        // The seed's header is cut off below, so the order has to come from the file's name.
        info.byte_order_big_endian = order[0] == 'm';
        // Without the 8 header bytes the first directory starts at position 1, which goes with the
        // base -7 of the walk.
        info.set_block(tiff.substr(8));
        info.walk_directory(1, -7, 256000, image_directory);
        EXPECT_EQ("Canon PowerShot S40", info.camera_model);
        EXPECT_EQ("On, auto mode", info.tag_text("Flash"));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pixelvane
