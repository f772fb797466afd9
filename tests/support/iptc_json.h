#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// A small reader for exiftool's -j output: an array holding one flat object
// whose values are strings, numbers or arrays of them.
namespace pixelvane::test::iptc_json {

// One value: its items as text (a number keeps its spelling, a string is
// unescaped to UTF-8); a scalar has one item.
struct value {
    std::vector<std::string> items;
    bool is_array = false;
};

using object = std::map<std::string, value>;

// The first object of the array in `text`; nothing when the text is not of
// that shape.
std::optional<object> parse(const std::string& text);

// parse() of a file's bytes; nothing when the file cannot be read.
std::optional<object> read_file(const std::string& path);

}  // namespace pixelvane::test::iptc_json
