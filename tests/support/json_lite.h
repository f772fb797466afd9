#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// A tiny reader for exiftool's -j output: an array holding one flat object
// whose values are strings, numbers, booleans or arrays of them. Nested
// objects are skipped.
namespace pixelvane::test::json_lite {

struct value {
    std::string text;  // a string unescaped (UTF-8), a number as spelled
    bool is_number = false;
    std::vector<value> items;  // the items of an array
    bool is_array = false;
};

using object = std::map<std::string, value>;

// The first object inside the text's array; nothing when the text is not of
// that shape.
std::optional<object> parse(const std::string& text);

// parse() of a file; nothing when it cannot be read.
std::optional<object> parse_file(const std::string& path);

// The texts of a value: its items' for an array, its own for anything else.
std::vector<std::string> texts(const value& v);

}  // namespace pixelvane::test::json_lite
