/*
 * Builds integers from byte_at(), most significant byte first, so positions outside the block
 * count as zero bytes.
 */
#include "base/end_ind.h"

namespace pixelvane {

std::uint16_t tEndInd::read16(std::int64_t pos) const {
    const unsigned a = byte_at(pos), b = byte_at(pos + 1);
    return std::uint16_t(byte_order_big_endian ? (a << 8) | b : (b << 8) | a);
}

std::int32_t tEndInd::read32(std::int64_t pos) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // Little-endian 2A 00 00 00 is visited from pos + 3 down and gives 42.
        const std::uint32_t b = byte_at(pos + (byte_order_big_endian ? i : 3 - i));
        v = (v << 8) | b;
    }
    return std::int32_t(v);
}

}  // namespace pixelvane
