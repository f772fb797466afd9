#include "metadata/img_data.h"

namespace pixelvane {

TimgData::TimgData(std::int32_t build_mode_) : build_mode(build_mode_) { reset(); }
TimgData::~TimgData() = default;
void TimgData::reset() {}

}  // namespace pixelvane
