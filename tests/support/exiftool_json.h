#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// exiftool's -j output for one file, read with nlohmann-json: an array
// holding one object of tags ("IFD0:Make": "Canon", ...).
namespace pixelvane::test {

// A tag's value as exiftool printed it. A number keeps its spelling: exiftool
// prints a Software of "1.00" as the number 1.00, which a double would turn
// into 1, and a text comparison needs the "1.00".
struct ExiftoolValue {
    std::string text;  // a string unescaped (UTF-8), a number as spelled, true, false or null
    bool is_number = false;
    bool is_array = false;
    std::vector<std::string> items;  // an array's items, each spelled as text is

    // The items of an array; the text alone for anything else.
    std::vector<std::string> texts() const { return is_array ? items : std::vector<std::string>{text}; }
};

using ExiftoolTags = std::map<std::string, ExiftoolValue>;

// The tags of the first object in the text's array. Objects nested in a tag
// (exiftool -g) and containers nested in an array are left out. Nothing when
// the text is not JSON, or not an array whose first item is an object.
std::optional<ExiftoolTags> parse_exiftool_json(std::string_view text);

// parse_exiftool_json() of a file; nothing when it cannot be read.
std::optional<ExiftoolTags> read_exiftool_json(const std::string& path);

}  // namespace pixelvane::test
