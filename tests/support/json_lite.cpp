/*
 * Parses exiftool's JSON by recursive descent over one string and one index. parse() wants an
 * opening bracket, then hands the first object to parse_object(), which alternates string() for
 * keys with parse_value() for values; the latter calls itself for array items. The reader's
 * methods share the position i. A failure comes back as an empty optional that callers pass
 * upwards, so one bad member discards the whole object.
 */
#include "json_lite.h"

#include <fstream>
#include <sstream>

namespace pixelvane::test::json_lite {

namespace {

// Holds only a reference to the text, so the text must outlive the reader. The position moves
// forward only and is not put back after a failure, so a failed reader cannot retry from where it
// was.
struct reader {
    const std::string& s;
    std::size_t i = 0;

    void blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    // Skips blanks first, so callers need not care about layout; on a mismatch nothing but blanks
    // has been consumed.
    bool take(char c) {
        blanks();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // Expects a whole code point, with surrogate pairs already joined by string(). 0xE9 takes the
    // second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    std::optional<unsigned> hex4() {
        // One check up front keeps the four reads below inside the text.
        if (i + 4 > s.size()) return std::nullopt;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }
    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (i < s.size()) {
            const char c = s[i++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return std::nullopt;
            const char e = s[i++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    auto cp = hex4();
                    if (!cp) return std::nullopt;
                    // A character above 0xFFFF arrives as two escapes. D83D and DE00 join as
                    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; encoded separately, the halves
                    // would give two three-byte sequences instead of one of four bytes.
                    if (*cp >= 0xD800 && *cp < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                        i += 2;
                        const auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    utf8(out, *cp);
                    break;
                }
                // Quote, backslash and slash stand for themselves here; an unknown escape also
                // keeps its letter.
                default:
                    out += e;
                    break;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }
    std::optional<value> parse_value() {
        blanks();
        if (i >= s.size()) return std::nullopt;
        value v;
        if (s[i] == '"') {
            auto t = string();
            if (!t) return std::nullopt;
            v.text = *t;
        } else if (s[i] == '[') {
            ++i;
            v.is_array = true;
            // An empty array has to be caught here, since parse_value() fails on a closing
            // bracket. The same failure rejects a trailing comma such as [1,].
            if (!take(']')) {
                do {
                    auto item = parse_value();
                    if (!item) return std::nullopt;
                    v.items.push_back(*item);
                } while (take(','));
                if (!take(']')) return std::nullopt;
            }
        } else if (s[i] == '{') {
            // A nested object is skipped, kept as its text.
            const std::size_t from = i;
            int depth = 0;
            bool in_string = false;
            // Braces inside quoted text must not change the depth, and a backslash skips the next
            // character so that an escaped quote does not end the string. In {"a":"}"} the first
            // closing brace is ignored and the second brings the depth to 0.
            for (; i < s.size(); ++i) {
                const char c = s[i];
                if (in_string) {
                    if (c == '\\')
                        ++i;
                    else if (c == '"')
                        in_string = false;
                } else if (c == '"')
                    in_string = true;
                else if (c == '{')
                    ++depth;
                else if (c == '}' && --depth == 0) {
                    // The break bypasses the loop's own increment. Without this step the brace
                    // would be missing from the text and would close the outer object too early.
                    ++i;
                    break;
                }
            }
            v.text = s.substr(from, i - from);
        } else {
            const std::size_t from = i;
            while (i < s.size() && std::string_view(",]} \n\r\t").find(s[i]) == std::string_view::npos) ++i;
            v.text = s.substr(from, i - from);
            if (v.text.empty()) return std::nullopt;
            // Decided by exclusion, without checking the spelling.
            v.is_number = v.text != "true" && v.text != "false" && v.text != "null";
        }
        return v;
    }
    std::optional<object> parse_object() {
        if (!take('{')) return std::nullopt;
        object o;
        if (take('}')) return o;
        do {
            auto key = string();
            if (!key || !take(':')) return std::nullopt;
            auto v = parse_value();
            if (!v) return std::nullopt;
            // A repeated key keeps its last value.
            o[*key] = *v;
        } while (take(','));
        if (!take('}')) return std::nullopt;
        return o;
    }
};

}  // namespace

// Reading stops at the end of the first object, so whatever follows it is not examined. [] gives
// nothing, while [{}] gives an empty object.
std::optional<object> parse(const std::string& text) {
    reader r{text};
    if (!r.take('[')) return std::nullopt;
    return r.parse_object();
}

std::optional<object> parse_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    return parse(all.str());
}

// A scalar gives a list of one, even when its text is empty. Items contribute only their own text,
// so an array inside an array gives an empty string.
std::vector<std::string> texts(const value& v) {
    if (!v.is_array) return {v.text};
    std::vector<std::string> out;
    for (const value& item : v.items) out.push_back(item.text);
    return out;
}

}  // namespace pixelvane::test::json_lite
