/*
 * Feeds short literal reports to parse_exiftool_json and checks which tags come back, how their
 * values are spelled and which texts are refused. exiftool itself is never run, so the tests pass
 * on a machine without it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exiftool.h"

namespace pixelvane {
namespace {

using test::parse_exiftool_json;

TEST(exiftool_json, reads_each_kind_of_value) {
    const auto tags = parse_exiftool_json(R"([{
  "SourceFile": "a.jpg",
  "IPTC:CodedCharacterSet": "\u001B%G",
  "IPTC:Keywords": ["XMP","Blue Square", 2010],
  "IPTC:Urgency": 5,
  "IPTC:Caption-Abstract": "say \"hi\"\\ caf\u00e9 \ud83d\ude00",
  "IPTC:Empty": [],
  "Olympus:Flag": true,
  "XMP:Nothing": null
}])");
    ASSERT_TRUE(tags);
    struct Case {
        const char* key;
        std::vector<std::string> texts;
        bool is_array;
        bool is_number;
    };
    // Keywords holds the number 2010, yet is_number stays false: the flag is set for a lone
    // number, not for an array's items.
    for (const Case& c : {
             Case{"IPTC:CodedCharacterSet", {"\x1B%G"}, false, false},
             Case{"IPTC:Keywords", {"XMP", "Blue Square", "2010"}, true, false},
             Case{"IPTC:Urgency", {"5"}, false, true},
             Case{"IPTC:Caption-Abstract", {"say \"hi\"\\ caf\xC3\xA9 \xF0\x9F\x98\x80"}, false, false},
             Case{"IPTC:Empty", {}, true, false},
             Case{"Olympus:Flag", {"true"}, false, false},
             Case{"XMP:Nothing", {"null"}, false, false},
         }) {
        SCOPED_TRACE(c.key);
        // Checked first, because at() throws on an absent key.
        ASSERT_EQ(1u, tags->count(c.key));
        const test::ExiftoolValue& v = tags->at(c.key);
        EXPECT_EQ(c.texts, v.texts());
        EXPECT_EQ(c.is_array, v.is_array);
        EXPECT_EQ(c.is_number, v.is_number);
    }
    // The seven cases above plus SourceFile.
    EXPECT_EQ(8u, tags->size());
}

// A double would give "1" for 1.00 and "1e-05" for 0.00001.
TEST(exiftool_json, keeps_numbers_as_spelled) {
    // The spellings take different parser events: 7 is unsigned, -3 is signed, and the 30-digit
    // integer passes the 64-bit limit that 18446744073709551615 just meets, so it arrives as a
    // floating-point number with its text.
    for (const char* spelled : {"1.00", "0.00001", "1e-05", "-0.5", "2.50E+3", "7", "-3", "18446744073709551615",
                                "123456789012345678901234567890"}) {
        SCOPED_TRACE(spelled);
        const auto tags =
            parse_exiftool_json(std::string(R"([{"IFD0:Software": )") + spelled + ", \"A\": [" + spelled + "]}]");
        ASSERT_TRUE(tags);
        EXPECT_EQ(spelled, tags->at("IFD0:Software").text);
        EXPECT_TRUE(tags->at("IFD0:Software").is_number);
        EXPECT_EQ(std::vector<std::string>{spelled}, tags->at("A").texts());
    }
}

TEST(exiftool_json, takes_the_first_object_and_leaves_nested_containers_out) {
    const auto tags = parse_exiftool_json(R"([
  {"A": {"inner": 1, "list": [2]}, "B": [1, [2, 3], {"c": 4}, 5], "C": "c"},
  {"D": "second file"}
])");
    ASSERT_TRUE(tags);
    // A tag whose value is an object gets no entry at all, not an empty one.
    EXPECT_EQ(0u, tags->count("A"));
    EXPECT_EQ(0u, tags->count("inner"));
    // The array keeps its direct items: 1 is stored, [2, 3] and {"c": 4} lie one level too deep,
    // and 5 is stored again after them.
    EXPECT_EQ((std::vector<std::string>{"1", "5"}), tags->at("B").texts());
    EXPECT_EQ("c", tags->at("C").text);
    EXPECT_EQ(0u, tags->count("D"));
}

TEST(exiftool_json, refuses_other_shapes_and_broken_text) {
    // The first five are empty or have the wrong shape; the rest are malformed. The last has a
    // complete first object, so it shows that tags already collected are discarded when the text
    // fails later.
    for (const char* text : {"", "{}", "[]", "[1, {\"a\": 1}]", "[[{\"a\": 1}]]", "[{\"a\": }]", "[{\"a\" 1}]",
                             "[{\"a\": \"\\u12\"}]", "[", "[{\"a\": 1", "[{\"a\": \"open}]", "[{\"a\": 1}] junk"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_exiftool_json(text));
    }
}

TEST(exiftool_json, a_missing_file_reads_as_nothing) {
    EXPECT_FALSE(test::read_exiftool_json("/nonexistent/file.exiftool.json"));
}

}  // namespace
}  // namespace pixelvane
