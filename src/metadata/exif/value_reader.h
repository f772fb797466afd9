#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pixelvane {

// The type field of a TIFF/Exif directory entry. The field is 16 bits and a
// damaged block can hold any value there; the values below are the ones with
// a meaning.
enum class ValueType : std::uint16_t {
    byte = 1,        // BYTE: 8-bit unsigned
    ascii = 2,       // ASCII: text, closed by a zero byte
    ushort = 3,      // SHORT: 16-bit unsigned
    ulong = 4,       // LONG: 32-bit unsigned
    urational = 5,   // RATIONAL: two LONGs, numerator and denominator
    sbyte = 6,       // SBYTE: 8-bit signed
    undefined = 7,   // UNDEFINED: bytes that the tag gives a meaning
    sshort = 8,      // SSHORT: 16-bit signed
    slong = 9,       // SLONG: 32-bit signed
    srational = 10,  // SRATIONAL: two SLONGs
    float32 = 11,    // FLOAT: IEEE single precision
    float64 = 12,    // DOUBLE: IEEE double precision
};

// What the components of a type hold, as the decoder reads them.
enum class ValueKind : std::uint8_t { none, integer, rational, real, bytes };

struct TypeLayout {
    int size;  // bytes per component
    ValueKind kind;
};

// Type codes 0 to 12; a code above 12 has no layout, like 0.
// clang-format off
inline constexpr std::array<TypeLayout, 13> type_layouts = {{
    {.size = 0, .kind = ValueKind::none},
    {.size = 1, .kind = ValueKind::integer},   // BYTE
    {.size = 1, .kind = ValueKind::bytes},     // ASCII
    {.size = 2, .kind = ValueKind::integer},   // SHORT
    {.size = 4, .kind = ValueKind::integer},   // LONG
    {.size = 8, .kind = ValueKind::rational},  // RATIONAL
    {.size = 1, .kind = ValueKind::integer},   // SBYTE
    {.size = 1, .kind = ValueKind::bytes},     // UNDEFINED
    {.size = 2, .kind = ValueKind::integer},   // SSHORT
    {.size = 4, .kind = ValueKind::integer},   // SLONG
    {.size = 8, .kind = ValueKind::rational},  // SRATIONAL
    {.size = 4, .kind = ValueKind::real},      // FLOAT
    {.size = 8, .kind = ValueKind::real},      // DOUBLE
}};
// clang-format on

constexpr TypeLayout layout_of(std::uint32_t type) {
    return type < type_layouts.size() ? type_layouts[type] : type_layouts[0];
}
constexpr TypeLayout layout_of(ValueType type) { return layout_of(std::uint32_t(type)); }

// Size of one component of a type code; 0 for a code without a layout.
constexpr int type_size(std::uint32_t type) { return layout_of(type).size; }
constexpr int type_size(ValueType type) { return layout_of(type).size; }

// Integer of up to the 4 least significant bytes in the given byte order;
// never sign-extended below 4 bytes.
std::int32_t bytes_to_integer(const std::string& bytes, bool big_endian);

// Number of a raw value by its type code: integers, the first rational,
// FLOAT and DOUBLE as IEEE values in the given byte order; 0 for the rest and
// for every failure.
double number_of(const std::string& bytes, std::uint32_t type, bool big_endian);

}  // namespace pixelvane
