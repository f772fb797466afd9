/*
 * Decodes, encodes and escapes UTF-8 text. escaped_utf8() steps through the bytes with
 * utf8_sequence(), copies the characters is_printable() accepts and writes the rest as \xNN,
 * doubling backslashes so that a real one cannot be taken for the start of an escape.
 */
#include "base/text_escape.h"

namespace pixelvane {

namespace {

constexpr const char* hex_digits = "0123456789ABCDEF";

}  // namespace

void append_byte_escape(std::string& out, std::uint8_t byte) {
    out += "\\x";
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 15];
}

// Returns the sequence's length, or 0 when it is malformed or cut off. i must lie inside s, and c
// may hold a partial value after a 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& c) {
    // Lead byte: 0xxxxxxx, 110xxxxx (C2 to DF: C0 and C1 only start overlong
    // forms), 1110xxxx or 11110xxx (up to F4: above is past U+10FFFF); then
    // 10xxxxxx for each further byte.
    const auto b0 = std::uint8_t(s[i]);
    std::size_t n = 0;
    char32_t least = 0;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, c = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, c = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, c = b0 & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = std::uint8_t(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below the least value of 0x800 for three bytes, so this overlong
    // form is refused.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

std::string escaped_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const std::size_t n = utf8_sequence(bytes, i, c);
        // The test of n matters: E1 9C followed by a bad byte leaves c at 0x5C, a backslash, with
        // n 0.
        if (c == '\\' && n == 1) {
            out += "\\\\";
        } else if (n > 0 && is_printable(c)) {
            out.append(bytes.substr(i, n));
        } else {
            // Only one byte is escaped before decoding resumes, so a valid character right after a
            // broken lead byte is kept.
            append_byte_escape(out, std::uint8_t(bytes[i]));
            i += 1;
            continue;
        }
        i += n;
    }
    return out;
}

// Six bits go into each trailing byte: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace pixelvane
