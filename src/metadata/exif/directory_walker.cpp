#include "metadata/exif/image_info.h"
#include "metadata/img_data.h"

namespace pixelvane {

// Placeholder until the directory walker lands: checks nothing, decodes nothing.
void TimgData::decode_exif_segment() {
    if (!exif_info) exif_info = std::make_unique<TImageInfo>(this, build_mode);
}

void TImageInfo::walk_directory(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}

}  // namespace pixelvane
