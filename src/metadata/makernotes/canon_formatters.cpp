/*
 * Turns the value text of three Canon array tags, a comma-separated list of numbers, into labelled
 * lines for display. Camera settings and shot information are driven by tables of ArrayLine rows
 * that array_lines walks; custom functions are unpacked element by element in their own loop. Both
 * paths end in labelled_line, which builds the line and also records a named tag. Two globals are
 * shared with the maker-note walk: current_image_info, which decode_maker_note sets before the
 * walk starts, and multi_line_result, which is set here to mark the result as several lines.
 */
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii_text.h"
#include "base/format_error.h"
#include "metadata/exif/image_info.h"
#include "metadata/exif/value_format.h"
#include "metadata/makernotes/maker_formatters.h"
#include "metadata/makernotes/maker_note.h"

namespace pixelvane {

namespace {

// An empty text counts as blank too, since all_of holds when there are no characters. That is how
// an element missing from a plain line drops out: list_item gives "" and no line follows.
bool is_blank_text(const std::string& text) { return std::ranges::all_of(text, ascii::is_blank); }

// One labelled line, and a named text tag of the same content.
std::string labelled_line(const std::string& label, const std::string& text) {
    // Tested before the tag is added, so a blank text leaves neither a line nor a named tag.
    if (is_blank_text(text)) return {};
    // With no current image info the line is still built and only the tag is left out. The type is
    // ascii because the text is already decoded, whatever type the array had.
    if (current_image_info != nullptr) current_image_info->add_named_tag(label, text, std::uint16_t(ValueType::ascii));
    // The line break comes first, so callers can join lines with a plain += and need no separator;
    // a result that isn't empty therefore starts with CR LF.
    return "\r\n" + label + " = " + text;
}

}  // namespace

std::string list_item(const std::string& s, const std::string& sep, int n) {
    const std::vector<std::string> items = ascii::split(s, sep);
    // n is tested while it is still signed: n - 1 for n = 0 would turn into a huge std::size_t and
    // give "" instead of the first item. For "5,0,3" split at ",", n = 3 gives index 2 and the
    // text "3", while n = 4 gives "".
    const std::size_t k = n < 1 ? 0 : std::size_t(n - 1);
    return k < items.size() ? items[k] : std::string();
}

std::string coded_list_item(const std::string& s, int n, const std::string& codes) {
    try {
        // n counts from 0 here but list_item counts from 1, hence the + 1. With "92,2,0", n = 1
        // asks for item 2, the text "2", which the codes "1:Macro,2:Normal" turn into "Normal".
        // The "0" of a failed lookup is not blank, so it still makes a line.
        return decode_code(codes, list_item(s, ",", n + 1));
    } catch (const format_error&) {
        // A code that cannot be looked up shows as 0 rather than ending the note.
        return "0";
    }
}

std::string emit_plain_item(const std::string& value_text, const std::string& label, int n) {
    // n goes to list_item unchanged and so counts from 1, unlike the n of emit_coded_item: for
    // "92,2,0" the text "2" is n = 2 here and n = 1 there.
    return labelled_line(label, list_item(value_text, ",", n));
}

std::string emit_coded_item(const std::string& value_text, const std::string& label, int n, const std::string& codes) {
    return labelled_line(label, coded_list_item(value_text, n, codes));
}

std::string emit_custom_function(const std::string& label, int setting, const std::string& codes) {
    // The codes are keyed by decimal text, so the number is written out first: setting 1 with
    // "0:Disable,1:Enable" gives "Enable". A format_error from the lookup goes on to the caller
    // here; it is not turned into "0" as in coded_list_item.
    return labelled_line(label, decode_code(codes, std::to_string(setting)));
}

namespace {

// One labelled element of a Canon array. A plain line shows element
// index - 1 as it stands; a coded line shows element index through its codes.
struct ArrayLine {
    // Serves both as the text before " = " and as the name of the recorded tag. It need not be
    // unique: "Focus Mode" stands at index 7 and at index 32.
    const char* label;
    bool coded;
    int index;
    // Read for coded lines only; plain rows hold "" here.
    const char* codes;
};

// Lines come out in table order, not in element order, so moving a row moves its line. The range
// is half-open, with last one past the final row.
std::string array_lines(const std::string& value_text, const ArrayLine* first, const ArrayLine* last) {
    // Set even when each line turns out blank and the result is empty. It is not cleared here.
    multi_line_result = true;
    std::string lines;
    for (const ArrayLine* line = first; line != last; ++line)
        lines += line->coded ? emit_coded_item(value_text, line->label, line->index, line->codes)
                             : emit_plain_item(value_text, line->label, line->index);
    return lines;
}

// 65535 is a 16-bit -1 read as unsigned (65536 - 1), so the three codes are -1, 0 and 1.
const char* const low_normal_high = "65535:Low,0:Normal,1:High";

// clang-format off
const ArrayLine camera_settings_lines[] = {
    {.label = "Macro mode",       .coded = true,  .index = 1,  .codes = "1:Macro,2:Normal"},
    {.label = "Self Timer",       .coded = false, .index = 2,  .codes = ""},
    {.label = "Compression Rate", .coded = true,  .index = 3,  .codes = "0:SuperFine,1:Fine,2:Normal,3:Basic,5:SuperFine"},
    {.label = "Flash Mode",       .coded = true,  .index = 4,  .codes = "0:Not fired,1:Auto,2:On,3:Red-eye,4:Slow sync,5:Auto+red-eye,6:On+red eye,16:External flash"},
    {.label = "Drive Mode",       .coded = true,  .index = 5,  .codes = "0:Single,1:Continuous"},
    {.label = "Focus Mode",       .coded = true,  .index = 7,  .codes = "0:One-Shot,1:AI Servo,2:AI Focus,3:MF,4:Single,5:Continuous,6:MF"},
    {.label = "Image Size",       .coded = true,  .index = 10, .codes = "0:Large,1:Medium,2:Small,4:5MPixel,5:2 MPixel,6:1.5 MPixel"},
    {.label = "Easy Shoot",       .coded = true,  .index = 11, .codes = "0:Full Auto,1:Manual,2:Landscape,3:Fast Shutter,4:Slow Shutter,5:Night,6:B&W,7:Sepia,8:Portrait,9:Sports,10:Macro/Close-Up,11:Pan Focus"},
    {.label = "Contrast",         .coded = true,  .index = 13, .codes = low_normal_high},
    {.label = "Saturation",       .coded = true,  .index = 14, .codes = low_normal_high},
    {.label = "Sharpness",        .coded = true,  .index = 15, .codes = low_normal_high},
    {.label = "CCD ISO",          .coded = true,  .index = 16, .codes = "0:Not used,15:auto,16:50,17:100,18:200,19:400"},
    {.label = "Metering Mode",    .coded = true,  .index = 17, .codes = low_normal_high},
    {.label = "AF Point",         .coded = true,  .index = 19, .codes = low_normal_high},
    {.label = "Exposure Mode",    .coded = true,  .index = 20, .codes = low_normal_high},
    {.label = "Long focal",       .coded = false, .index = 24, .codes = ""},
    {.label = "Short focal",      .coded = false, .index = 25, .codes = ""},
    {.label = "Focal Units",      .coded = false, .index = 26, .codes = ""},
    {.label = "Flash Details",    .coded = false, .index = 29, .codes = ""},
    {.label = "Focus Mode",       .coded = true,  .index = 32, .codes = low_normal_high},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(camera_settings_lines) == 20);

// In the flash bias codes 32 is one EV, and negative values appear as unsigned 16-bit numbers:
// 65504 is 65536 - 32, so -1 EV, and 65472 is 65536 - 64, so -2 EV. The thirds are rounded to
// whole units, 12 for 0.33 and 20 for 0.67.
const ArrayLine shot_info_lines[] = {
    {.label = "White balance",    .coded = true,  .index = 7,  .codes = "0:Auto,1:Sunny,2:Cloudy,3:Tungsten,4:Flourescent,5:Flash,6:Custom"},
    {.label = "Sequence Number",  .coded = false, .index = 9,  .codes = ""},
    {.label = "OpticalZoom Step", .coded = false, .index = 11, .codes = ""},
    {.label = "AF point",         .coded = false, .index = 14, .codes = ""},
    {.label = "Flash bias",       .coded = true,  .index = 15, .codes = "65472:-2 EV,65484:-1.67 EV,65488:-1.50 EV,65492:-1.33 EV,65504:-1 EV,65516:-0.67 EV,65520:-0.50 EV,65524:-0.33 EV,0:0 EV,12:0.33 EV,16:0.50 EV,20:0.67 EV,32:1 EV,44:1.33 EV,48:1.50 EV,52:1.67 EV,64:2 EV"},
    {.label = "Distance",         .coded = false, .index = 19, .codes = ""},
};
static_assert(std::size(shot_info_lines) == 6);

// Custom functions 1 to 15. The code lists are used as they stand: an item
// runs to the next comma, and a blank after a colon stays in the text.
struct CustomFunction {
    const char* label;
    const char* codes;
};

// The position is the key: row 0 is function 1, row 14 is function 15. Sorting the rows or
// inserting one in the middle would give the later functions the wrong labels.
const CustomFunction custom_functions[] = {
    {.label = "Noise Reduction",             .codes = "0: Off,1: On"},
    {.label = "Shutter AE Lock Button",      .codes = "0:AF/AE lock,1:AE lock/AF,2:AF/AF lock,3:AE+release/AE+AF"},
    {.label = "Mirror Lockup",               .codes = "0:Disable,1:Enable"},
    {.label = "Exposure Level",              .codes = "0:1/2 stop,1:1/3 stop"},
    {.label = "AF Assist",                   .codes = "0:On (auto),1:Off"},
    {.label = "AV Shutter Speed",            .codes = "0:Automatic,1: 1/200 (fixed)"},
    {.label = "AEB Sequence",                .codes = "0:0, -, + / Enabled1: 0, -, + / Disabled,2: -, 0, + / Enabled,3: -, 0, + / Disabled"},
    {.label = "Shutter Sync",                .codes = "0:1st-curtain sync,1: 2nd-curtain sync"},
    {.label = "Lens AF Button",              .codes = "0:AF stop,1:Operate AF,2:Lock AE and start timer"},
    {.label = "Fill Flash Reduction",        .codes = "0:Enable,1:Disable"},
    {.label = "Menu Return",                 .codes = "0:Top,1:Previous (volatile),2:Previous"},
    {.label = "Set Button",                  .codes = "0:Not assigned,1:Change quality,2:Change ISO speed,3:Select parameters"},
    {.label = "Sensor Cleaning",             .codes = "0:Disable,1:Enable"},
    {.label = "Superimposed Display",        .codes = "0: On,1: Off"},
    {.label = "Shutter Release w/o CF Card", .codes = "0:Enable,1:Disable"},
};
// clang-format on
static_assert(std::size(custom_functions) == 15);

}  // namespace

// Canon tag 0x0001: camera settings, one short per element.
std::string decode_canon_camera_settings(const std::string& value_text) {
    return array_lines(value_text, std::begin(camera_settings_lines), std::end(camera_settings_lines));
}

// Canon tag 0x0004: shot information, one short per element.
std::string decode_canon_shot_info(const std::string& value_text) {
    return array_lines(value_text, std::begin(shot_info_lines), std::end(shot_info_lines));
}

// Canon tag 0x000F: element 0 is the array's length in bytes; every later
// element holds a function number in its high byte and the setting in its
// low byte.
std::string decode_canon_custom_functions(const std::string& value_text) {
    multi_line_result = true;
    std::string lines;
    const std::vector<std::string> items = ascii::split(value_text, ",");
    // An empty value text or one with the length alone skips the loop and gives "".
    for (std::size_t i = 1; i < items.size(); ++i) {
        const std::optional<std::int32_t> item = ascii::parse_int32(ascii::after_spaces(items[i]));
        // An element that does not parse as a number is passed over, and the ones after it are
        // still read.
        if (!item) continue;
        // Division and remainder by 256 split the high and low byte: 769 is 3 * 256 + 1, so
        // function 3 with setting 1, shown as "Mirror Lockup = Enable".
        const int function = *item / 256;
        // Must come before the table access below, as the number comes from the file. It drops
        // elements under 256 (function 0), negative ones and functions above 15, so the setting of
        // an accepted element lies in 0 to 255.
        if (function < 1 || function > int(std::size(custom_functions))) continue;
        const CustomFunction& f = custom_functions[std::size_t(function - 1)];
        // Lines follow the order of the elements in the note, and a function that occurs twice
        // gives two lines.
        lines += emit_custom_function(f.label, *item % 256, f.codes);
    }
    return lines;
}

}  // namespace pixelvane
