/*
 * Feeds hand-written tag values to the Nikon and Canon maker-note formatters and compares the
 * whole text they return. The Nikon functions and the list helpers turn one text into another. The
 * Canon decoders also touch two globals: they add their lines as tags to current_image_info and
 * set multi_line_result, so their tests run in a fixture that prepares both. The last test runs a
 * decoder with no image info set.
 */
#include <gtest/gtest.h>

#include <string>

#include "metadata/exif/image_info.h"
#include "metadata/makernotes/maker_formatters.h"
#include "metadata/makernotes/maker_note.h"

namespace pixelvane {
namespace {

const std::string crlf = "\r\n";

// A missing or unreadable number, 0/0 and x among them, shows as 0.0, so the text keeps its shape.
// With only two rationals the second fills the last slot: 550/10 shows as F55.0.
TEST(nikon_formatters, lens_text_reads_four_rationals) {
    struct Case {
        const char* value;
        const char* expected;
    };
    for (const Case& c : {
             Case{"180/10, 550/10, 35/10, 56/10", "18.0-55.0(mm)  F3.5-F5.6"},
             Case{"180/10, 550/10", "18.0-0.0(mm)  F0.0-F55.0"},
             Case{"24/1, 24/1, 28/10, 28/10", "24.0-24.0(mm)  F2.8-F2.8"},
             Case{"0/0, 50/1, x, 4/1", "0.0-50.0(mm)  F0.0-F4.0"},
             Case{"", "0.0-0.0(mm)  F0.0-F0.0"},
         }) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.expected, nikon_lens_text(c.value));
    }
}

TEST(nikon_formatters, color_mode_text_names_the_three_modes) {
    struct Case {
        const char* value;
        const char* expected;
    };
    for (const Case& c : {
             Case{"\"MODE1\"", "Mode1 (sRGB)"},
             Case{"\"MODE2\"", "Mode 2 (Adobe RGB)"},
             Case{"\"MODE3\"", "Mode 3 (sRGB): higher saturation"},
             Case{"\"MODE2   \"", "Mode 2 (Adobe RGB)"},
             Case{"\"COLOR\"", "COLOR"},
             Case{"\"B&W\"", "B&W\""},
             Case{"\"", ""},
         }) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.expected, nikon_color_mode_text(c.value));
    }
}

// Items after the first keep their leading blank. Position 0 gives the first item as well, and a
// position past the end gives an empty text. When the separator does not occur, the whole text is
// item 1.
TEST(canon_text_helpers, list_item_counts_items_from_one) {
    const std::string s = "92, 2, 1";
    struct Case {
        int n;
        const char* expected;
    };
    for (const Case& c : {Case{0, "92"}, Case{1, "92"}, Case{2, " 2"}, Case{3, " 1"}, Case{4, ""}, Case{9, ""}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(c.expected, list_item(s, ",", c.n));
    }
    EXPECT_EQ(s, list_item(s, ";", 1));
    EXPECT_EQ("", list_item(s, ";", 2));
    EXPECT_EQ("b", list_item("a, b, c", ", ", 2));
}

// Element 1 is 2, which the code list names Normal. Element 0 is 92, a number without a code, and
// element 3 lies past the end; both give an empty text.
TEST(canon_text_helpers, coded_list_item_reads_element_n_from_zero) {
    const std::string s = "92, 2, 1";
    EXPECT_EQ("Normal", coded_list_item(s, 1, "1:Macro,2:Normal"));
    EXPECT_EQ("Macro", coded_list_item(s, 2, "1:Macro,2:Normal"));
    EXPECT_EQ("", coded_list_item(s, 0, "1:Macro,2:Normal"));
    EXPECT_EQ("", coded_list_item(s, 3, "1:Macro,2:Normal"));
}

// The Canon formatters add their lines as named tags to current_image_info.
class canon_formatters : public ::testing::Test {
protected:
    TImageInfo info{nullptr, 255};
    void SetUp() override {
        current_image_info = &info;
        // The decoders set this global to true, so without the reset a test could pass on the
        // value an earlier one left behind.
        multi_line_result = false;
    }
    // info dies with the fixture, so the global must not go on pointing at it.
    void TearDown() override { current_image_info = nullptr; }

    void expect_named_tag(const std::string& name, const std::string& text) {
        SCOPED_TRACE(name);
        const std::int32_t index = info.find_tag(name);
        // A missing tag gives a negative index. The assertion then leaves this helper before the
        // index is used, but the calling test goes on.
        ASSERT_LE(0, index);
        const TTagEntry& tag = info.tags[std::size_t(index)];
        EXPECT_EQ(text, tag.value_text);
        EXPECT_EQ(2, tag.value_type);
        EXPECT_EQ(1, tag.origin);
        EXPECT_NE(0, tag.tag_number);
    }
};

// The value ends at element 4, so lines that read later elements are left out. Element 3 is 3
// (Basic) and element 4 is 16 (External flash); Self Timer shows element 1 as a bare number with
// its blank.
TEST_F(canon_formatters, camera_settings_gives_a_line_and_a_tag_per_known_element) {
    EXPECT_EQ(crlf + "Macro mode = Normal" + crlf + "Self Timer =  2" + crlf + "Compression Rate = Basic" + crlf +
                  "Flash Mode = External flash",
              decode_canon_camera_settings("92, 2, 1, 3, 16"));
    EXPECT_TRUE(multi_line_result);
    EXPECT_EQ(4, info.tag_count);
    expect_named_tag("Macro mode", "Normal");
    expect_named_tag("Self Timer", " 2");
    expect_named_tag("Compression Rate", "Basic");
    expect_named_tag("Flash Mode", "External flash");
}

TEST_F(canon_formatters, camera_settings_of_a_full_array) {
    // Elements 0 to 32; element k holds 100 + k where no line reads it.
    const std::string value =
        "66, 1, 0, 2, 1, 1, 106, 0, 108, 109, 1, 8, 112, 65535, 0, 1, 17, 0, 118, 0, 0, 121, 122, 300, 70, 32, 126, "
        "127, 0, 129, 130, 131, 0";
    // Element 13 holds 65535, which is -1 in 16 bits and reads as Low. Element 16 holds 17, which
    // reads as ISO 100.
    EXPECT_EQ(crlf + "Macro mode = Macro" + crlf + "Self Timer =  1" + crlf + "Compression Rate = Normal" + crlf +
                  "Flash Mode = Auto" + crlf + "Drive Mode = Continuous" + crlf + "Focus Mode = One-Shot" + crlf +
                  "Image Size = Medium" + crlf + "Easy Shoot = Portrait" + crlf + "Contrast = Low" + crlf +
                  "Saturation = Normal" + crlf + "Sharpness = High" + crlf + "CCD ISO = 100" + crlf +
                  "Metering Mode = Normal" + crlf + "AF Point = Normal" + crlf + "Exposure Mode = Normal" + crlf +
                  "Long focal =  300" + crlf + "Short focal =  70" + crlf + "Focal Units =  32" + crlf +
                  "Flash Details =  0" + crlf + "Focus Mode = Normal",
              decode_canon_camera_settings(value));
    // Two lines carry the label "Focus Mode"; the lookup finds the first.
    expect_named_tag("Focus Mode", "One-Shot");
    expect_named_tag("Long focal", " 300");
}

TEST_F(canon_formatters, shot_info_lines) {
    // 65524 in element 15 is -12 as a signed 16-bit number and shows as -0.33 EV. Distance shows
    // the 0 in element 18, not the 2000 in element 19.
    const std::string value = "36, 0, 160, 128, 141, 0, 0, 5, 0, 3, 0, 4, 0, 0, 0, 65524, 0, 0, 0, 2000";
    EXPECT_EQ(crlf + "White balance = Flash" + crlf + "Sequence Number =  0" + crlf + "OpticalZoom Step =  0" + crlf +
                  "AF point =  0" + crlf + "Flash bias = -0.33 EV" + crlf + "Distance =  0",
              decode_canon_shot_info(value));
    EXPECT_TRUE(multi_line_result);
    expect_named_tag("Flash bias", "-0.33 EV");
    // Eight elements end at index 7, so only the white balance line can be made.
    EXPECT_EQ(crlf + "White balance = Auto", decode_canon_shot_info("1, 2, 3, 4, 5, 6, 7, 0"));
}

// An item holds the function number in its high byte and the setting in its low byte: 1537 is 6 *
// 256 + 1, function 6 with setting 1.
TEST_F(canon_formatters, custom_functions_skip_the_length_and_read_every_function) {
    EXPECT_EQ(crlf + "Noise Reduction =  On" + crlf + "Shutter AE Lock Button = AF/AE lock" + crlf +
                  "AV Shutter Speed =  1/200 (fixed)",
              decode_canon_custom_functions("8, 257, 512, 1537"));
    EXPECT_TRUE(multi_line_result);
    EXPECT_EQ(3, info.tag_count);
    expect_named_tag("AV Shutter Speed", " 1/200 (fixed)");
}

TEST_F(canon_formatters, custom_function_items_that_give_no_line) {
    struct Case {
        const char* value;
        const char* expected;
    };
    // clang-format off
    for (const Case& c : {
             Case{"257, 512", "Shutter AE Lock Button = AF/AE lock"},  // the first item is the length
             Case{"8, 1", ""},                                          // function 0
             Case{"8, 4097", ""},                                       // function 16
             Case{"8, 1793", ""},                                       // function 7, setting 1: "Enabled1:" is no code
             Case{"8, 1794", "AEB Sequence =  -"},                      // setting 2, cut at the inner comma
             Case{"8, 1792", "AEB Sequence = 0"},                       // the list item ends at the inner comma
             Case{"8, abc, 3841", "Shutter Release w/o CF Card = Disable"},
             Case{"8", ""},
             Case{"", ""},
         }) {
        // clang-format on
        SCOPED_TRACE(c.value);
        const std::string lines = decode_canon_custom_functions(c.value);
        // Each line starts with a line break, so the expected text gets one in front unless no
        // line is expected.
        EXPECT_EQ(*c.expected ? crlf + c.expected : std::string(), lines);
    }
}

TEST(canon_formatters_without_image, lines_are_made_without_a_target) {
    // With nowhere to add tags, the text must still come back. 256 is function 1 with setting 0,
    // hence Off.
    current_image_info = nullptr;
    EXPECT_EQ(crlf + "Noise Reduction =  Off", decode_canon_custom_functions("4, 256"));
}

}  // namespace
}  // namespace pixelvane
