/*
 * Reads the first object of a JSON array into a map from each key to the texts of its value. One
 * reader object walks the text with a single position, p_, and has a function for each construct;
 * a false from any of them passes straight up and ends as nullopt. Reading stops at the first
 * object's closing brace, so what follows it is not looked at.
 */
#include "iptc_json.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

namespace pixelvane::test::iptc_json {

namespace {

// A recursive-descent reader over the text; every step answers false on
// text it does not understand.
class reader {
public:
    // Only a reference is kept, so the text must outlive the reader.
    explicit reader(const std::string& text) : text_(text) {}

    std::optional<object> document() {
        skip_space();
        if (!take('[')) return std::nullopt;
        object result;
        if (!read_object(result)) return std::nullopt;
        return result;
    }

private:
    const std::string& text_;
    std::size_t p_ = 0;

    void skip_space() {
        while (p_ < text_.size() && std::string_view(" \n\r\t").find(text_[p_]) != std::string_view::npos) ++p_;
    }
    // Moves past c only when it is there; on a mismatch just white space has been skipped, so the
    // caller can try another character.
    bool take(char c) {
        skip_space();
        if (p_ >= text_.size() || text_[p_] != c) return false;
        ++p_;
        return true;
    }
    bool peek(char c) {
        skip_space();
        return p_ < text_.size() && text_[p_] == c;
    }

    bool read_object(object& result) {
        if (!take('{')) return false;
        // The empty object is settled here, since the loop demands a key on each round. For the
        // same reason a comma before the closing brace is refused.
        if (take('}')) return true;
        do {
            std::string key;
            if (!read_string(key) || !take(':')) return false;
            value v;
            if (!read_value(v)) return false;
            // A repeated key keeps its last value.
            result[key] = std::move(v);
        } while (take(','));
        return take('}');
    }

    bool read_value(value& v) {
        if (peek('[')) {
            // peek() has already skipped the white space, so p_ stands on the bracket.
            ++p_;
            v.is_array = true;
            if (take(']')) return true;
            do {
                std::string item;
                if (!read_scalar(item)) return false;
                v.items.push_back(std::move(item));
            } while (take(','));
            return take(']');
        }
        std::string item;
        if (!read_scalar(item)) return false;
        // A lone value is stored as a list of one, so callers can go through items in both cases.
        v.items.push_back(std::move(item));
        return true;
    }

    // A string, or a number or literal kept as it is spelt.
    bool read_scalar(std::string& out) {
        if (peek('"')) return read_string(out);
        const std::size_t start = p_;
        // Stops before the delimiter without consuming it, as the callers look for the comma or
        // closing bracket themselves.
        while (p_ < text_.size() && text_[p_] != ',' && text_[p_] != ']' && text_[p_] != '}' && text_[p_] != ' ' &&
               text_[p_] != '\n' && text_[p_] != '\r')
            ++p_;
        out = text_.substr(start, p_ - start);
        // Empty text means a value is missing, as in {"a":}.
        return !out.empty();
    }

    bool read_hex4(std::uint32_t& code) {
        if (p_ + 4 > text_.size()) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[p_++];
            // Each digit moves the earlier ones up four bits: 00e9 ends as 0xE9.
            code <<= 4;
            if (c >= '0' && c <= '9') code |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') code |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') code |= std::uint32_t(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Each continuation byte carries six bits. U+00E9 takes the second branch: 0xC0 | 3 gives C3,
    // and 0x80 | 0x29 gives A9.
    static void append_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    bool read_string(std::string& out) {
        if (!take('"')) return false;
        out.clear();
        while (p_ < text_.size()) {
            // Characters are taken directly, not through take(), which would drop white space
            // inside the string.
            const char c = text_[p_++];
            // This quote is a real end: an escaped one is consumed together with its backslash
            // below.
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ >= text_.size()) return false;
            const char e = text_[p_++];
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t code = 0;
                if (!read_hex4(code)) return false;
                // A surrogate pair stands for one code point above U+FFFF.
                if (code >= 0xD800 && code < 0xDC00 && text_.compare(p_, 2, "\\u") == 0) {
                    p_ += 2;
                    std::uint32_t low = 0;
                    if (!read_hex4(low)) return false;
                    // Each half adds ten bits: for D83D DE00 this is 0x10000 + 0xF400 + 0x200,
                    // which is 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, code);
                break;
            }
            default: out += e; break;  // \" \\ \/
            }
        }
        // The text ran out before the closing quote.
        return false;
    }
};

}  // namespace

std::optional<object> parse(const std::string& text) { return reader(text).document(); }

std::optional<object> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened and one that cannot be parsed give the same nullopt.
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return parse(bytes.str());
}

}  // namespace pixelvane::test::iptc_json
