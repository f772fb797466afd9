/*
 * Holds the tag tables of the two Casio note layouts, with code lists that turn stored numbers
 * into text. In maker_layouts the row that tests for "QVC" stands before the unconditional Casio
 * row; the other way round, casio2_tag_table would never be reached. The tables cannot stand in
 * for each other, since a number can mean different things: 0x0002 is Quality in the older one and
 * ThumbnailDimensions in the newer. Both layouts count offsets from the TIFF header, and their
 * shifts, -8 and -2, differ by the six bytes between their directory starts.
 */
#include <iterator>

#include "metadata/makernotes/maker_tables.h"

namespace pixelvane {

// clang-format off
// Older Casio notes: a bare directory at byte 0.
const TTagEntry casio1_tag_table[] = {
    {.tag_number = 0x0001, .tag_name = "RecordingMode",  .caption = "RecordingMode",  .code_list = "1:Single Shutter,2:Panorama,3:Night Scene,4:Portrait,5:Landscape"},
    {.tag_number = 0x0002, .tag_name = "Quality",        .caption = "Quality",        .code_list = "1:Economy,2:Normal,3:Fine"},
    {.tag_number = 0x0003, .tag_name = "FocusingMode",   .caption = "FocusingMode",   .code_list = "2:Macro,3:Auto Focus,4:Manual Focus,5:Infinity"},
    {.tag_number = 0x0004, .tag_name = "FlashMode",      .caption = "FlashMode",      .code_list = "1:Auto,2:On,3:Off,4:Red Eye Reduction"},
    {.tag_number = 0x0005, .tag_name = "FlashIntensity", .caption = "FlashIntensity", .code_list = "11:Weak,13:Normal,15:Strong"},
    {.tag_number = 0x0006, .tag_name = "ObjectDistance", .caption = "ObjectDistance"},
    {.tag_number = 0x0007, .tag_name = "WhiteBalance",   .caption = "WhiteBalance",   .code_list = "1:Auto,2:Tungsten,3:Daylight,4:Fluorescent,5:Shade,129:Manual"},
    {.tag_number = 0x0008, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x0009, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x000A, .tag_name = "DigitalZoom",    .caption = "DigitalZoom",    .code_list = "65536:Off,65537:2X Digital Zoom"},
    {.tag_number = 0x000B, .tag_name = "Sharpness",      .caption = "Sharpness",      .code_list = "0:Normal,1:Soft,2:Hard"},
    {.tag_number = 0x000C, .tag_name = "Contrast",       .caption = "Contrast",       .code_list = "0:Normal,1:Low,2:High"},
    {.tag_number = 0x000D, .tag_name = "Saturation",     .caption = "Saturation",     .code_list = "0:Normal,1:Low,2:High"},
    {.tag_number = 0x000E, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x000F, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x0010, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x0011, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x0012, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x0013, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x0014, .tag_name = "CCDSensitivity", .caption = "CCDSensitivity", .code_list = "64:Normal,125:+1.0,250:+2.0,244:+3.0,80:Normal,100:High"},
    {.tag_number = 0x0015, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x0016, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x0017, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x0018, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x0019, .tag_name = "Skip",           .caption = "Skip"},
    {.tag_number = 0x001A, .tag_name = "Skip",           .caption = "Skip"},
};
// The rows run from 0x0001 to 0x001A without a gap, which makes 26. Code lists are "code:text"
// pairs in decimal, divided by commas, and need be neither ascending nor one-to-one: the
// CCDSensitivity list has 250 before 244 and gives "Normal" for both 64 and 80. The DigitalZoom
// codes 65536 and 65537 are 0x10000 and 0x10001, too large for 16 bits, so they match only a value
// read as a wider number. A list may also start above 0 or 1, as FocusingMode does at 2.
static_assert(std::size(casio1_tag_table) == 26);

// Newer Casio notes: "QVC" header, directory at byte 6. 0x2013 stands
// before 0x2012; lookups by number do not rely on the order.
const TTagEntry casio2_tag_table[] = {
    {.tag_number = 0x0002, .tag_name = "ThumbnailDimensions", .caption = "Thumbnail Dimensions"},
    {.tag_number = 0x0003, .tag_name = "ThumbnailSize",       .caption = "Thumbnail Size"},
    {.tag_number = 0x0004, .tag_name = "ThumbnailOffset",     .caption = "Thumbnail OffSet"},
    {.tag_number = 0x0008, .tag_name = "Quality",             .caption = "Quality",        .code_list = "1:Fine,2:Super Fine"},
    {.tag_number = 0x0009, .tag_name = "ImageSize",           .caption = "ImageSize",      .code_list = "0:640 x 480,4:1600 x 1200,5:2048 x 1536,20:2288 x 1712,21:2592 x 1944,22:2304 x 1728,36:3008 x 2008"},
    {.tag_number = 0x000D, .tag_name = "FocusMode",           .caption = "FocusMode",      .code_list = "0:Normal,1:Macro"},
    {.tag_number = 0x0014, .tag_name = "IsoSensitivity",      .caption = "IsoSensitivity", .code_list = "3:50,4:64,6:100,9:200"},
    {.tag_number = 0x0019, .tag_name = "WhiteBalance",        .caption = "WhiteBalance",   .code_list = "0:Auto,1:Daylight,2:Shade,3:Tungsten,4:Fluorescent,5:Manual"},
    {.tag_number = 0x001D, .tag_name = "FocalLength",         .caption = "Focal Length (.1 mm)"},
    {.tag_number = 0x001F, .tag_name = "Saturation",          .caption = "Saturation",     .code_list = "0:-1,1:Normal,2:+1"},
    {.tag_number = 0x0020, .tag_name = "Contrast",            .caption = "Contrast",       .code_list = "0:-1,1:Normal,2:+1"},
    {.tag_number = 0x0021, .tag_name = "Sharpness",           .caption = "Sharpness",      .code_list = "0:-1,1:Normal,2:+1"},
    {.tag_number = 0x0E00, .tag_name = "PIM",                 .caption = "\tPrint Image Matching Info"},
    {.tag_number = 0x2000, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x2001, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x2002, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x2003, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x2011, .tag_name = "WhiteBalanceBias",    .caption = "White Balance Bias"},
    {.tag_number = 0x2013, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x2012, .tag_name = "WhiteBalance",        .caption = "White Balance",  .code_list = "0:Manual,1:Auto,4:Flash,12:Flash"},
    {.tag_number = 0x2021, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x2022, .tag_name = "ObjectDistance",      .caption = "Object Distance (mm)"},
    {.tag_number = 0x2023, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x2031, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x2032, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x2033, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x2034, .tag_name = "FlashDistance",       .caption = "Flash Distance"},
    {.tag_number = 0x3000, .tag_name = "RecordMode",          .caption = "Record Mode",    .code_list = "2:Normal"},
    {.tag_number = 0x3001, .tag_name = "SelfTimer",           .caption = "Self Timer",     .code_list = "0:Off,1:On"},
    {.tag_number = 0x3002, .tag_name = "Quality",             .caption = "Quality",        .code_list = "1:Economy,2:Normal,3:Fine"},
    {.tag_number = 0x3003, .tag_name = "FocusMode",           .caption = "Focus Mode",     .code_list = "1:Fixed,3:Auto Focus,6:Multi-Area Auto Focus"},
    {.tag_number = 0x3005, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x3006, .tag_name = "TimeZone",            .caption = "Time Zone"},
    {.tag_number = 0x3007, .tag_name = "BestshotMode",        .caption = "Bestshot Mode",  .code_list = "0:Off,1:On"},
    {.tag_number = 0x3011, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x3012, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x3013, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x3014, .tag_name = "CCDSensitivity",      .caption = "CCD Sensitivity"},
    {.tag_number = 0x3015, .tag_name = "ColorMode",           .caption = "Color Mode",     .code_list = "0:Off,1:On"},
    {.tag_number = 0x3016, .tag_name = "Enhancement",         .caption = "Enhancement",    .code_list = "0:Off,1:On"},
    {.tag_number = 0x3017, .tag_name = "Filter",              .caption = "Filter",         .code_list = "0:Off,1:On"},
    {.tag_number = 0x3018, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x3019, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x301A, .tag_name = "Skip",                .caption = "Skip"},
    {.tag_number = 0x301B, .tag_name = "Skip",                .caption = "Skip"},
};
// Names repeat in this table, so only the number identifies a row, and each code list belongs to
// its own row: code 1 is "Daylight" for WhiteBalance at 0x0019 but "Auto" at 0x2012, and for
// Quality it is "Fine" at 0x0008 but "Economy" at 0x3002. Saturation, Contrast and Sharpness store
// a level raised by one, so code 0 reads "-1" and code 2 reads "+1". Where a row has no list, the
// caption may carry the unit: 78 under "Focal Length (.1 mm)" means 7.8 mm.
static_assert(std::size(casio2_tag_table) == 45);
// clang-format on

}  // namespace pixelvane
