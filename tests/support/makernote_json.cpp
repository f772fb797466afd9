/*
 * Turns exiftool's JSON into a flat map from key to text, without building a tree.
 * parse_exiftool_json() drives a json_cursor through brackets, keys and colons; the cursor decodes
 * quoted strings and copies other values as written. The steps share the cursor's position, so
 * their order has to follow the text.
 */
#include "makernote_json.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace pixelvane::test {

namespace {

// Keeps a reference to the text, which must outlive the cursor.
class json_cursor {
public:
    explicit json_cursor(const std::string& text) : text_(text) {}

    bool at_end() { return skip_blanks() >= text_.size(); }
    // Moves past blanks although it consumes no token. The zero character at the end of the text
    // makes take() of a bracket or comma fail there.
    char peek() { return skip_blanks() < text_.size() ? text_[pos_] : '\0'; }
    bool take(char ch) {
        if (peek() != ch) return false;
        ++pos_;
        return true;
    }

    // A string at the cursor, quotes and escapes removed.
    bool string(std::string& out) {
        // Blanks are skipped only before the opening quote; from here the text is read directly,
        // so blanks inside the string survive.
        if (!take('"')) return false;
        out.clear();
        while (pos_ < text_.size()) {
            const char ch = text_[pos_++];
            if (ch == '"') return true;
            if (ch != '\\') {
                out += ch;
                continue;
            }
            if (pos_ >= text_.size()) return false;
            const char esc = text_[pos_++];
            switch (esc) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) return false;
                    const unsigned code = unsigned(std::stoul(text_.substr(pos_, 4), nullptr, 16));
                    pos_ += 4;
                    append_code_point(out, code);
                    break;
                }
                default:
                    out += esc;
                    break;  // \" \\ \/
            }
        }
        return false;
    }

    // Any value: strings decoded, everything else as its literal text.
    bool value(std::string& out) {
        if (peek() == '"') return string(out);
        // peek() has already passed the blanks, so this is the value's first character.
        const std::size_t start = pos_;
        int depth = 0;
        while (pos_ < text_.size()) {
            const char ch = text_[pos_];
            // Strings within a nested value are stepped over whole, so their commas and brackets
            // do not count. The decoded text is dropped because the result is cut from the source:
            // ["a,b", 2] keeps its quotes.
            if (ch == '"') {
                std::string ignored;
                if (!string(ignored)) return false;
                continue;
            }
            if (ch == '[' || ch == '{') ++depth;
            if (ch == ']' || ch == '}') {
                // This bracket belongs to the enclosing object and stays unread for the caller's
                // take().
                if (depth == 0) break;
                --depth;
            }
            if (ch == ',' && depth == 0) break;
            ++pos_;
        }
        out = text_.substr(start, pos_ - start);
        while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
        // Nothing between the colon and the next comma or brace, as in {"a":}, counts as a
        // failure.
        return !out.empty();
    }

private:
    const std::string& text_;
    std::size_t pos_ = 0;

    std::size_t skip_blanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return pos_;
    }

    // Four hex digits reach at most 0xFFFF, so three bytes are the longest form. 0x20AC gives E2
    // 82 AC.
    static void append_code_point(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
};

}  // namespace

// A syntax failure drops the pairs read so far, and an empty object gives an empty map too, so
// callers cannot tell the two apart. A repeated key keeps its last value, and text after the
// closing brace is not read.
std::map<std::string, std::string> parse_exiftool_json(const std::string& text) {
    std::map<std::string, std::string> out;
    json_cursor in(text);
    if (!in.take('[') || !in.take('{')) return {};
    if (in.take('}')) return out;
    do {
        std::string key, value;
        if (!in.string(key) || !in.take(':') || !in.value(value)) return {};
        out[key] = value;
    } while (in.take(','));
    if (!in.take('}')) return {};
    return out;
}

std::map<std::string, std::string> read_exiftool_json(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return parse_exiftool_json(text.str());
}

}  // namespace pixelvane::test
