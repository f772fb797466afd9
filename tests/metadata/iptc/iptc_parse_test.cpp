/*
 * Feeds hand-built APP13 bytes to the IPTC parser and compares the resulting names and values.
 * Parsing looks for a first dataset marker behind the Photoshop signature, then reads dataset
 * after dataset until the bytes run out, merging repeatable ones and cutting values that overrun
 * the segment. One test calls read_dataset directly, which works on the shared iptc_buffer and so
 * needs that filled first. The last test runs the parser over systematically damaged input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "byte_builder.h"
#include "iptc_builder.h"
#include "metadata/iptc/iptc_data.h"

namespace pixelvane {
namespace {

using test::iptc::app13_content;
using test::iptc::dataset;
using test::iptc::dataset_declaring;
using named_values = std::vector<std::pair<std::string, std::string>>;

// Uses a fresh object without an owner for each call, so no entries carry over between cases.
named_values parsed(const std::string& content) {
    TIPTCdata iptc(nullptr);
    iptc.parse_segment(content);
    named_values out;
    for (std::int32_t i = 0; i < iptc.entry_count(); ++i) {
        const TTagEntry e = iptc.entry_at(i);
        out.emplace_back(e.tag_name, e.value_text);
    }
    return out;
}

TEST(iptc_table, has_the_datasets_in_order) {
    EXPECT_EQ(49u, std::size(iptc_dataset_table));
    struct Case {
        const char* name;
        std::int32_t row;
    };
    // Rows count from 0, so the last of the 49 is 48. Custom names are made up while parsing and
    // have no row.
    for (const Case& c : {Case{"SKIP", 0}, Case{"keywords", 11}, Case{"IMAGECAPTION", 43}, Case{"Subfile", 48},
                          Case{"Caption", -1}, Case{"", -1}, Case{"Custom_221", -1}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.row, TIPTCdata::find_table_row(c.name));
    }
}

TEST(iptc_parse, reads_datasets_of_a_photoshop_resource) {
    // The explicit length 2 is needed because the literal starts with a zero byte and would
    // otherwise become an empty string. This dataset 0 yields no entry, which is why City sits at
    // index 1 below.
    const std::string content = app13_content(dataset(2, 0, std::string("\0\x02", 2)) + dataset(2, 5, "Title") +
                                              dataset(2, 90, "Kingston") + dataset(2, 120, "A caption"));
    EXPECT_EQ((named_values{{"ObjectName", "Title"}, {"City", "Kingston"}, {"ImageCaption", "A caption"}}),
              parsed(content));

    TIPTCdata iptc(nullptr);
    iptc.parse_segment(content);
    const TTagEntry city = iptc.entry_at(1);
    EXPECT_EQ(2, city.record_number);
    EXPECT_EQ(90, city.tag_number);
    EXPECT_EQ("City", city.caption);
    // Not the length of the value: "Kingston" has 8 characters.
    EXPECT_EQ(32, city.byte_count);
}

TEST(iptc_parse, searches_the_first_marker_after_the_signature) {
    struct Case {
        const char* what;
        std::string content;
        named_values expected;
    };
    const std::string city = dataset(2, 90, "Oslo");
    // Positions count from 1. In the first case the 2 length bytes put the 9-byte city dataset at
    // bytes 3 to 11, in front of the search start. In the second, 2 bytes plus 10 fillers put its
    // marker exactly at byte 13.
    const Case cases[] = {
        // Without the signature the search starts at byte 13 of the content.
        {"no signature, dataset at byte 3", test::be16(2 + unsigned(city.size())) + city, {}},
        {"no signature, dataset at byte 13", test::be16(0) + std::string(10, 'x') + city, {{"City", "Oslo"}}},
        {"dataset in front of the signature",
         test::iptc::segment_content(city + test::iptc::photoshop_payload({})),
         {}},
        // Envelope data (record 1) in front is passed over.
        {"record 1 first",
         app13_content(dataset(1, 90, std::string("\0\x04", 2)) + dataset(1, 20, "env") + city),
         {{"City", "Oslo"}}},
        {"record 8 first", app13_content(dataset(8, 10, "ab") + city), {{"Subfile", "ab"}, {"City", "Oslo"}}},
        {"resources before the IPTC one",
         test::iptc::segment_content(test::iptc::photoshop_payload(
             {test::iptc::resource(0x03ED, std::string(16, '\0')), test::iptc::iptc_resource(city)})),
         {{"City", "Oslo"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, parsed(c.content));
    }
}

TEST(iptc_parse, names_datasets_missing_from_the_table_custom) {
    struct Case {
        const char* what;
        std::string datasets;
        named_values expected;
    };
    // Records 2 and 8 yield entries, and a number without a table row is named after itself. A
    // record 1 dataset is dropped even when it comes after the first accepted one.
    const Case cases[] = {
        {"record version", dataset(2, 0, "\x04"), {}},
        {"unknown dataset", dataset(2, 221, "xyz"), {{"Custom_221", "xyz"}}},
        {"unknown record 8 dataset", dataset(8, 99, "q"), {{"Custom_99", "q"}}},
        // A repeatable number outside record 2 is merged under a name the
        // table does not know, so it is not stored.
        {"record 8 dataset 20", dataset(8, 20, "a"), {}},
        {"record 8 dataset 25", dataset(8, 25, "a"), {}},
        {"record 1 after the first dataset", dataset(2, 5, "T") + dataset(1, 90, "x"), {{"ObjectName", "T"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, parsed(app13_content(c.datasets)));
    }

    TIPTCdata iptc(nullptr);
    iptc.parse_segment(app13_content(dataset(2, 221, "xyz")));
    const TTagEntry custom = iptc.entry_at(0);
    // With no table row to take a caption from, the made-up name serves as the caption too.
    EXPECT_EQ("Custom_221", custom.caption);
    EXPECT_EQ(64, custom.byte_count);
    EXPECT_EQ(2, custom.record_number);
    EXPECT_EQ(221, custom.tag_number);
}

TEST(iptc_parse, merges_repeatable_datasets) {
    struct Case {
        const char* what;
        std::string datasets;
        named_values expected;
    };
    // A merged entry keeps the place of its first dataset, so SuppCategory stays in front of City.
    // In "a, b" plus "B,c" the B matches b and only c is added. A repeated City gives two entries,
    // unlike set_value, which overwrites the one it finds.
    const Case cases[] = {
        {"keywords, case ignored",
         dataset(2, 25, "sky") + dataset(2, 25, "Sky") + dataset(2, 25, "sea"),
         {{"Keywords", "sky,sea"}}},
        {"keyword with a blank stays one item",
         dataset(2, 25, "New York") + dataset(2, 25, "sky"),
         {{"Keywords", "\"New York\",sky"}}},
        {"keyword holding a comma list", dataset(2, 25, "a, b") + dataset(2, 25, "B,c"), {{"Keywords", "a,b,c"}}},
        {"categories between other datasets",
         dataset(2, 20, "SPO") + dataset(2, 90, "Rome") + dataset(2, 20, "SOC"),
         {{"SuppCategory", "SPO,SOC"}, {"City", "Rome"}}},
        {"other datasets are not merged", dataset(2, 90, "a") + dataset(2, 90, "b"), {{"City", "a"}, {"City", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, parsed(app13_content(c.datasets)));
    }
}

TEST(iptc_parse, cuts_values_at_the_end_of_the_segment) {
    struct Case {
        const char* what;
        std::string tail;
        named_values expected;
    };
    const Case cases[] = {
        {"length past the end", dataset_declaring(2, 120, 100, "short"), {{"ImageCaption", "short"}}},
        // A length with its top bit set is taken as it is, not as the size
        // of an extended length field.
        {"top bit set", dataset_declaring(2, 120, 0x8004, "abcd"), {{"ImageCaption", "abcd"}}},
        {"value missing", dataset_declaring(2, 5, 9, ""), {{"ObjectName", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tail comes last so that nothing follows the short value; further bytes would be
        // taken as part of it. The City in front shows that entries read before the cut are kept.
        const std::string content =
            test::iptc::segment_content(test::iptc::photoshop_payload({}) + dataset(2, 90, "X") + c.tail);
        named_values expected{{"City", "X"}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(expected, parsed(content));
    }
}

TEST(iptc_parse, reads_on_past_the_iptc_data) {
    // Only the first marker is checked: here the byte in front of the second
    // dataset is 'X', and the bytes after the IPTC data are read as datasets.
    const std::string datasets = dataset(2, 5, "a") + "X" + std::string("\x02\x5A\x00\x02NY", 6);
    EXPECT_EQ((named_values{{"ObjectName", "a"}, {"City", "NY"}}),
              parsed(test::iptc::segment_content(test::iptc::photoshop_payload({}) + datasets)));

    // Here the 8 of "8BIM" falls where a marker would be, so B is read as the record number. That
    // is neither 2 nor 8, and no entry results.
    const std::string trailing = test::iptc::resource(0x0404, dataset(2, 5, "a")) + "8BIM" + std::string("\x04\x0B", 2);
    EXPECT_EQ((named_values{{"ObjectName", "a"}}),
              parsed(test::iptc::segment_content(test::iptc::photoshop_payload({trailing}))));
}

TEST(iptc_read_dataset, moves_past_the_dataset_and_the_next_marker) {
    iptc_buffer.set_block(dataset(2, 90, "Oslo") + dataset(3, 1, "zz"));
    // The position moves by five header bytes plus the value length: 2 + 5 + 4 = 11, then 11 + 5 +
    // 2 = 18. The record 3 dataset comes back blank but is still stepped over. Past the end the
    // length counts as 0, so the position still advances, to 23.
    std::int64_t p = 2;
    const TTagEntry city = read_dataset(p);
    EXPECT_EQ("City", city.tag_name);
    EXPECT_EQ("Oslo", city.value_text);
    EXPECT_EQ(11, p);
    const TTagEntry other = read_dataset(p);
    EXPECT_EQ(0, other.tag_number);
    EXPECT_EQ("", other.value_text);
    EXPECT_EQ(18, p);
    const TTagEntry past_end = read_dataset(p);
    EXPECT_EQ(0, past_end.tag_number);
    EXPECT_EQ(23, p);
}

TEST(iptc_parse, survives_damaged_segments) {
    // Mixes the different paths: an envelope dataset, merged keywords, a 300-byte value whose
    // length needs both bytes, record 8, and a final length far beyond the data.
    const std::string full = app13_content(dataset(1, 90, "e") + dataset(2, 25, "sky") + dataset(2, 25, "New York") +
                                           dataset(2, 120, std::string(300, 'c')) + dataset(8, 10, "ab") +
                                           dataset_declaring(2, 5, 0xFFFF, "cut"));
    // Every prefix, and every single byte set to a marker, a record number
    // or 0xFF: each yields some list without reading outside the bytes.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        TIPTCdata iptc(nullptr);
        iptc.parse_segment(full.substr(0, n));
        EXPECT_LE(0, iptc.entry_count());
        // The maximum with 1 covers prefixes too short for any entry, where the capacity may still
        // be 0 and 0 < 0 would fail.
        EXPECT_LT(iptc.entry_count(), std::max(1, iptc.entry_capacity));  // one slot stays free
    }
    // No result is compared here, as a changed byte can validly alter the list; the parser only
    // has to return.
    for (std::size_t i = 0; i < full.size(); ++i) {
        for (char b : {char(0x1C), char(2), char(8), char(0xFF)}) {
            std::string damaged = full;
            damaged[i] = b;
            TIPTCdata iptc(nullptr);
            iptc.parse_segment(damaged);
        }
    }
    // These end before a length field is complete, so nothing is stored. A complete header whose
    // value is missing does give an entry, with empty text.
    for (const std::string& tiny : {std::string(), std::string("\x1C"), std::string("\x1C\x02"),
                                    std::string("Photoshop 3.0"), std::string("Photoshop 3.0\x1C\x02\x05", 16)}) {
        TIPTCdata iptc(nullptr);
        iptc.parse_segment(tiny);
        EXPECT_FALSE(iptc.has_entries());
    }
}

}  // namespace
}  // namespace pixelvane
