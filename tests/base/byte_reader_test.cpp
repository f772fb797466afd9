/*
 * Checks ByteReader, a cursor over a byte string, by comparing the values it reads, its position
 * and its error texts with known ones. The first test chains reads of several widths, so that one
 * wrong step shifts all that follow. The other two are about the end of the data: asking for too
 * much throws format_error, and a sub reader stops at its own length but reports offsets of the
 * outer data.
 */
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include "base/format_error.h"

namespace pixelvane {
namespace {

using namespace std::string_literals;

TEST(byte_reader, reads_both_byte_orders_in_sequence) {
    // 25 bytes, each one more than its offset: the reads take 1+2+3+4+2+4+8 = 24 and leave 0x19 to
    // rest().
    const std::string bytes =
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19"s;
    ByteReader r(bytes);
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.be16(), 0x0203);
    EXPECT_EQ(r.be24(), 0x040506u);
    EXPECT_EQ(r.be32(), 0x0708090Au);
    EXPECT_EQ(r.le16(), 0x0C0B);
    EXPECT_EQ(r.le32(), 0x100F0E0Du);
    EXPECT_EQ(r.be64(), 0x1112131415161718u);
    EXPECT_EQ(r.position(), 24u);
    EXPECT_EQ(r.remaining(), 1u);
    EXPECT_EQ(r.rest(), "\x19"s);
}

TEST(byte_reader, an_overrun_throws_naming_the_structure_read_and_offset) {
    struct Case {
        const char* name;
        void (*read)(ByteReader&);
    };
    const Case cases[] = {
        {"be32", [](ByteReader& r) { r.be32(); }},
        {"le64", [](ByteReader& r) { r.le64(); }},
        {"take", [](ByteReader& r) { r.take(4); }},
        {"sub", [](ByteReader& r) { r.sub(3, "inner"); }},
    };
    for (const Case& c : cases) {
        const std::string bytes = "\xAA\xBB\xCC\xDD\xEE"s;
        ByteReader r(bytes, "test box");
        // Leaves 2 of the 5 bytes, fewer than the 3, 4 or 8 the cases ask for.
        r.skip(3);
        try {
            c.read(r);
            ADD_FAILURE() << c.name << " read past the end";
        } catch (const format_error& e) {
            EXPECT_EQ(std::string(e.what()), "test box: "s + c.name + " at 3 needs " +
                                                 (c.name == "le64"s  ? "8"
                                                  : c.name == "sub"s ? "3"
                                                                     : "4") +
                                                 " bytes, 2 left");
        }
        EXPECT_EQ(r.position(), 3u) << "a failed read moves the cursor";
    }
}

TEST(byte_reader, a_sub_reader_is_bounded_by_its_length_and_counts_offsets_from_the_outer_start) {
    // The s suffix keeps the zero bytes; a string built from a plain char pointer would end at the
    // first.
    const std::string bytes = "\x00\x00\x00\x02\xAB\xCD\xEF"s;
    ByteReader outer(bytes, "outer");
    const std::uint32_t length = outer.be32();
    ByteReader inner = outer.sub(length, "inner");
    EXPECT_EQ(inner.be16(), 0xABCD);
    EXPECT_TRUE(inner.at_end());
    EXPECT_EQ(outer.u8(), 0xEF);
    try {
        inner.u8();
        ADD_FAILURE() << "the sub reader read past its length";
    } catch (const format_error& e) {
        // Offset 6 is the 4 length bytes plus the 2 that inner has read.
        EXPECT_EQ(std::string(e.what()), "inner: u8 at 6 needs 1 bytes, 0 left");
    }
}

}  // namespace
}  // namespace pixelvane
