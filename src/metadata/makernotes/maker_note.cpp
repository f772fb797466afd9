#include "metadata/makernotes/maker_note.h"

#include "metadata/exif/image_info.h"

namespace pixelvane {

void decode_maker_note_entry(TImageInfo&) {}

}  // namespace pixelvane
