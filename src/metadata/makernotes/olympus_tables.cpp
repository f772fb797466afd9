/*
 * Holds the tag table for Olympus maker notes, constant data that the maker-note walk looks up by
 * tag number. A row's caption may be worded apart from its name, as with DigiZoom, captioned
 * Digital Zoom Ratio, so a text that matches one need not match the other. Two rows have a code
 * list and none has a formatter. The Skip captions make the walk pass over 0x0203, 0x0205, 0x0206
 * and 0x0F00.
 */
#include <iterator>

#include "metadata/makernotes/maker_tables.h"

namespace pixelvane {

// clang-format off
// Olympus notes: "OLYMP" header, directory at byte 8.
const TTagEntry olympus_tag_table[] = {
    {.tag_number = 0x0200, .tag_name = "SpecialMode",      .caption = "SpecialMode"},
    {.tag_number = 0x0201, .tag_name = "JpegQual",         .caption = "JpegQual", .code_list = "1:SQ,2:HQ,3:SHQ,4:Raw"},
    {.tag_number = 0x0202, .tag_name = "Macro",            .caption = "Macro",    .code_list = "0:Normal,1:Macro"},
    {.tag_number = 0x0203, .tag_name = "Skip",             .caption = "Skip"},
    {.tag_number = 0x0204, .tag_name = "DigiZoom",         .caption = "Digital Zoom Ratio"},
    {.tag_number = 0x0205, .tag_name = "Skip",             .caption = "Skip"},
    {.tag_number = 0x0206, .tag_name = "Skip",             .caption = "Skip"},
    {.tag_number = 0x0207, .tag_name = "Firmware",         .caption = "Firmware"},
    {.tag_number = 0x0208, .tag_name = "PictInfo",         .caption = "Picture Info"},
    {.tag_number = 0x0209, .tag_name = "CameraID",         .caption = "Camera ID"},
    {.tag_number = 0x0F00, .tag_name = "Skip",             .caption = "Skip"},
    {.tag_number = 0x1004, .tag_name = "FlashMode",        .caption = "Flash Mode"},
    {.tag_number = 0x1006, .tag_name = "Bracket",          .caption = "Bracket"},
    {.tag_number = 0x100B, .tag_name = "FocusMode",        .caption = "Focus Mode"},
    {.tag_number = 0x100C, .tag_name = "FocusDistance",    .caption = "Focus Distance"},
    {.tag_number = 0x100D, .tag_name = "Zoom",             .caption = "Zoom"},
    {.tag_number = 0x100E, .tag_name = "MacroFocus",       .caption = "Macro Focus"},
    {.tag_number = 0x100F, .tag_name = "Sharpness",        .caption = "Sharpness"},
    {.tag_number = 0x1011, .tag_name = "ColorMatrix",      .caption = "Color Matrix"},
    {.tag_number = 0x1012, .tag_name = "BlackLevel",       .caption = "Black Level"},
    {.tag_number = 0x1015, .tag_name = "WhiteBalance",     .caption = "White Balance"},
    {.tag_number = 0x1017, .tag_name = "RedBias",          .caption = "Red Bias"},
    {.tag_number = 0x1018, .tag_name = "BlueBias",         .caption = "Blue Bias"},
    {.tag_number = 0x101A, .tag_name = "SerialNumber",     .caption = "SerialNumber"},
    {.tag_number = 0x1023, .tag_name = "FlashBias",        .caption = "Flash Bias"},
    {.tag_number = 0x1029, .tag_name = "Contrast",         .caption = "Contrast"},
    {.tag_number = 0x102A, .tag_name = "SharpnessFactor",  .caption = "Sharpness Factor"},
    {.tag_number = 0x102B, .tag_name = "ColorControl",     .caption = "Color Control"},
    {.tag_number = 0x102C, .tag_name = "ValidBits",        .caption = "Valid Bits"},
    {.tag_number = 0x102D, .tag_name = "Coring",           .caption = "Coring Filter"},
    {.tag_number = 0x102E, .tag_name = "FinalWidth",       .caption = "Final Width"},
    {.tag_number = 0x102F, .tag_name = "FinalHeight",      .caption = "Final Height"},
    {.tag_number = 0x1034, .tag_name = "CompressionRatio", .caption = "Compression Ratio"},
};
// Must equal the bound in maker_tables.h; adding or removing a row changes both. JpegQual and
// Macro give words for their codes: a JpegQual of 3 reads SHQ. The JpegQual list starts at 1 and
// the Macro list at 0, so the first text of a list does not always stand for zero. A new row needs
// a number not used above, since the first match wins and a repeat would never be found.
static_assert(std::size(olympus_tag_table) == 33);
// clang-format on

}  // namespace pixelvane
