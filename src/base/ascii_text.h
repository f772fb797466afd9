#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers with ASCII rules only. The letters are A-Z and a-z and the
// digits 0-9, whatever the C or C++ locale says, so a Turkish locale does not
// turn "TIF" into "tıf" and bytes from 0x80 up (UTF-8, code page 1252) pass
// through every helper unchanged.
namespace pixelvane::ascii {

constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char to_lower(char c) { return is_upper(c) ? char(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) { return is_lower(c) ? char(c - 'a' + 'A') : c; }

// Value texts and comma lists pad with any byte up to the space: control
// characters and NUL count as blanks too.
constexpr bool is_blank(char c) { return std::uint8_t(c) <= 0x20; }

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Equal after A-Z are taken as a-z; other bytes compare as they are.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The text without the blanks (is_blank) at either end.
std::string trimmed(std::string_view text);

// The text without the spaces (' ' only) in front.
std::string_view after_spaces(std::string_view text);

// A decimal integer: an optional sign, then one or more digits and nothing
// else (no blanks), within the 32-bit range.
std::optional<std::int32_t> parse_int32(std::string_view text);

// The pieces between the separators, in order: n separators give n + 1
// items, empty ones included ("" gives one empty item). An empty separator
// gives the text as its one item.
std::vector<std::string> split(std::string_view text, std::string_view separator);

}  // namespace pixelvane::ascii
