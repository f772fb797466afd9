/*
 * Pins down text helpers that work on bytes and know only ASCII, whatever the encoding or the
 * locale. The cases sit on the edges: the characters next to the letters, bytes above 0x7F, the
 * ends of the 32-bit range and empty text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ascii_text.h"

namespace pixelvane {
namespace {

TEST(ascii_text, case_conversion_touches_only_a_to_z) {
    EXPECT_EQ("scan.tif", ascii::to_lower("SCAN.TIF"));
    EXPECT_EQ("MINOL", ascii::to_upper("Minol"));
    // "İstanbul" in UTF-8 and "Ü" in code page 1252 pass unchanged.
    EXPECT_EQ("\xC4\xB0STANBUL", ascii::to_upper("\xC4\xB0stanbul"));
    EXPECT_EQ("\xDC\xFC", ascii::to_lower("\xDC\xFC"));
    // These four stand directly before and after the ranges A to Z and a to z, where a bound that
    // is off by one would show.
    EXPECT_EQ("@[`{", ascii::to_lower("@[`{"));
}

TEST(ascii_text, equal_ignoring_case) {
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    };
    // Each unequal pair of single characters differs only by 0x20, as 0xC9 and 0xE9 do, so a
    // comparison that merely ignores that bit would wrongly accept it.
    for (const Case& c : {
             Case{"FocalLengthIn35mmFilm", "focallengthin35mmfilm", true}, Case{"Skip", "SKIP", true},
             Case{"", "", true}, Case{"Skip", "Skips", false},
             Case{"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are no letters
             Case{"@", "`", false}, Case{"\xC9", "\xE9", false},  // code page 1252 letters are not ASCII
         }) {
        SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
        EXPECT_EQ(c.expected, ascii::equal_ignoring_case(c.a, c.b));
    }
}

TEST(ascii_text, trimmed_drops_every_byte_up_to_the_blank) {
    struct Case {
        // A std::string rather than a pointer, because one case begins with a zero byte.
        std::string text;
        std::string expected;
    };
    // Bytes up to 0x20 go from both ends, while the blank inside "a b" stays. 0xA0 is negative
    // where char is signed, so it has to be compared as unsigned to survive.
    for (const Case& c : {
             Case{"  a b \t", "a b"}, Case{std::string("\0\x01x\x1F\0", 5), "x"}, Case{"   ", ""}, Case{"", ""},
             Case{"\xA0x\xA0", "\xA0x\xA0"},  // a no-break space in code page 1252 is no blank
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, ascii::trimmed(c.text));
    }
    // Takes away leading spaces only: a tab stays, and so do spaces at the end.
    EXPECT_EQ("5 ", ascii::after_spaces("  5 "));
    EXPECT_EQ("\t5", ascii::after_spaces("\t5"));
    EXPECT_EQ("", ascii::after_spaces("   "));
}

TEST(ascii_text, parse_int32_takes_a_sign_and_digits_only) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> expected;
    };
    // Both ends of the range are accepted and one step beyond is not; the 20-digit number does not
    // fit 64 bits either. The lowest value is written as a subtraction because 2147483648 does not
    // fit an int.
    for (const Case& c : {
             Case{"0", 0},
             Case{"+7", 7},
             Case{"-42", -42},
             Case{"007", 7},
             Case{"2147483647", 2147483647},
             Case{"-2147483648", -2147483647 - 1},
             Case{"2147483648", std::nullopt},
             Case{"-2147483649", std::nullopt},
             Case{"99999999999999999999", std::nullopt},
             Case{"", std::nullopt},
             Case{"-", std::nullopt},
             Case{"+-5", std::nullopt},
             Case{" 5", std::nullopt},
             Case{"5 ", std::nullopt},
             Case{"1e3", std::nullopt},
             Case{"16/1", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, ascii::parse_int32(c.text));
    }
}

TEST(ascii_text, split_gives_one_more_item_than_separators) {
    using items = std::vector<std::string>;
    struct Case {
        const char* text;
        const char* separator;
        items expected;
    };
    // Three commas in "a,,b," give four items, two of them empty, and empty text gives one empty
    // item. Spaces stay unless they belong to the separator. An empty separator never matches, so
    // the text comes back whole.
    for (const Case& c : {
             Case{"92, 2, 1", ",", items{"92", " 2", " 1"}},
             Case{"a, b, c", ", ", items{"a", "b", "c"}},
             Case{"92, 2, 1", ";", items{"92, 2, 1"}},
             Case{"a,,b,", ",", items{"a", "", "b", ""}},
             Case{"", ",", items{""}},
             Case{"92, 2", "", items{"92, 2"}},
         }) {
        SCOPED_TRACE(std::string(c.text) + " at '" + c.separator + "'");
        EXPECT_EQ(c.expected, ascii::split(c.text, c.separator));
    }
}

}  // namespace
}  // namespace pixelvane
