/*
 * Feeds literal JSON to the test helper's parser and checks the map of keys to values it returns,
 * or the empty result for input it refuses. The accepted shape is an array holding one flat
 * object, whose values are scalars or arrays of scalars. Numbers and literals come back as text,
 * so the expectations compare strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_lite.h"

namespace pixelvane {
namespace {

namespace json_lite = test::json_lite;

TEST(json_lite, reads_exiftool_output) {
    const auto json = json_lite::parse(R"([{
  "SourceFile": "a.jpg",
  "IPTC:CodedCharacterSet": "\u001B%G",
  "IPTC:Keywords": ["XMP","Blue Square", 2010],
  "IPTC:Urgency": 5,
  "IPTC:Caption-Abstract": "say \"hi\"\\ caf\u00e9 \ud83d\ude00",
  "IPTC:Empty": []
}])");
    ASSERT_TRUE(json);
    struct Case {
        const char* key;
        std::vector<std::string> items;
        bool is_array;
    };
    for (const Case& c :
         {Case{"IPTC:CodedCharacterSet", {"\x1B%G"}, false},
          Case{"IPTC:Keywords", {"XMP", "Blue Square", "2010"}, true}, Case{"IPTC:Urgency", {"5"}, false},
          Case{"IPTC:Caption-Abstract", {"say \"hi\"\\ caf\xC3\xA9 \xF0\x9F\x98\x80"}, false},
          Case{"IPTC:Empty", {}, true}}) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(1u, json->count(c.key));
        EXPECT_EQ(c.items, json_lite::texts(json->at(c.key)));
        // texts() gives a list for a scalar too, so only this flag tells a one-item array from a
        // plain value.
        EXPECT_EQ(c.is_array, json->at(c.key).is_array);
    }
    // The five cases and SourceFile.
    EXPECT_EQ(6u, json->size());
}

TEST(json_lite, keeps_numbers_and_literals_as_spelled) {
    const auto json = json_lite::parse(R"([{
  "SourceFile": "a.jpg",
  "Canon:MacroMode": 2,
  "Nikon:Quality": "FINE  ",
  "Casio:Casio_Type2_0x2014": "\u0001\u0003x\"\\",
  "IPTC:Keywords": ["one", "two, three"],
  "Olympus:Flag": true
}])");
    ASSERT_TRUE(json);
    EXPECT_EQ(6u, json->size());
    EXPECT_EQ("2", json->at("Canon:MacroMode").text);
    EXPECT_EQ("FINE  ", json->at("Nikon:Quality").text);
    EXPECT_EQ("\x01\x03x\"\\", json->at("Casio:Casio_Type2_0x2014").text);
    EXPECT_TRUE(json->at("IPTC:Keywords").is_array);
    // The comma inside the second item must not split it.
    EXPECT_EQ((std::vector<std::string>{"one", "two, three"}), json_lite::texts(json->at("IPTC:Keywords")));
    EXPECT_EQ("true", json->at("Olympus:Flag").text);
}

TEST(json_lite, refuses_other_shapes) {
    for (const char* text : {"", "{}", "[{\"a\": }]", "[{\"a\" 1}]", "[{\"a\": \"\\u12\"}]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(json_lite::parse(text));
    }
}

TEST(json_lite, refuses_cut_off_text) {
    // In the last text the closing brackets belong to the unterminated string, so they close
    // nothing.
    for (const char* text : {"[", "[{\"a\": 1", "[{\"a\": \"open}]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(json_lite::parse(text));
    }
}

}  // namespace
}  // namespace pixelvane
