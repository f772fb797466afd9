/*
 * Maps the tag numbers of Canon notes to names and captions, and sends the three array tags to the
 * formatters in canon_formatters.cpp. The "CANON" row of maker_layouts hands this table to the
 * walk, with no condition on the note's content. A row without a formatter leaves that field at
 * the default of TTagEntry.
 */
#include <iterator>

#include "metadata/makernotes/maker_formatters.h"
#include "metadata/makernotes/maker_tables.h"

namespace pixelvane {

// clang-format off
// Canon notes: a bare directory at byte 0. Tags 1, 4 and 15 are arrays
// that their formatters unfold into labelled lines.
const TTagEntry canon_tag_table[] = {
    {.tag_number = 0x0000, .tag_name = "Skip",               .caption = "Skip"},
    {.tag_number = 0x0001, .tag_name = "ExposureInfo1",      .caption = "ExposureInfo1",   .formatter = decode_canon_camera_settings},
    {.tag_number = 0x0002, .tag_name = "Skip",               .caption = "Skip"},
    {.tag_number = 0x0003, .tag_name = "Skip",               .caption = "Skip"},
    {.tag_number = 0x0004, .tag_name = "ExposureInfo2",      .caption = "ExposureInfo2",   .formatter = decode_canon_shot_info},
    {.tag_number = 0x0006, .tag_name = "ImageType",          .caption = "ImageType"},
    {.tag_number = 0x0007, .tag_name = "FirmwareVersion",    .caption = "FirmwareVersion"},
    {.tag_number = 0x0008, .tag_name = "ImageNumber",        .caption = "ImageNumber"},
    {.tag_number = 0x0009, .tag_name = "OwnerName",          .caption = "OwnerName"},
    {.tag_number = 0x000A, .tag_name = "Skip",               .caption = "Skip"},
    {.tag_number = 0x000B, .tag_name = "Skip",               .caption = "Skip"},
    {.tag_number = 0x000C, .tag_name = "CameraSerialNumber", .caption = "CameraSerialNumber"},
    {.tag_number = 0x000D, .tag_name = "Skip",               .caption = "Skip"},
    {.tag_number = 0x000E, .tag_name = "Skip",               .caption = "Skip"},
    {.tag_number = 0x000F, .tag_name = "CustomFunctions",    .caption = "CustomFunctions", .formatter = decode_canon_custom_functions},
    {.tag_number = 0x0010, .tag_name = "Skip",               .caption = "Skip"},
};
// The rows cover 0x0000 to 0x0010 except 0x0005, 17 numbers less one. Because of that gap a row's
// position is not its tag number from 0x0006 on: 0x0006 stands at index 5.
static_assert(std::size(canon_tag_table) == 16);
// clang-format on

}  // namespace pixelvane
