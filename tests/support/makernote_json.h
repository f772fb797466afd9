#pragma once

#include <map>
#include <string>

namespace pixelvane::test {

// The one object of an `exiftool -j` file (an array holding one flat object)
// as key -> value text. Strings lose their quotes and escapes (\uXXXX below
// 0x80 becomes that byte, above it UTF-8); numbers, true, false and null keep
// their literal text; nested arrays and objects keep their JSON text.
// An unreadable file gives an empty map.
std::map<std::string, std::string> read_exiftool_json(const std::string& path);

// The same for JSON text already in memory.
std::map<std::string, std::string> parse_exiftool_json(const std::string& text);

}  // namespace pixelvane::test
