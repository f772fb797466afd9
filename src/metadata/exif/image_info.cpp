#include "metadata/exif/image_info.h"

namespace pixelvane {

TImageInfo::TImageInfo(TimgData* owner_, std::int32_t build_mode_) : owner(owner_), build_mode(build_mode_) {}

TImageInfo::~TImageInfo() = default;

std::int32_t TImageInfo::find_tag(const std::string&) const { return -1; }

std::string TImageInfo::tag_text(const std::string&) const { return {}; }

}  // namespace pixelvane
