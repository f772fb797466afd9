#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"

// exiftool in the tests: the program found and run on files, and its -j
// output read with nlohmann-json (an array holding one object of tags per
// file, "IFD0:Make": "Canon", ...), fresh or as the corpora store it beside
// each file (NAME.exiftool.json).
namespace pixelvane::test {

// exiftool's path: the first on PATH, else empty.
std::string exiftool_path();
inline bool exiftool_installed() { return !exiftool_path().empty(); }

// Runs exiftool with args (options, then the files) with standard input
// from /dev/null and a plain environment (PATH=/usr/bin:/bin). A run without
// exiftool gives status -1 and says so in err.
ChildResult run_exiftool(const std::vector<std::string>& args);

// The same on bytes, written to a temporary file that is named last.
ChildResult run_exiftool_on_bytes(const std::vector<std::string>& args, const std::string& bytes);

// exiftool -j args files, parsed: the array of one object per file, or
// nothing when exiftool is not installed or wrote no JSON array.
std::optional<nlohmann::json> exiftool_json(const std::vector<std::string>& args);

// The "Group:Tag" keys exiftool -j -G0 -a -u finds in bytes (SourceFile
// included), in its order, or nothing when exiftool is not installed.
std::optional<std::vector<std::string>> exiftool_keys(const std::string& bytes);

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
