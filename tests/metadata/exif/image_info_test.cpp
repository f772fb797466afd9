/*
 * Tests TImageInfo and copy_bytes on hand-made bytes and tags, with no image file involved. The
 * expected values pin down byte order, number conversion, name lookup, growth of the tag list and
 * the record of visited directories. That record lies outside the objects and is emptied when a
 * new TImageInfo is built, so the order in which objects are created matters.
 */
#include <gtest/gtest.h>

#include "exif_test_support.h"
#include "metadata/exif/image_info.h"
#include "metadata/exif/tag_tables.h"

namespace pixelvane {
namespace {

// Takes a list because a plain string literal turned into std::string would end at its first zero
// byte.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

// Leaves the value text unset; a test that reads text has to fill it in itself.
TTagEntry tag(std::uint16_t number, const std::string& name, std::uint16_t type, const std::string& raw) {
    TTagEntry e;
    e.tag_number = number;
    e.tag_name = name;
    e.value_type = type;
    e.raw_bytes = raw;
    return e;
}

TEST(image_info, bytes_to_integer_in_both_orders) {
    struct Case {
        bool big;
        std::string raw;
        std::int32_t expected;
    };
    // Only the low 32 bits survive: of 01 00 00 00 02 the 01 drops out in big-endian order and the
    // 02 in little-endian order. FF FF is not sign-extended and gives 65535, while four FF bytes
    // fill the integer and give -1.
    for (const Case& c : {
             Case{true, bytes({0, 0, 1, 0}), 256},
             Case{false, bytes({0, 0, 1, 0}), 65536},
             Case{true, bytes({1, 0, 0, 0, 2}), 2},
             Case{false, bytes({1, 0, 0, 0, 2}), 1},
             Case{true, bytes({0xFF, 0xFF}), 65535},
             Case{false, bytes({0xFF}), 255},
             Case{true, bytes({0xFF, 0xFF, 0xFF, 0xFF}), -1},
             Case{true, "", 0},
         }) {
        TImageInfo info(nullptr, build_traces_and_tags);
        info.byte_order_big_endian = c.big;
        EXPECT_EQ(c.expected, info.bytes_to_integer(c.raw)) << (c.big ? "MM " : "II ") << c.raw.size();
    }
}

TEST(image_info, number_of_by_type) {
    TImageInfo info(nullptr, build_traces_and_tags);
    info.byte_order_big_endian = true;
    struct Case {
        std::string raw;
        int type;
        double expected;
    };
    // A zero denominator gives 0 instead of a division. For the integer types the sign follows
    // from the length, not the type: FF FF is 65535 under type 8, and four FF bytes are -1 under
    // type 4 as well as type 9.
    for (const Case& c : {
             Case{bytes({0, 0, 0, 10, 0, 0, 0, 4}), 5, 2.5},
             Case{bytes({0, 0, 0, 10, 0, 0, 0, 0}), 5, 0},
             Case{bytes({0, 0, 0, 0, 0, 0, 0, 0}), 5, 0},
             Case{bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3}), 10, -1.0 / 3},
             Case{bytes({0, 0, 0, 10, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 1}), 5, 2.5},  // first component only
             Case{bytes({0xFF, 0xFF}), 8, 65535},
             Case{bytes({0xFF, 0xFF, 0xFF, 0xFF}), 9, -1},
             Case{bytes({0xFF, 0xFF, 0xFF, 0xFF}), 4, -1},
             Case{"abc", 2, 0},
             Case{"abc", 7, 0},
             Case{bytes({0, 1, 0, 2}), 3, 65538},  // two SHORTs: the integer of all four bytes
             Case{bytes({0x3F, 0xC0, 0, 0}), 11, 1.5},
             Case{bytes({0x40, 0x04, 0, 0, 0, 0, 0, 0}), 12, 2.5},
             Case{bytes({0x7F, 0x80, 0, 0}), 11, 0},  // infinity counts as no number
             Case{bytes({1}), 13, 0},
             Case{bytes({1}), 0, 0},
         }) {
        EXPECT_DOUBLE_EQ(c.expected, info.number_of(c.raw, c.type)) << "type " << c.type;
    }
    // The byte order applies to floats too: 1.5 is 3F C0 00 00 in big-endian order and the reverse
    // here.
    info.byte_order_big_endian = false;
    EXPECT_DOUBLE_EQ(1.5, info.number_of(bytes({0, 0, 0xC0, 0x3F}), 11));
}

TEST(image_info, lookups_by_name) {
    TImageInfo info(nullptr, build_traces_and_tags);
    info.byte_order_big_endian = false;
    TTagEntry make = tag(0x010F, "Make", 2, "Canon");
    make.value_text = "Canon";
    info.add_tag(make);
    info.add_tag(tag(0x829A, "ExposureTime", 5, bytes({5, 0, 0, 0, 2, 0, 0, 0})));
    info.add_tag(tag(0x829D, "FNumber", 5, bytes({7, 0, 0, 0, 2, 0, 0, 0})));
    info.add_tag(tag(0xA001, "Col\xC9ur", 3, bytes({1, 0})));
    TTagEntry second = make;
    second.value_text = "Nikon";
    info.add_tag(second);

    EXPECT_EQ(0, info.find_tag("make"));
    EXPECT_EQ(0, info.find_tag("MAKE"));
    EXPECT_EQ("Canon", info.tag_text("mAkE"));  // the earlier of two entries
    EXPECT_EQ(-1, info.find_tag("Exposure Time"));
    EXPECT_EQ(3, info.find_tag("COL\xC9UR"));
    EXPECT_EQ(-1, info.find_tag("COL\xE9UR"));  // only a-z fold
    EXPECT_EQ("", info.tag_text("Model"));
    // Halves round to the even neighbour: 2.5 goes down to 2 and 3.5 up to 4. Rounding halves up
    // would give 3 for the first.
    EXPECT_EQ(2, info.tag_integer_value("ExposureTime"));  // 5/2 -> 2
    EXPECT_EQ(4, info.tag_integer_value("FNumber"));       // 7/2 -> 4
    EXPECT_DOUBLE_EQ(2.5, info.tag_number_value("exposuretime"));
    EXPECT_DOUBLE_EQ(0, info.tag_number_value("Make"));

    const TTagEntry absent = info.tag_by_name("Model");
    EXPECT_EQ(0, absent.tag_number);
    EXPECT_EQ("", absent.tag_name);
    EXPECT_EQ("", absent.value_text);
    EXPECT_DOUBLE_EQ(0, info.tag_number_value("Model"));
    EXPECT_EQ("Nikon", info.tag_by_name("Make").value_text == "Canon" ? "Nikon" : "wrong");
}

TEST(image_info, add_tag_grows_in_steps_of_25) {
    TImageInfo info(nullptr, build_traces_and_tags);
    // Number 0 marks an entry that is not stored. The return value is then the index of the last
    // stored entry: -1 on an empty list, 24 further down with 25 entries.
    EXPECT_EQ(-1, info.add_tag(tag(0, "None", 3, "")));
    EXPECT_EQ(0, info.tag_count);
    EXPECT_EQ(0, info.tag_capacity);
    for (int i = 1; i <= 24; ++i) EXPECT_EQ(i - 1, info.add_tag(tag(std::uint16_t(i), "T", 3, "")));
    // Capacity stays above the count: 24 entries fit in 25, and the 25th already raises it to 50.
    EXPECT_EQ(25, info.tag_capacity);
    EXPECT_EQ(24, info.add_tag(tag(25, "T", 3, "")));
    EXPECT_EQ(50, info.tag_capacity);
    EXPECT_EQ(25, info.tag_count);
    EXPECT_EQ(24, info.add_tag(tag(0, "None", 3, "")));
    EXPECT_EQ(25, info.tag_count);
    EXPECT_EQ(std::size_t(info.tag_count), info.tags.size());
}

TEST(image_info, add_named_tag_by_build_mode) {
    // Mode 2 stores nothing; 4 and 255 share the bit of value 4 and both store the tag.
    for (const int mode : {2, 4, 255}) {
        TImageInfo info(nullptr, mode);
        info.add_named_tag("Quality", "Fine", 2);
        SCOPED_TRACE(mode);
        if (mode == 2) {
            EXPECT_EQ(0, info.tag_count);
            continue;
        }
        ASSERT_EQ(1, info.tag_count);
        const TTagEntry& e = info.tags[0];
        EXPECT_EQ(1, e.origin);
        EXPECT_EQ(2, e.value_type);
        // add_tag turns away entries numbered 0, so a named tag needs some other number.
        EXPECT_NE(0, e.tag_number);
        EXPECT_EQ("Quality", e.tag_name);
        EXPECT_EQ("Quality", e.caption);
        EXPECT_EQ("Fine", e.value_text);
        EXPECT_EQ("Fine", e.raw_bytes);
        EXPECT_EQ(4, e.byte_count);
        EXPECT_EQ(0, e.value_position);
        EXPECT_EQ("Fine", info.tag_text("quality"));
    }
}

TEST(image_info, visited_directories) {
    TImageInfo info(nullptr, build_traces_and_tags);
    info.mark_visited(17, 9);
    // The second argument is written first. The brackets and colon delimit both numbers, so 171 or
    // 19 does not match on a shared part of the digits.
    EXPECT_EQ("[9:17]", visited_directories);
    EXPECT_TRUE(info.was_visited(17, 9));
    EXPECT_FALSE(info.was_visited(9, 17));
    EXPECT_FALSE(info.was_visited(171, 9));
    EXPECT_FALSE(info.was_visited(17, 19));
    info.mark_visited(-5, -7);
    EXPECT_EQ("[9:17][-7:-5]", visited_directories);
    EXPECT_TRUE(info.was_visited(-5, -7));
    // Building a second object empties the shared record, so the first one loses its marks as
    // well.
    TImageInfo another(nullptr, build_traces_and_tags);
    EXPECT_FALSE(info.was_visited(17, 9));
    EXPECT_EQ("", visited_directories);
}

TEST(image_info, constructor_fills_captions_and_takes_owner) {
    TimgData d(build_traces_and_tags);
    // The container is declared first so that it outlives info, which keeps its address.
    TImageInfo info(&d, build_tags);
    EXPECT_EQ(&d, info.owner);
    EXPECT_EQ(build_tags, info.build_mode);
    EXPECT_EQ(0, info.tag_count);
    EXPECT_EQ("Exposure Time", find_tag_row(0x829A, image_directory).caption);
}

TEST(image_info, copy_bytes_cuts_to_the_text) {
    EXPECT_EQ("bc", copy_bytes("abcd", 2, 2));
    EXPECT_EQ("cd", copy_bytes("abcd", 3, 10));
    EXPECT_EQ("", copy_bytes("abcd", 5, 1));
    // Positions count from 1, and those before the text use up the count: start -1 with count 3
    // covers -1, 0 and 1, which leaves only "a".
    EXPECT_EQ("a", copy_bytes("abcd", -1, 3));
    EXPECT_EQ("", copy_bytes("abcd", 1, 0));
    EXPECT_EQ("", copy_bytes("abcd", 1, -4));
    // Start plus count would exceed 64 bits here; the result must still be empty.
    EXPECT_EQ("", copy_bytes("abcd", INT64_MAX - 1, 10));
    EXPECT_EQ("abcd", copy_bytes("abcd", INT32_MIN, INT64_C(1) << 40));
}

}  // namespace
}  // namespace pixelvane
