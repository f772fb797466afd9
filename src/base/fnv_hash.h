#pragma once

#include <cstdint>
#include <string_view>

namespace pixelvane {

// The 64-bit FNV-1a hash of bytes given piece by piece: a short fingerprint
// of a file's contents, not a defence against someone who crafts a file.
class Fnv1a64 {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            value_ ^= std::uint64_t(static_cast<unsigned char>(c));
            value_ *= prime;
        }
    }
    std::uint64_t value() const { return value_; }

private:
    static constexpr std::uint64_t offset_basis = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t value_ = offset_basis;
};

}  // namespace pixelvane
