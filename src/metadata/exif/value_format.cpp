/*
 * Turns the stored bytes of a tag value into the text that is shown. value_text cuts the bytes
 * into components, writes them as numbers, code meanings or fractions, and puts the result through
 * the tag's pattern. The formatters used by the tag tables reword a value text; those for shutter
 * speed and GPS read fractions back with fraction_value, so they depend on the n/d form and, for
 * GPS, on list_separator. add_focal_length_35mm instead derives a further tag from values already
 * in the image info, so those must be decoded first.
 */
#include "metadata/exif/value_format.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/ascii_text.h"
#include "base/format_error.h"
#include "metadata/exif/image_info.h"
#include "metadata/exif/tag_tables.h"
#include "metadata/exif/value_reader.h"

namespace pixelvane {

namespace {

// A decimal integer; blanks may stand in front, anything else that is not
// an integer is a conversion error.
std::int32_t convert_integer(const std::string& text) {
    if (const auto value = ascii::parse_int32(ascii::after_spaces(text))) return *value;
    fail_format("'" + text + "' is not a valid integer value");
}

// snprintf returns the length it wanted to write, so the count is limited to the 511 characters
// the buffer can hold and longer text is cut. Nothing checks that the values fit the pattern;
// callers must match them.
std::string printf_text(const char* pattern, auto... values) {
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, values...);
    return n <= 0 ? std::string() : std::string(buffer, std::size_t(std::min<int>(n, sizeof buffer - 1)));
}

struct ThreeNumbers {
    double first, second, third;
};

// The three numbers of a text "a, b, c" as the GPS formatters read them.
ThreeNumbers split_three(const std::string& text) {
    std::string rest = text;
    ThreeNumbers n{};
    n.first = take_list_number(rest);
    n.second = take_list_number(rest);
    n.third = fraction_value(rest);
    return n;
}

}  // namespace

double take_list_number(std::string& rest) {
    const std::size_t separator = rest.find(list_separator);
    if (separator == std::string::npos) {
        rest = rest.substr(0, 64);
        return 0;
    }
    const double number = fraction_value(rest.substr(0, separator));
    // Skipping one character drops the comma and leaves the blank, which fraction_value trims
    // later. From "40/1, 26/1, 46/1" the call returns 40 and leaves " 26/1, 46/1".
    rest = rest.substr(separator + 1, 64);
    return number;
}

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4. The
// limits are tested before the cast, because casting a double outside the range is undefined;
// infinities end at the limits too.
std::int32_t round_to_int32(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::nearbyint(value);
    if (rounded <= double(INT32_MIN)) return INT32_MIN;
    if (rounded >= double(INT32_MAX)) return INT32_MAX;
    return std::int32_t(rounded);
}

std::string apply_number_pattern(const std::string& pattern, double value) {
    // Find the one conversion; "%%" is a literal percent sign.
    std::size_t p = 0;
    while ((p = pattern.find('%', p)) != std::string::npos && p + 1 < pattern.size() && pattern[p + 1] == '%') p += 2;
    if (p == std::string::npos || p + 1 >= pattern.size()) return pattern;
    std::size_t q = p + 1;
    while (q < pattern.size() && std::string_view("-+ #0123456789.").find(pattern[q]) != std::string_view::npos) ++q;
    if (q >= pattern.size()) return pattern;
    const std::string head = pattern.substr(0, q);  // up to the conversion letter
    const std::string tail = pattern.substr(q + 1);
    const char conversion = pattern[q];
    std::string text;
    // The conversion letter decides the argument type, since snprintf would misread a double under
    // %d. Letters not listed, such as s or n, return the pattern unformatted. With F%0.1f the
    // value 2.8 gives F2.8.
    switch (conversion) {
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            text = printf_text((head + conversion).c_str(), value);
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            const double r = std::nearbyint(value);
            const long long v = std::isnan(r)  ? 0
                                : r <= -9.2e18 ? -9'200'000'000'000'000'000LL
                                : r >= 9.2e18  ? 9'200'000'000'000'000'000LL
                                               : static_cast<long long>(r);
            text = printf_text((head + "ll" + conversion).c_str(), v);
            break;
        }
        default:
            return pattern;
    }
    // The rest of the pattern is literal text.
    std::string rest;
    // The tail does not pass through snprintf, so its doubled percent signs are reduced to one
    // here.
    for (std::size_t i = 0; i < tail.size(); ++i) {
        rest += tail[i];
        if (tail[i] == '%' && i + 1 < tail.size() && tail[i + 1] == '%') ++i;
    }
    return text + rest;
}

// Framing both texts with commas makes a code match as a whole: in "0:Unidentified,10:Flash" the
// key ",0:" cannot hit the end of 10. The added last comma ends the final meaning. An unlisted
// code gives an empty text.
std::string decode_code(const std::string& codes, const std::string& code) {
    const std::string key = code_separator + ascii::trimmed(code) + ":";
    const std::string list = code_separator + codes + code_separator;
    const std::size_t at = list.find(key);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    return list.substr(from, list.find(code_separator, from) - from);
}

std::string rational_text(std::int32_t numerator, std::int32_t denominator) {
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

std::string printable_text(const std::string& text) {
    std::string shown = text.substr(0, 50);
    // Bytes from 0x80 up are negative where char is signed, so without the cast they would be
    // replaced by dots as well.
    for (char& c : shown)
        if (std::uint8_t(c) < 0x20) c = '.';
    return shown;
}

std::string hex_preview(const std::string& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
        const auto b = std::uint8_t(bytes[i]);
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
    }
    if (bytes.size() > 16) text += "...";
    return text;
}

// Accepts "n/d" or "w n/d": "1 1/2" gives (1 * 2 + 1) / 2 = 1.5. Text without a slash, a part that
// is no integer, or a zero denominator gives 0, so a result of 0 does not prove a stored zero.
double fraction_value(const std::string& text) {
    const std::string t = ascii::trimmed(text);
    std::int32_t whole = 0;
    std::string fraction = t;
    if (const std::size_t blank = t.find(' '); blank != std::string::npos) {
        const auto w = ascii::parse_int32(t.substr(0, blank));
        if (!w) return 0;
        whole = *w;
        fraction = t.substr(blank + 1);
    }
    const std::size_t slash = fraction.find('/');
    if (slash == std::string::npos) return 0;
    const auto n = ascii::parse_int32(fraction.substr(0, slash));
    const auto d = ascii::parse_int32(fraction.substr(slash + 1));
    if (!n || !d || *d == 0) return 0;
    // w * d + n in 32-bit two's-complement arithmetic, wrapping like the
    // original; unsigned arithmetic keeps the wrap defined.
    const auto sum = std::int32_t(std::uint32_t(whole) * std::uint32_t(*d) + std::uint32_t(*n));
    return double(sum) / double(*d);
}

std::string components_text(const std::string& text) {
    static constexpr const char* names[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};
    std::string shown;
    for (std::size_t i = 1; i <= 4 && i < text.size(); ++i) {
        const auto code = std::uint8_t(text[i]);
        if (code >= 1 && code <= 6) shown += names[code];
    }
    return shown;
}

// The stored number is an exponent of two: "6/1" gives 1/64 second and the text "0.0156 sec
// (1/64)". The reciprocal is added from half a second downwards.
std::string shutter_speed_text(const std::string& text) {
    const double v = fraction_value(text);
    const double t = 1.0 / std::exp2(v);
    std::string shown = printf_text("%4.4f sec", t);
    if (t <= 0.5) {
        // Beyond the 64-bit range the denominator is not shown.
        const double inverse = std::nearbyint(1.0 / t);
        if (std::isfinite(inverse) && inverse < 9.2e18)
            shown += printf_text(" (1/%lld)", static_cast<long long>(inverse));
    }
    return shown;
}

// The value is a set of bits, with bits 1-2 and bits 3-4 read as two-bit fields. 73 is 64 + 8 + 1
// and gives "On, forced, red-eye reduction". Text that is not an integer raises the conversion
// error.
std::string flash_text(const std::string& text) {
    const std::int32_t f = convert_integer(text);
    std::string shown = (f & 1) ? "On" : "Off";
    switch (f & 6) {
        case 2:
            shown += ", UNKNOWN";
            break;
        case 4:
            shown += ", no strobe return";
            break;
        case 6:
            shown += ", strobe return";
            break;
    }
    switch (f & 24) {
        case 8:
            shown += ", forced";
            break;
        case 16:
            shown += ", surpressed";
            break;
        case 24:
            shown += ", auto mode";
            break;
    }
    if (f & 32) shown += ", no flash function";
    if (f & 64) shown += ", red-eye reduction";
    return shown;
}

// The first 8 bytes of an Exif user comment name its character code and are not part of the
// comment.
std::string user_comment_text(const std::string& text) { return text.size() > 8 ? text.substr(8) : std::string(); }

std::string wide_bytes_text(const std::string& text) {
    // Items are the pieces between commas; the 1st, 3rd, ... are the low bytes of
    // little-endian UTF-16 code units. The last item is never read.
    const std::vector<std::string> items = ascii::split(text, ",");
    std::string shown;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const auto code = std::uint8_t(convert_integer(items[i]) & 0xFF);
        if (code != 0) shown += char(code);
    }
    return shown;
}

std::string gps_time_text(const std::string& text) {
    const ThreeNumbers n = split_three(text);
    return printf_text("%0.0f:%0.0f:%0.0f", n.first, n.second, n.third);
}

std::string gps_angle_text(const std::string& text) {
    ThreeNumbers n = split_three(text);
    // Zero seconds may mean that the minutes carry a fraction, which becomes seconds here:
    // 2650/100 minutes is 26.5, so 0.5 * 100 * 0.6 gives 30 seconds and 26 minutes remain.
    if (n.third == 0) {
        n.third = (n.second - std::trunc(n.second)) * 100 * 0.6;
        n.second = std::trunc(n.second);
    }
    return printf_text("%0.0f Degrees %0.0f Minutes %0.0f Seconds", n.first, n.second, n.third);
}

std::string value_text(const std::string& raw, std::uint32_t type, const std::string& pattern, const std::string& codes,
                       bool big_endian) {
    const TypeLayout layout = layout_of(type);
    if (layout.size == 0) return "0";
    const auto size = std::size_t(layout.size);
    // Bytes left over after the last full component are ignored, and at most 128 components are
    // shown.
    const std::size_t count = std::min<std::size_t>(raw.size() / size, 128);
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string part = raw.substr(k * size, size);
        if (!text.empty()) text += list_separator;
        switch (layout.kind) {
            case ValueKind::integer: {
                const std::string number = std::to_string(bytes_to_integer(part, big_endian));
                text += !codes.empty() && interpret_values ? decode_code(codes, number) : number;
                break;
            }
            case ValueKind::rational:
                text += rational_text(bytes_to_integer(part.substr(0, 4), big_endian),
                                      bytes_to_integer(part.substr(4, 4), big_endian));
                // The list is looked up with everything built so far.
                if (!codes.empty()) text += decode_code(codes, text);
                break;
            case ValueKind::real:
                text += "-9999.99";
                break;
            case ValueKind::none:
            case ValueKind::bytes:  // ASCII and UNDEFINED have texts of their own in the walks.
                text += "?";
                break;
        }
    }
    if (pattern.empty()) return text;
    // A %s pattern wraps the finished text, so "%s sec" turns 1/60 into "1/60 sec". Other patterns
    // format the number read from the raw bytes, and the text built above is dropped.
    if (const std::size_t at = pattern.find("%s"); at != std::string::npos)
        return pattern.substr(0, at) + text + pattern.substr(at + 2);
    return apply_number_pattern(pattern, number_of(raw, type, big_endian));
}

double fallback_focal_factor(const TImageInfo&) { return 4.5; }

void add_focal_length_35mm(TImageInfo& info) {
    if (info.find_tag("FocalLengthin35mmFilm") >= 0) return;
    std::int32_t unit = info.tag_integer_value("FocalPlaneResolutionUnit");
    if (unit <= 0) unit = info.tag_integer_value("ResolutionUnit");
    // Unit 2 is the inch and 3 the centimetre. Any other unit gives 0 and ends the derivation
    // below, as no sensor size in millimetres can be found.
    const double mm_per_unit = unit == 2 ? 25.4 : unit == 3 ? 10.0 : 0.0;
    const double focal = info.tag_number_value("FocalLength");
    if (mm_per_unit == 0 || focal == 0) return;

    const std::int32_t xres = info.tag_integer_value("FocalPlaneXResolution");
    const std::int32_t yres = info.tag_integer_value("FocalPlaneYResolution");
    const double width_mm = xres > 0 ? info.image_width * mm_per_unit / xres : 0.0;
    const double height_mm = yres > 0 ? info.image_height * mm_per_unit / yres : 0.0;
    double factor;
    // The constant is the square root of 36 * 36 + 24 * 24, the diagonal of a 36 by 24 mm frame.
    // 1800 by 1200 pixels at 1000 per centimetre make 18 by 12 mm, so the factor is 2 and a 50 mm
    // lens counts as 100.
    if (width_mm * height_mm > 0)
        factor = 43.26661531 / std::sqrt(width_mm * width_mm + height_mm * height_mm);
    else if (estimate_focal_fallback)
        factor = fallback_focal_factor(info);
    else
        return;

    // The result is used as an index without a test, so the table must keep a row with this name.
    const int index = find_tag_index_by_name("FocalLengthIn35mmFilm");
    TTagEntry entry = exif_tag_table[std::size_t(index)];
    entry.value_text = printf_text("%5.2f", focal * factor);
    entry.raw_bytes.clear();
    // The value is already text and there are no raw bytes to format from, so the row's numeric
    // pattern is replaced by one that takes text.
    entry.format_pattern = "%s mm";
    entry.value_type = std::uint16_t(ValueType::srational);
    info.add_tag(entry);

    info.trace_text += "\r\n";
    if (trace_level > 0) info.trace_text += printf_text("tag[$%04X]: ", unsigned(entry.tag_number));
    info.trace_text += entry.caption + trace_assign + entry.value_text;
    if (trace_level > 0) info.trace_text += " [size: 0] [start: 0]";
}

}  // namespace pixelvane
