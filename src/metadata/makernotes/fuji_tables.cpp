/*
 * Maps the tags of Fujifilm notes to names, captions and code lists; no row needs a formatter. The
 * "FUJIF" row of maker_layouts starts the directory at byte 12 and uses the fixed offset figure 13
 * in place of one built from the note's origin, so where the note lies in the Exif block does not
 * matter. decode_maker_note switches the block to little-endian for this walk, and
 * ByteOrderRestorer puts the old order back afterwards.
 */
#include <iterator>

#include "metadata/makernotes/maker_tables.h"

namespace pixelvane {

// clang-format off
// Fujifilm notes: "FUJIFILM" header, always little-endian, offsets
// counted from the first byte of the note.
const TTagEntry fuji_tag_table[] = {
    {.tag_number = 0x0000, .tag_name = "Version",          .caption = "Version"},
    {.tag_number = 0x1000, .tag_name = "Quality",          .caption = "Quality"},
    {.tag_number = 0x1001, .tag_name = "Sharpness",        .caption = "Sharpness",        .code_list = "1:Soft,2:Soft,3:Normal,4:Hard,5:Hard"},
    {.tag_number = 0x1002, .tag_name = "WhiteBalance",     .caption = "WhiteBalance",     .code_list = "0:Auto,256:Daylight,512:Cloudy,768:DaylightColor-fluorescence,769:DaywhiteColor-fluorescence,770:White-fluorescence,1024:Incandenscense,3840:Custom white balance."},
    {.tag_number = 0x1003, .tag_name = "Color",            .caption = "Color",            .code_list = "0:Normal,256:High,512:Low"},
    {.tag_number = 0x1004, .tag_name = "Tone",             .caption = "Tone",             .code_list = "0:Normal,256:High,512:Low"},
    {.tag_number = 0x1010, .tag_name = "FlashMode",        .caption = "FlashMode",        .code_list = "0:Auto,1:On,2:Off,3:Red-eye reduction"},
    {.tag_number = 0x1011, .tag_name = "FlashStrength",    .caption = "FlashStrength"},
    {.tag_number = 0x1020, .tag_name = "Macro",            .caption = "Macro",            .code_list = "0:Off,1:On"},
    {.tag_number = 0x1021, .tag_name = "Focusmode",        .caption = "Focusmode",        .code_list = "0:Auto Focus,1:Manual Focus"},
    {.tag_number = 0x1030, .tag_name = "SlowSync",         .caption = "SlowSync",         .code_list = "0:Off,1:On"},
    {.tag_number = 0x1031, .tag_name = "PictureMode",      .caption = "PictureMode",      .code_list = "0:Auto,1:Portrait scene,2:Landscape scene,4:Sports scene,5:Night scene,6:Program AE,256:Aperture prior AE,512:Shutter prior AE,768:Manual exposure"},
    {.tag_number = 0x1032, .tag_name = "Skip",             .caption = "Skip"},
    {.tag_number = 0x1100, .tag_name = "ContTake/Bracket", .caption = "ContTake/Bracket", .code_list = "0:Off,1:On"},
    {.tag_number = 0x1200, .tag_name = "Skip",             .caption = "Skip"},
    {.tag_number = 0x1300, .tag_name = "BlurWarning",      .caption = "BlurWarning",      .code_list = "0:No blur warning,1:Blur warning"},
    {.tag_number = 0x1301, .tag_name = "FocusWarning",     .caption = "FocusWarning",     .code_list = "0:Auto Focus good,1:Out of focus"},
    {.tag_number = 0x1302, .tag_name = "AEWarning",        .caption = "AEWarning",        .code_list = "0:AE good,1:Over exposure"},
};
// Many codes are multiples of 256, with the value in the high byte: 256 is 0x0100, 512 is 0x0200,
// 768 is 0x0300. This makes the byte order matter: a PictureMode of 256 read the other way round
// would be 1 and show "Portrait scene" instead of "Aperture prior AE". Different codes may share a
// text, as 1 and 2 do for a soft Sharpness.
static_assert(std::size(fuji_tag_table) == 18);
// clang-format on

}  // namespace pixelvane
