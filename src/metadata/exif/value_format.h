#pragma once

#include <cstdint>
#include <string>

namespace pixelvane {

class TImageInfo;

// Text helpers of the Exif decoder. All are pure; none keeps state.

// The meaning of a code in a list of "code:meaning" pairs joined by ',';
// empty when the code (blanks and control characters around it removed) is
// not in the list.
std::string decode_code(const std::string& codes, const std::string& code);

// "n/d", both as signed decimals.
std::string rational_text(std::int32_t numerator, std::int32_t denominator);

// The first 50 bytes of a text, each byte below 0x20 shown as '.'.
std::string printable_text(const std::string& text);

// The first 16 bytes as upper-case hex pairs, each followed by a blank, and
// "..." when there are more.
std::string hex_preview(const std::string& bytes);

// The number of "n/d" or "w n/d"; 0 for anything else, a zero denominator
// included.
double fraction_value(const std::string& text);

// Cuts the first number off a list text "a, b, c" as the GPS and lens
// formatters read it: the number of the text before the first ", " (0 when
// there is none), and rest becomes what follows that comma, its blank
// included, cut to 64 characters.
double take_list_number(std::string& rest);

// Rounds to the nearest integer, a half to the even neighbour; numbers
// outside the 32-bit range are clamped to it and NaN gives 0.
std::int32_t round_to_int32(double value);

// A printf pattern with one numeric conversion applied to a number. Only a
// floating conversion (f, e, g) receives the number as it is; d, i, u, x
// receive it rounded. A pattern without a conversion comes back unchanged.
std::string apply_number_pattern(const std::string& pattern, double value);

// Row formatters: a value text in, the text to show out.
std::string components_text(const std::string& text);     // "\"\x01\x02\x03\"" -> "YCbCr"
std::string shutter_speed_text(const std::string& text);  // APEX "7/1" -> "0.0078 sec (1/128)"
std::string flash_text(const std::string& text);  // "25" -> "On, auto mode"; throws format_error on a non-integer
std::string user_comment_text(const std::string& text);  // drops the 8-byte character-code prefix
std::string wide_bytes_text(const std::string& text);    // "84, 0, 105, 0, 116, 0" -> "Tit"; throws format_error
std::string gps_time_text(const std::string& text);      // "12/1, 30/1, 4500/100" -> "12:30:45"
std::string gps_angle_text(const std::string& text);     // "51/1, 30/1, 1234/100" -> "51 Degrees 30 Minutes 12 Seconds"

// Value text of a raw value of a type code: its components (at most 128)
// joined by ", ", each through the code list, then the pattern: "%s" takes
// the text, a numeric conversion the number of the value.
std::string value_text(const std::string& raw, std::uint32_t type, const std::string& pattern, const std::string& codes,
                       bool big_endian);

// The crop factor used when the focal plane is unknown.
double fallback_focal_factor(const TImageInfo& info);

// Adds the derived FocalLengthIn35mmFilm tag when the block lacks one and
// carries what is needed to compute it.
void add_focal_length_35mm(TImageInfo& info);

}  // namespace pixelvane
