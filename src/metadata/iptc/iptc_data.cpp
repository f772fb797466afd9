#include "metadata/iptc/iptc_data.h"

namespace pixelvane {

TIPTCdata::TIPTCdata(TimgData* owner_) : owner(owner_) {}

TIPTCdata::~TIPTCdata() = default;

std::vector<std::string> iptc_listing(TimgData&) { return {}; }

}  // namespace pixelvane
