/*
 * Fixes the size and layout of the value types and the way read_entry turns a directory entry into
 * tag, type, size and value position. The size, count times type size, decides where the value
 * lies: up to 4 bytes inside the entry, otherwise at the stored offset plus a base.
 */
#include <gtest/gtest.h>

#include "metadata/exif/image_info.h"
#include "metadata/exif/value_reader.h"

namespace pixelvane {
namespace {

TEST(value_reader, value_type_sizes) {
    const int expected[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    for (std::uint32_t t = 0; t < 13; ++t) EXPECT_EQ(expected[t], type_size(t)) << t;
    EXPECT_EQ(0, type_size(13));
    EXPECT_EQ(0, type_size(0xFFFF));
}

TEST(value_reader, every_named_type_has_the_layout_of_its_code) {
    for (const ValueType t : {ValueType::byte, ValueType::ascii, ValueType::ushort, ValueType::ulong,
                              ValueType::urational, ValueType::sbyte, ValueType::undefined, ValueType::sshort,
                              ValueType::slong, ValueType::srational, ValueType::float32, ValueType::float64}) {
        SCOPED_TRACE(int(t));
        EXPECT_NE(ValueKind::none, layout_of(t).kind);
        EXPECT_EQ(type_size(std::uint32_t(t)), type_size(t));
    }
}

// Entry at position 1: tag 0x0110, then the type, the count and the 4-byte
// value field 0x00000020, all little-endian.
TEST(read_entry, size_and_value_position) {
    struct Case {
        const char* what;
        std::uint16_t type;
        std::uint32_t count;
        std::int64_t size;
        std::int64_t value_pos;
    };
    // Position 9 is 1 + 8, the value field itself; offset 0x20 plus base 100 gives 132. The count
    // 0x80000000 is read as -2147483648, and times 4 gives -8589934592, which is not above 4, so
    // the position stays 9. An unknown type has size 0 and stays there too.
    for (const Case& c : {Case{"inline ASCII", 2, 4, 4, 9}, Case{"offset ASCII", 2, 5, 5, 0x20 + 100},
                          Case{"RATIONAL", 5, 1, 8, 0x20 + 100}, Case{"unknown type", 13, 9, 0, 9},
                          Case{"count read signed", 4, 0x80000000u, -8589934592LL, 9},
                          Case{"largest count", 12, 0x7FFFFFFFu, 8LL * 0x7FFFFFFF, 0x20 + 100}}) {
        SCOPED_TRACE(c.what);
        tEndInd block;
        // Explicit lengths keep the zero bytes of the literals.
        block.set_block(std::string("\x10\x01", 2) + std::string{char(c.type), char(c.type >> 8)} +
                        std::string{char(c.count), char(c.count >> 8), char(c.count >> 16), char(c.count >> 24)} +
                        std::string("\x20\0\0\0", 4));
        const DirEntry e = read_entry(block, 1, 100);
        EXPECT_EQ(0x0110, e.tag);
        EXPECT_EQ(c.type, std::uint16_t(e.type));
        EXPECT_EQ(c.size, e.size);
        EXPECT_EQ(c.value_pos, e.value_pos);
    }
}

}  // namespace
}  // namespace pixelvane
