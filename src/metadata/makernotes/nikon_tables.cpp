/*
 * Holds the two tag tables for Nikon maker notes, constant data read by tag number. The same
 * number can mean different things in the two: 0x0002 is the family id in the older table and the
 * ISO speed in the newer, so a note read with the wrong table gives wrong names and no error. The
 * older table turns numbers into words with code lists; the newer has no code list and gives two
 * of its tags to formatters. Both list their rows in rising tag order, though the linear lookup
 * does not depend on it.
 */
#include <iterator>

#include "metadata/makernotes/maker_formatters.h"
#include "metadata/makernotes/maker_tables.h"

namespace pixelvane {

// clang-format off
// Older Nikon notes: "Nikon" header, directory at byte 8.
const TTagEntry nikon1_tag_table[] = {
    {.tag_number = 0x0002, .tag_name = "FamilyID",        .caption = "FamilyID"},
    {.tag_number = 0x0003, .tag_name = "Quality",         .caption = "Quality",         .code_list = "1:Vga Basic,2:Vga Normal,3:Vga Fine,4:SXGA Basic,5:SXGA Normal,6:SXGA Fine,10:2 Mpixel Basic,11:2 Mpixel Normal,12:2 Mpixel Fine"},
    {.tag_number = 0x0004, .tag_name = "ColorMode",       .caption = "ColorMode",       .code_list = "1:Color,2:Monochrome"},
    {.tag_number = 0x0005, .tag_name = "ImageAdjustment", .caption = "ImageAdjustment", .code_list = "0:Normal,1:Bright+,2:Bright-,3:Contrast+,4:Contrast-"},
    {.tag_number = 0x0006, .tag_name = "ISOSpeed",        .caption = "ISOSpeed",        .code_list = "0:ISO80,2:ISO160,4:ISO320,5:ISO100"},
    {.tag_number = 0x0007, .tag_name = "WhiteBalance",    .caption = "WhiteBalance",    .code_list = "0:Auto,1:Preset,2:Daylight,3:Incandescense,4:Fluorescence,5:Cloudy,6:SpeedLight"},
    {.tag_number = 0x0008, .tag_name = "Focus",           .caption = "Focus"},
    {.tag_number = 0x0009, .tag_name = "Skip",            .caption = "Skip"},
    {.tag_number = 0x000A, .tag_name = "DigitalZoom",     .caption = "DigitalZoom"},
    {.tag_number = 0x000B, .tag_name = "Converter",       .caption = "Converter",       .code_list = "0:Not used,1:Used"},
    {.tag_number = 0x0F00, .tag_name = "Skip",            .caption = "Skip"},
};
// Has to agree with the bound declared in maker_tables.h, so a new row means changing the number
// in both places. In the code lists above, the code stands before the colon and its text after it:
// a Quality of 5 reads SXGA Normal. The codes have gaps (Quality has none from 7 to 9, ISOSpeed
// has no 1 or 3), so a place in the list is not the code.
static_assert(std::size(nikon1_tag_table) == 11);

// Newer Nikon notes: either "Nikon" and a TIFF header of their own, directory
// at byte 18, or a bare directory at byte 0.
const TTagEntry nikon_tag_table[] = {
    {.tag_number = 0x0001, .tag_name = "FamilyID",            .caption = "Family ID"},
    {.tag_number = 0x0002, .tag_name = "ISOSpeed",            .caption = "ISO Speed"},
    {.tag_number = 0x0003, .tag_name = "ColorMode",           .caption = "Color Mode"},
    {.tag_number = 0x0004, .tag_name = "Quality",             .caption = "Quality"},
    {.tag_number = 0x0005, .tag_name = "WhiteBalance",        .caption = "White Balance"},
    {.tag_number = 0x0006, .tag_name = "ImageSharpening",     .caption = "Image Sharpening"},
    {.tag_number = 0x0007, .tag_name = "FocusMode",           .caption = "Focus Mode"},
    {.tag_number = 0x0008, .tag_name = "FlashSetting",        .caption = "Flash Setting"},
    {.tag_number = 0x0009, .tag_name = "AutoFlashMode",       .caption = "Auto Flash Mode"},
    {.tag_number = 0x000A, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x000B, .tag_name = "WhiteBiasValue",      .caption = "White Bias Value"},
    {.tag_number = 0x000F, .tag_name = "DigitalZoom",         .caption = "Digital Zoom"},
    {.tag_number = 0x0010, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x0011, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x0080, .tag_name = "ImageAdjustment",     .caption = "Image Adjustment"},
    {.tag_number = 0x0081, .tag_name = "ImageAdjustment",     .caption = "Image Adjustment"},
    {.tag_number = 0x0082, .tag_name = "Adapter",             .caption = "Adapter"},
    {.tag_number = 0x0084, .tag_name = "LensInformation",     .caption = "Lens information", .formatter = nikon_lens_text},
    {.tag_number = 0x0085, .tag_name = "ManualFocusDistance", .caption = "Manual Focus Distance"},
    {.tag_number = 0x0086, .tag_name = "DigitalZoom",         .caption = "Digital Zoom"},
    {.tag_number = 0x0088, .tag_name = "FocusArea",           .caption = "Focus Area"},
    {.tag_number = 0x0089, .tag_name = "Mode",                .caption = "Mode"},
    {.tag_number = 0x008D, .tag_name = "ColorMode",           .caption = "Color Mode",       .formatter = nikon_color_mode_text},
    {.tag_number = 0x008F, .tag_name = "SceneMode",           .caption = "Scene Mode"},
    {.tag_number = 0x0092, .tag_name = "HueAdjustment",       .caption = "Hue Adjustment"},
    {.tag_number = 0x0094, .tag_name = "Saturation",          .caption = "Saturation"},
    {.tag_number = 0x0095, .tag_name = "NoiseReduction",      .caption = "Noise Reduction"},
    {.tag_number = 0x0F00, .tag_name = "Skip",                .caption = "Skip"},
};
// This count is also the bound in maker_tables.h, and the two change together. ImageAdjustment,
// DigitalZoom and ColorMode each name two rows, so only the number tells such rows apart. Of the
// ColorMode rows, 0x008D alone goes through nikon_color_mode_text, which turns a quoted value
// starting with MODE2 into Mode 2 (Adobe RGB). The lens row at 0x0084 expects four rationals:
// 18/1, 55/1, 35/10, 56/10 come out as 18.0-55.0(mm) and F3.5-F5.6.
static_assert(std::size(nikon_tag_table) == 28);
// clang-format on

}  // namespace pixelvane
