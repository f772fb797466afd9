#pragma once

#include <cstdint>
#include <set>

#include "base/byte_source.h"
#include "formats/heif/heif_meta.h"

namespace pixelvane::heif {

// The XMP items that describe (cdsc) an auxiliary HDR gain-map image (auxC
// urn:com:apple:photo:2020:aux:hdrgainmap or urn:com:photo:aux:hdrgainmap)
// and hold nothing but its parameters (the HDRGainMap, apdi and hdrgm
// namespaces): the cleaner keeps them as they are, with the gain map. An
// XMP item that holds more still goes. Throws io_error when a read of src
// fails; an item that cannot be read or parsed is not one of them.
std::set<std::uint32_t> gain_map_xmp_items(ByteSource& src, const MetaBox& meta);

}  // namespace pixelvane::heif
