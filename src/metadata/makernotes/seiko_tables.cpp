/*
 * Holds the tag table for Seiko Epson maker notes, constant data looked up by tag number. Each row
 * has the same text as name and caption, and none has a code list or a formatter.
 */
#include <iterator>

#include "metadata/makernotes/maker_tables.h"

namespace pixelvane {

// clang-format off
// Seiko Epson notes: "EPSON" header, directory at byte 8.
const TTagEntry seiko_tag_table[] = {
    {.tag_number = 0x0200, .tag_name = "Special Mode", .caption = "Special Mode"},
    {.tag_number = 0x0201, .tag_name = "JpegQuality",  .caption = "JpegQuality"},
    {.tag_number = 0x0202, .tag_name = "Macro",        .caption = "Macro"},
    {.tag_number = 0x0203, .tag_name = "Skip",         .caption = "Skip"},
    {.tag_number = 0x0204, .tag_name = "DigiZoom",     .caption = "DigiZoom"},
    {.tag_number = 0x0209, .tag_name = "CameraID",     .caption = "CameraID"},
    {.tag_number = 0x020A, .tag_name = "Comments",     .caption = "Comments"},
    {.tag_number = 0x020B, .tag_name = "Width",        .caption = "Width"},
    {.tag_number = 0x020C, .tag_name = "Height",       .caption = "Height"},
    {.tag_number = 0x020D, .tag_name = "SoftRelease",  .caption = "SoftRelease"},
    {.tag_number = 0x0300, .tag_name = "??",           .caption = "??"},
    {.tag_number = 0x0F00, .tag_name = "skip",         .caption = "skip"},
};
// Agrees with the bound in maker_tables.h. The last row's lower-case skip works like Skip, as the
// match ignores case.
static_assert(std::size(seiko_tag_table) == 12);
// clang-format on

}  // namespace pixelvane
