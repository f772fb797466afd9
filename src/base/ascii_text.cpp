/*
 * Case conversion, trimming, number parsing and splitting, built on the per-character to_lower,
 * to_upper, is_blank and is_digit. The functions keep no state and return new strings or values,
 * except after_spaces, whose view points into the caller's text and must not outlive it.
 */
#include "base/ascii_text.h"

#include <algorithm>
#include <limits>

namespace pixelvane::ascii {

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower(c);
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_upper(c);
    return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return to_lower(x) == to_lower(y); });
}

std::string trimmed(std::string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && is_blank(text[first])) ++first;
    while (last > first && is_blank(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

std::string_view after_spaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::optional<std::int32_t> parse_int32(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // One more than the largest magnitude keeps the accumulator in range.
    constexpr std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Stopping here keeps the next step at or below 2147483648 * 10 + 9, well inside 64 bits,
        // however many digits follow.
        if (value > limit) return std::nullopt;
    }
    if (negative) value = -value;
    // The sign is already applied, so -2147483648 passes while 2147483648 is refused here.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return std::int32_t(value);
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    // An empty separator would match at from each time, and the loop below would never advance.
    if (separator.empty()) return {std::string(text)};
    std::vector<std::string> items;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string_view::npos; from = at + separator.size())
        items.emplace_back(text.substr(from, at - from));
    // The rest is added even when empty: "a,,b," split at "," gives "a", "", "b" and "".
    items.emplace_back(text.substr(from));
    return items;
}

}  // namespace pixelvane::ascii
