#include "metadata/exif/value_format.h"

#include "metadata/exif/image_info.h"

namespace pixelvane {

void add_focal_length_35mm(TImageInfo&) {}

}  // namespace pixelvane
