#pragma once

#include <cstdint>
#include <string>

#include "formats/common/isobmff/boxes.h"

namespace pixelvane::isobmff {

// Big-endian numbers as box fields hold them, through the box writer's own
// helpers.
inline std::string be32s(std::uint32_t v) {
    std::string s;
    put_u32(s, v);
    return s;
}

inline std::string be64s(std::uint64_t v) {
    std::string s;
    put_u64(s, v);
    return s;
}

}  // namespace pixelvane::isobmff
