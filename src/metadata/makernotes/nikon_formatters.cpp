#include <cstdio>
#include <string>

#include "metadata/exif/value_format.h"
#include "metadata/makernotes/maker_formatters.h"

namespace pixelvane {

// The walk quotes a text value, so its first character is the opening quote.
std::string nikon_color_mode_text(const std::string& value_text) {
    const std::string mode = value_text.size() > 1 ? value_text.substr(1, 5) : std::string();
    if (mode == "MODE1") return "Mode1 (sRGB)";
    if (mode == "MODE2") return "Mode 2 (Adobe RGB)";
    if (mode == "MODE3") return "Mode 3 (sRGB): higher saturation";
    return mode;
}

// The value text holds four rationals joined by ", ". The first three are cut
// off in turn; what remains is the fourth. A missing separator leaves an
// empty component (0) and the text as it was.
std::string nikon_lens_text(const std::string& value_text) {
    std::string rest = value_text;
    double numbers[4] = {};
    for (int i = 0; i < 3; ++i) numbers[i] = take_list_number(rest);
    numbers[3] = fraction_value(rest);
    char text[128];
    std::snprintf(text, sizeof text, "%0.1f-%0.1f(mm)  F%0.1f-F%0.1f", numbers[0], numbers[1], numbers[2], numbers[3]);
    return text;
}

}  // namespace pixelvane
