/*
 * Checks how the raw bytes of a tag become display text. value_text_of splits the bytes by type
 * and byte order, joins the components and applies a code list and a pattern; formatters such as
 * gps_angle_text start from text like "51/1, 30/1" and rework it. The FocalLength35 tests cover
 * the 35 mm figure computed from other tags of a block. interpret_values, trace_level and
 * estimate_focal_fallback are shared settings, so tests change them through a setting_guard in a
 * limited scope.
 */
#include <gtest/gtest.h>

#include "base/format_error.h"
#include "exif_test_support.h"
#include "metadata/exif/tag_tables.h"
#include "metadata/exif/value_format.h"

namespace pixelvane {
namespace {

using test::setting_guard;

// Appending one char at a time keeps zero bytes, at which a plain literal would end, and lets
// values such as 0xFF stand in the list.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

TEST(value_format, value_text_of_with_the_table_rows) {
    TImageInfo info(nullptr, build_traces_and_tags);
    // The raw strings below put the low byte first: 1, 0, 0, 0, 60, 0, 0, 0 is 1 over 60. A %s
    // pattern takes that text and gives 1/60 sec, while %0.1f takes the quotient, 28 / 10 = 2.8.
    info.byte_order_big_endian = false;
    const auto row = [](std::uint16_t tag) { return find_tag_row(tag, image_directory); };
    struct Case {
        std::uint16_t tag;
        int type;
        std::string raw;
        const char* expected;
    };
    for (const Case& c : {
             Case{0x829A, 5, bytes({1, 0, 0, 0, 60, 0, 0, 0}), "1/60 sec"},
             Case{0x829D, 5, bytes({28, 0, 0, 0, 10, 0, 0, 0}), "F2.8"},
             Case{0x920A, 5, bytes({50, 0, 0, 0, 1, 0, 0, 0}), "50.00 mm"},
             Case{0x011A, 5, bytes({72, 0, 0, 0, 1, 0, 0, 0}), "72.00"},
             Case{0x9207, 3, bytes({5, 0}), "MultiSegment"},
             Case{0x9207, 3, bytes({255, 0}), ""},
             Case{0x0112, 3, bytes({3, 0}), "Rotated 180\xB0"},
             Case{0xBEEF, 1, bytes({2, 2, 0, 0}), "2, 2, 0, 0"},
         }) {
        const TTagEntry r = row(c.tag);
        EXPECT_EQ(c.expected, info.value_text_of(c.raw, c.type, r.format_pattern, r.code_list)) << c.tag;
    }
}

TEST(value_format, value_text_of_edge_cases) {
    TImageInfo info(nullptr, build_traces_and_tags);
    info.byte_order_big_endian = false;
    const std::string shorts123 = bytes({1, 0, 2, 0, 3, 0});
    EXPECT_EQ("1, 2, 3", info.value_text_of(shorts123, 3, "", ""));
    // Code 2 has no meaning and leaves an empty place between the commas. In the next check the
    // unmatched 7 comes first; no separator is written while the text is still empty, so A stands
    // alone.
    EXPECT_EQ("A, , C", info.value_text_of(shorts123, 3, "", "1:A,3:C"));
    EXPECT_EQ("A", info.value_text_of(bytes({7, 0, 1, 0}), 3, "", "1:A"));
    {
        const setting_guard off(interpret_values, false);
        EXPECT_EQ("1, 2, 3", info.value_text_of(shorts123, 3, "", "1:A,3:C"));
        // Rationals look their codes up whatever the setting.
        EXPECT_EQ("1/2half", info.value_text_of(bytes({1, 0, 0, 0, 2, 0, 0, 0}), 5, "", "1/2:half"));
    }
    EXPECT_EQ("1/2half", info.value_text_of(bytes({1, 0, 0, 0, 2, 0, 0, 0}), 5, "", "1/2:half"));
    EXPECT_EQ("-1/3", info.value_text_of(bytes({0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}), 10, "", ""));
    EXPECT_EQ("65535", info.value_text_of(bytes({0xFF, 0xFF}), 8, "", ""));
    EXPECT_EQ("-1", info.value_text_of(bytes({0xFF, 0xFF, 0xFF, 0xFF}), 4, "", ""));
    EXPECT_EQ("-9999.99, -9999.99", info.value_text_of(std::string(8, '\0'), 11, "", ""));
    EXPECT_EQ("-9999.99", info.value_text_of(std::string(8, '\0'), 12, "", ""));
    EXPECT_EQ("?, ?", info.value_text_of("ab", 2, "", ""));
    EXPECT_EQ("?", info.value_text_of("a", 7, "", ""));

    const std::string many(200, '\x07');
    std::string expected = "7";
    // One 7 is there already, so 127 more make 128, the number of components shown out of 200.
    for (int i = 1; i < 128; ++i) expected += ", 7";
    EXPECT_EQ(expected, info.value_text_of(many, 1, "", ""));
    EXPECT_EQ(expected + " sec", info.value_text_of(many, 1, "%s sec", ""));

    // A pattern without %s takes the number of all the bytes, not the first component.
    EXPECT_EQ("131073.0", info.value_text_of(bytes({1, 0, 2, 0}), 3, "%0.1f", ""));
    // Types 0 and 13 have no component size and give 0 without using the pattern. A known type
    // with too few bytes, as below, gives empty text, and there the pattern is still applied.
    EXPECT_EQ("0", info.value_text_of("abc", 0, "%s sec", ""));
    EXPECT_EQ("0", info.value_text_of("abc", 13, "", ""));
    EXPECT_EQ("", info.value_text_of(bytes({1}), 3, "", ""));  // shorter than one component
    EXPECT_EQ(" sec", info.value_text_of(bytes({1}), 3, "%s sec", ""));
}

// %d rounds, so 2.6 gives 3. A pattern without a conversion, or with an unknown one, comes back as
// it is.
TEST(value_format, apply_number_pattern) {
    EXPECT_EQ("F2.8", apply_number_pattern("F%0.1f", 2.8));
    EXPECT_EQ(" 9.50", apply_number_pattern("%5.2f", 9.5));
    EXPECT_EQ("50.00 mm", apply_number_pattern("%5.2f mm", 50));
    EXPECT_EQ("3 units", apply_number_pattern("%d units", 2.6));
    EXPECT_EQ("100%", apply_number_pattern("%0.0f%%", 100));
    EXPECT_EQ("no conversion", apply_number_pattern("no conversion", 1));
    EXPECT_EQ("bad %q", apply_number_pattern("bad %q", 1));
}

// Codes match as whole text after trimming blanks, not as numbers: 01 does not find 1, and 10 does
// not stop at the entry for 1.
TEST(value_format, decode_code) {
    struct Case {
        const char* code;
        const char* expected;
    };
    for (const Case& c :
         {Case{"1", "Manual"}, Case{" 1 ", "Manual"}, Case{"2", ""}, Case{"", ""}, Case{"0", "Auto"}, Case{"01", ""}}) {
        EXPECT_EQ(c.expected, decode_code("0:Auto,1:Manual", c.code)) << c.code;
    }
    EXPECT_EQ("Flash", decode_code("0:Unidentified,1:Daylight,10:Flash", "10"));
}

TEST(value_format, small_texts) {
    EXPECT_EQ("-1/3", rational_text(-1, 3));
    EXPECT_EQ(std::string(50, 'x'), printable_text(std::string(60, 'x')));
    EXPECT_EQ("A.\xE9", printable_text("A\t\xE9"));
    EXPECT_EQ("..", printable_text(std::string(2, '\0')));
    EXPECT_EQ("01 AB ", hex_preview("\x01\xAB"));
    // Three characters per byte, two digits and a blank, make 48 for 16 bytes; a 17th byte adds
    // just the dots.
    EXPECT_EQ(48u, hex_preview(std::string(16, 'a')).size());
    EXPECT_EQ(std::string::npos, hex_preview(std::string(16, 'a')).find("..."));
    EXPECT_EQ("...", hex_preview(std::string(17, 'a')).substr(48));
    EXPECT_EQ("", hex_preview(""));
}

TEST(value_format, fraction_value) {
    struct Case {
        const char* text;
        double expected;
    };
    // A whole part before the fraction is added: 3 + 1/2 = 3.5. Text that is no fraction, a zero
    // denominator and a number too large for 32 bits give 0.
    for (const Case& c : {Case{"1/60", 1.0 / 60}, Case{"3 1/2", 3.5}, Case{"-1 1/2", -0.5}, Case{"12", 0},
                          Case{"5/0", 0}, Case{" 7/1 ", 7}, Case{"-1/3", -1.0 / 3}, Case{"a/b", 0}, Case{"", 0},
                          Case{"1/2/3", 0}, Case{"x 1/2", 0}, Case{"99999999999/1", 0}}) {
        EXPECT_DOUBLE_EQ(c.expected, fraction_value(c.text)) << c.text;
    }
}

TEST(value_format, components_text) {
    // Codes 1 to 6 stand for Y, Cb, Cr, R, G and B. Reading starts after the opening quote and
    // covers four bytes at most, so the 5 in the last case is not reached.
    EXPECT_EQ("YCbCr", components_text(bytes({'"', 1, 2, 3, '"'})));
    EXPECT_EQ("RGB", components_text(bytes({'"', 4, 5, 6, '"'})));
    EXPECT_EQ("Y", components_text(bytes({'"', 1})));
    EXPECT_EQ("", components_text(""));
    EXPECT_EQ("YCbCrR", components_text(bytes({'"', 1, 2, 3, 4, 5})));
}

TEST(value_format, shutter_speed_text) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The time is 2 to the power of minus the value: 7 gives 1/128 = 0.0078. The bracketed
    // fraction appears for times below one second. Text that is no fraction counts as 0, which
    // gives one second.
    for (const Case& c : {Case{"7/1", "0.0078 sec (1/128)"}, Case{"1/1", "0.5000 sec (1/2)"}, Case{"0/1", "1.0000 sec"},
                          Case{"-1/1", "2.0000 sec"}, Case{"nonsense", "1.0000 sec"}}) {
        EXPECT_EQ(c.expected, shutter_speed_text(c.text)) << c.text;
    }
    EXPECT_NO_THROW(shutter_speed_text("2147483647/1"));
    EXPECT_NO_THROW(shutter_speed_text("-2147483647/1"));
}

TEST(value_format, flash_text) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The number is a set of bits: 1 is fired, 2 and 4 the strobe return, 8 and 16 the mode, 32 no
    // flash function, 64 red-eye reduction. So 95 = 64 + 16 + 8 + 4 + 2 + 1 sets the return, auto
    // mode and red-eye. Bit 128 is ignored.
    for (const Case& c :
         {Case{"0", "Off"}, Case{"7", "On, strobe return"}, Case{"16", "Off, surpressed"}, Case{"25", "On, auto mode"},
          Case{"32", "Off, no flash function"}, Case{"95", "On, strobe return, auto mode, red-eye reduction"},
          Case{"2", "Off, UNKNOWN"}, Case{"5", "On, no strobe return"}, Case{"9", "On, forced"}, Case{"128", "Off"}}) {
        EXPECT_EQ(c.expected, flash_text(c.text)) << c.text;
    }
    // Unlike in shutter_speed_text, input that is not one whole number throws, so a caller has to
    // be ready for format_error.
    EXPECT_THROW(flash_text("16, 0"), format_error);
    EXPECT_THROW(flash_text("16/1"), format_error);
    EXPECT_THROW(flash_text(""), format_error);
}

TEST(value_format, user_comment_and_wide_bytes) {
    EXPECT_EQ("Hello", user_comment_text("ASCII...Hello"));
    EXPECT_EQ("", user_comment_text("ASCII..."));
    EXPECT_EQ("Tit", wide_bytes_text("84, 0, 105, 0, 116, 0"));
    EXPECT_EQ("Ti", wide_bytes_text("84, 0, 105, 0, 116"));  // the last item is never read
    EXPECT_EQ("A", wide_bytes_text("321, 1, 0, 0"));         // low byte only; zero bytes skipped
    EXPECT_EQ("", wide_bytes_text("84"));
    EXPECT_THROW(wide_bytes_text("x, 0"), format_error);
}

TEST(value_format, gps_texts) {
    EXPECT_EQ("12:30:45", gps_time_text("12/1, 30/1, 4500/100"));
    // Missing values are missing from the front: a single one is taken as the seconds.
    EXPECT_EQ("0:0:5", gps_time_text("5/1"));
    EXPECT_EQ("51 Degrees 30 Minutes 12 Seconds", gps_angle_text("51/1, 30/1, 1234/100"));
    // With zero seconds the fraction of the minutes supplies them: 30.12 minutes leave 0.12 * 60 =
    // 7.2, shown as 7. Nonzero seconds are kept and that fraction is dropped.
    EXPECT_EQ("51 Degrees 30 Minutes 7 Seconds", gps_angle_text("51/1, 3012/100, 0/1"));
    EXPECT_EQ("51 Degrees 30 Minutes 30 Seconds", gps_angle_text("51/1, 3012/100, 30/1"));
    EXPECT_EQ("0 Degrees 0 Minutes 0 Seconds", gps_angle_text(""));
}

class FocalLength35 : public ::testing::Test {
protected:
    TImageInfo info{nullptr, 255};
    void add(std::uint16_t number, int type, const std::string& raw) {
        TTagEntry e = find_tag_row(number, image_directory);
        e.value_type = std::uint16_t(type);
        e.raw_bytes = raw;
        info.add_tag(e);
    }
    // Writes both numbers low byte first and keeps 16 bits of each, so arguments must stay below
    // 65536. The fixture does not set info's byte order and relies on its initial value.
    std::string rational(std::uint32_t n, std::uint32_t d) {
        return bytes({int(n & 0xFF), int((n >> 8) & 0xFF), 0, 0, int(d & 0xFF), int((d >> 8) & 0xFF), 0, 0});
    }
};

TEST_F(FocalLength35, derives_from_the_focal_plane) {
    add(0x920A, 5, rational(50, 1));
    add(0xA210, 3, bytes({2, 0}));
    add(0xA20E, 5, rational(3085, 1));
    add(0xA20F, 5, rational(3085, 1));
    // The diagonal is 3840 pixels, and at 3085 per inch that is 3840 / 3085 * 25.4 = 31.62 mm. A
    // 36 x 24 mm frame has 43.27 mm, and 50 * 43.27 / 31.62 gives 68.42.
    info.image_width = 3072;
    info.image_height = 2304;
    add_focal_length_35mm(info);
    ASSERT_EQ(5, info.tag_count);
    const TTagEntry& e = info.tags[4];
    EXPECT_EQ(0xA405, e.tag_number);
    EXPECT_EQ("FocalLengthin35mmFilm", e.tag_name);
    EXPECT_EQ("68.42", e.value_text);
    EXPECT_EQ("", e.raw_bytes);
    EXPECT_EQ("%s mm", e.format_pattern);
    EXPECT_EQ(10, e.value_type);
    EXPECT_EQ(0, e.origin);
    EXPECT_EQ(0, e.value_position);
    EXPECT_EQ(0, e.byte_count);
    EXPECT_EQ(nullptr, e.formatter);
    EXPECT_EQ("\r\nFocal Length in 35mm Film = 68.42", info.trace_text);
    // The figure is in value_text alone; raw_bytes is empty and the lookup for a number gives 0.
    EXPECT_DOUBLE_EQ(0, info.tag_number_value("FocalLengthIn35mmFilm"));
}

TEST_F(FocalLength35, trace_level_adds_number_size_and_start) {
    const setting_guard level(trace_level, 1);
    const setting_guard fallback(estimate_focal_fallback, true);
    add(0x920A, 5, rational(10, 1));
    add(0x0128, 3, bytes({2, 0}));
    add_focal_length_35mm(info);
    // 10 times the fallback factor 4.5 gives 45.00. Size and start are 0 because the value was
    // computed, not read from a position.
    EXPECT_EQ("\r\ntag[$A405]: Focal Length in 35mm Film = 45.00 [size: 0] [start: 0]", info.trace_text);
}

TEST_F(FocalLength35, adds_nothing_without_its_inputs) {
    add(0x920A, 5, rational(10, 1));
    add(0x0128, 3, bytes({2, 0}));
    add_focal_length_35mm(info);  // no focal plane, fallback off
    EXPECT_EQ(2, info.tag_count);
    EXPECT_EQ("", info.trace_text);
    {
        const setting_guard fallback(estimate_focal_fallback, true);
        add_focal_length_35mm(info);
    }
    EXPECT_EQ("45.00", info.tag_text("FocalLengthIn35mmFilm"));
}

TEST_F(FocalLength35, a_block_with_its_own_tag_keeps_it) {
    const setting_guard fallback(estimate_focal_fallback, true);
    add(0x920A, 5, rational(10, 1));
    add(0x0128, 3, bytes({2, 0}));
    TTagEntry own = find_tag_row(0xA405, image_directory);
    // The name is matched without regard to case, and the tag counts even with no value set.
    own.tag_name = "FOCALLENGTHIN35MMFILM";
    info.add_tag(own);
    add_focal_length_35mm(info);
    EXPECT_EQ(3, info.tag_count);
}

TEST_F(FocalLength35, focal_plane_unit_1_stops_without_looking_at_resolution_unit) {
    const setting_guard fallback(estimate_focal_fallback, true);
    add(0x920A, 5, rational(10, 1));
    add(0xA210, 3, bytes({1, 0}));
    add(0x0128, 3, bytes({2, 0}));
    add_focal_length_35mm(info);
    EXPECT_EQ(3, info.tag_count);
}

TEST_F(FocalLength35, small_values_pad_to_five_characters) {
    const setting_guard fallback(estimate_focal_fallback, true);
    add(0x920A, 5, rational(19, 9));  // 2.111 * 4.5 = 9.5
    add(0x0128, 3, bytes({3, 0}));
    add_focal_length_35mm(info);
    EXPECT_EQ(" 9.50", info.tag_text("FocalLengthin35mmFilm"));
    EXPECT_EQ(4.5, fallback_focal_factor(info));
}

}  // namespace
}  // namespace pixelvane
