#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pixelvane {

// Text as the logs and the info report show it: valid UTF-8 on one line,
// whatever bytes it holds. Bytes are read as UTF-8; a byte that is not part
// of a valid sequence, and every control character (C0, DEL, C1, line breaks
// included), is written as the four characters \xNN (upper-case hex), and a
// backslash as two backslashes, so that the original bytes can always be
// told back.
std::string escaped_utf8(std::string_view bytes);

// The pieces of that rule, for writers that build such text from other
// encodings.
// False for the control characters: C0, DEL and C1.
constexpr bool is_printable(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c < 0xA0); }
// Appends \xNN for the byte.
void append_byte_escape(std::string& out, std::uint8_t byte);

// Appends the code point c to out in UTF-8.
void append_utf8(std::string& out, char32_t c);
// The length of the valid UTF-8 sequence at i, with its code point in c; 0
// when the bytes there are not one (overlong forms, surrogates and values
// above U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& c);

}  // namespace pixelvane
