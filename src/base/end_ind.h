#pragma once

#include <cstdint>
#include <string>

namespace pixelvane {

// A byte string with a byte order. Positions are 1-based; a byte outside the
// block reads as 0, so a walk over damaged data runs to its end instead of
// reading out of bounds. The 32-bit read gives the pattern as a signed value.
class tEndInd {
public:
    bool byte_order_big_endian = false;
    std::string block;

    std::uint8_t byte_at(std::int64_t pos) const {
        return pos >= 1 && pos <= std::int64_t(block.size()) ? std::uint8_t(block[std::size_t(pos - 1)]) : 0;
    }
    std::uint16_t read16(std::int64_t pos) const;
    std::int32_t read32(std::int64_t pos) const;

    const std::string& copy_block() const { return block; }
    void set_block(std::string bytes) { block = std::move(bytes); }
};

}  // namespace pixelvane
