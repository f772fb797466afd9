#pragma once

#include <string>

namespace pixelvane {

// Formatters named by maker-note table rows. Each takes the value text the
// maker-note walk made for an entry and gives the text to show.

// Nikon colour mode: a quoted text value such as "MODE2" becomes its long name.
std::string nikon_color_mode_text(const std::string& value_text);
// Nikon lens: four rationals (short and long focal length, widest aperture at
// each) become "18.0-55.0(mm)  F3.5-F5.6".
std::string nikon_lens_text(const std::string& value_text);

// Canon arrays: each unfolds the array's elements into labelled lines (CR LF,
// label, " = ", text), adds one named tag per line to current_image_info and
// sets multi_line_result.
std::string decode_canon_camera_settings(const std::string& value_text);
std::string decode_canon_shot_info(const std::string& value_text);
std::string decode_canon_custom_functions(const std::string& value_text);

// Item n (counted from 1; below 1 reads as 1) of a text split at sep, or ""
// when the text has fewer items.
std::string list_item(const std::string& s, const std::string& sep, int n);
// Element n (counted from 0) of an array value text, decoded by codes; "0"
// when the lookup fails.
std::string coded_list_item(const std::string& s, int n, const std::string& codes);

// Line makers: one line "\r\n" + label + " = " + text and a named tag, or
// nothing when the text is blank.
std::string emit_plain_item(const std::string& value_text, const std::string& label, int n);
std::string emit_coded_item(const std::string& value_text, const std::string& label, int n, const std::string& codes);
std::string emit_custom_function(const std::string& label, int setting, const std::string& codes);

}  // namespace pixelvane
