#include "metadata/exif/value_reader.h"

#include <bit>
#include <cmath>

namespace pixelvane {

namespace {

// Up to n bytes from index from; none when from lies past the end.
std::string piece(const std::string& bytes, std::size_t from, std::size_t n) {
    return from < bytes.size() ? bytes.substr(from, n) : std::string();
}

// An IEEE value; infinities and NaN read as 0, like a value too short.
double float_value(const std::string& bytes, bool big_endian) {
    if (bytes.size() < 4) return 0;
    const float value = std::bit_cast<float>(std::uint32_t(bytes_to_integer(bytes.substr(0, 4), big_endian)));
    return std::isfinite(value) ? value : 0.0;
}

double double_value(const std::string& bytes, bool big_endian) {
    if (bytes.size() < 8) return 0;
    const std::uint64_t first = std::uint32_t(bytes_to_integer(bytes.substr(0, 4), big_endian));
    const std::uint64_t second = std::uint32_t(bytes_to_integer(bytes.substr(4, 4), big_endian));
    const std::uint64_t bits = big_endian ? (first << 32) | second : (second << 32) | first;
    const double value = std::bit_cast<double>(bits);
    return std::isfinite(value) ? value : 0.0;
}

}  // namespace

std::int32_t bytes_to_integer(const std::string& bytes, bool big_endian) {
    // Only the four least significant bytes reach the 32-bit result, so the
    // accumulator keeps just those.
    std::uint32_t value = 0;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = big_endian ? i : n - 1 - i;
        value = (value << 8) | std::uint8_t(bytes[k]);
    }
    return std::int32_t(value);
}

double number_of(const std::string& bytes, std::uint32_t type, bool big_endian) {
    const TypeLayout layout = layout_of(type);
    switch (layout.kind) {
        case ValueKind::integer:
            return bytes_to_integer(bytes, big_endian);
        case ValueKind::rational: {
            const std::int32_t numerator = bytes_to_integer(piece(bytes, 0, 4), big_endian);
            const std::int32_t denominator = bytes_to_integer(piece(bytes, 4, 4), big_endian);
            return denominator == 0 ? 0.0 : double(numerator) / double(denominator);
        }
        case ValueKind::real:
            return layout.size == 4 ? float_value(bytes, big_endian) : double_value(bytes, big_endian);
        case ValueKind::none:
        case ValueKind::bytes:
            break;
    }
    return 0;
}

}  // namespace pixelvane
