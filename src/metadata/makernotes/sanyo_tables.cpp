/*
 * Holds the tag table for Sanyo maker notes, in which 0x0F00 is a named row and not a Skip row as
 * in the Seiko Epson table.
 */
#include <iterator>

#include "metadata/makernotes/maker_tables.h"

namespace pixelvane {

// clang-format off
// Sanyo notes: "SANYO" header, directory at byte 8.
const TTagEntry sanyo_tag_table[] = {
    {.tag_number = 0x0200, .tag_name = "Special Mode", .caption = "Special Mode"},
    {.tag_number = 0x0201, .tag_name = "JpegQuality",  .caption = "JpegQuality"},
    {.tag_number = 0x0202, .tag_name = "Macro",        .caption = "Macro"},
    {.tag_number = 0x0203, .tag_name = "Skip",         .caption = "Skip"},
    {.tag_number = 0x0204, .tag_name = "DigiZoom",     .caption = "DigiZoom"},
    {.tag_number = 0x0F00, .tag_name = "DataDump",     .caption = "DataDump"},
};
// Kept equal to the bound in maker_tables.h.
static_assert(std::size(sanyo_tag_table) == 6);
// clang-format on

}  // namespace pixelvane
