/*
 * Checks parse_exiftool_json, which turns exiftool's array of one object into a map from key to
 * text. Strings are unescaped, while numbers, true and whole arrays keep their JSON spelling.
 */
#include <gtest/gtest.h>

#include "makernote_json.h"

namespace pixelvane {
namespace {

TEST(makernote_json, reads_the_flat_object_of_an_exiftool_array) {
    const auto values = test::parse_exiftool_json(R"([{
  "SourceFile": "a.jpg",
  "Canon:MacroMode": 2,
  "Nikon:Quality": "FINE  ",
  "Casio:Casio_Type2_0x2014": "\u0001\u0003x\"\\",
  "IPTC:Keywords": ["one", "two, three"],
  "Olympus:Flag": true
}])");
    EXPECT_EQ(6u, values.size());
    EXPECT_EQ("2", values.at("Canon:MacroMode"));
    EXPECT_EQ("FINE  ", values.at("Nikon:Quality"));
    EXPECT_EQ("\x01\x03x\"\\", values.at("Casio:Casio_Type2_0x2014"));
    EXPECT_EQ(R"(["one", "two, three"])", values.at("IPTC:Keywords"));
    EXPECT_EQ("true", values.at("Olympus:Flag"));
}

TEST(makernote_json, damaged_text_gives_nothing) {
    // In turn: empty text, no outer array, an object cut off, a missing colon and an unclosed
    // string.
    for (const char* text : {"", "{}", "[{\"a\": 1", "[{\"a\" 1}]", "[{\"a\": \"open}]"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(test::parse_exiftool_json(text).empty());
    }
}

}  // namespace
}  // namespace pixelvane
