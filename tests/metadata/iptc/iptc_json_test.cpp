/*
 * Checks the small JSON reader that supplies exiftool's values to other tests: values arrive as
 * lists of text under their key, and malformed input yields no result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iptc_json.h"

namespace pixelvane {
namespace {

TEST(iptc_json, reads_exiftool_output) {
    const auto json = test::iptc_json::parse(R"([{
  "SourceFile": "a.jpg",
  "IPTC:CodedCharacterSet": "\u001B%G",
  "IPTC:Keywords": ["XMP","Blue Square", 2010],
  "IPTC:Urgency": 5,
  "IPTC:Caption-Abstract": "say \"hi\"\\ caf\u00e9 \ud83d\ude00",
  "IPTC:Empty": []
}])");
    ASSERT_TRUE(json);
    struct Case { const char* key; std::vector<std::string> items; bool is_array; };
    // Numbers become text, and a single value becomes a list of one, so is_array is what tells 5
    // from [5]. The escaped surrogate pair joins into one four-byte UTF-8 character. An empty
    // array still keeps its key.
    for (const Case& c : {Case{"IPTC:CodedCharacterSet", {"\x1B%G"}, false},
                          Case{"IPTC:Keywords", {"XMP", "Blue Square", "2010"}, true},
                          Case{"IPTC:Urgency", {"5"}, false},
                          Case{"IPTC:Caption-Abstract", {"say \"hi\"\\ caf\xC3\xA9 \xF0\x9F\x98\x80"}, false},
                          Case{"IPTC:Empty", {}, true}}) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(1u, json->count(c.key));
        EXPECT_EQ(c.items, json->at(c.key).items);
        EXPECT_EQ(c.is_array, json->at(c.key).is_array);
    }
    EXPECT_EQ(6u, json->size());
}

TEST(iptc_json, refuses_other_shapes) {
    for (const char* text :
         {"", "{}", "[", "[{\"a\": }]", "[{\"a\": \"open}]", "[{\"a\" 1}]", "[{\"a\": \"\\u12\"}]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(test::iptc_json::parse(text));
    }
}

}  // namespace
}  // namespace pixelvane
