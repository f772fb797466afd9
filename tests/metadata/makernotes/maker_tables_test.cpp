/*
 * Checks the makers' tag tables as data, without reading a picture. One list names the tables, and
 * the general tests run over it: numbers are distinct, run-time fields are blank and code lists
 * parse. The others look up chosen rows by number and compare their formatter, caption or code
 * list. One test depends on the order of rows within a table, so moving rows can matter as much as
 * changing them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "metadata/makernotes/maker_formatters.h"
#include "metadata/makernotes/maker_tables.h"
#include "table_checks.h"

namespace pixelvane {
namespace {

// The name is used for failure messages, since the rows alone don't tell which table they came
// from.
struct NamedTable {
    const char* name;
    MakerRows rows;
};

// The loops below see a table only through this list, so a new maker's table has to be added here
// to be checked.
const NamedTable all_tables[] = {
    {"nikon1", nikon1_tag_table},   {"nikon", nikon_tag_table},   {"olympus", olympus_tag_table},
    {"casio1", casio1_tag_table},   {"casio2", casio2_tag_table}, {"fuji", fuji_tag_table},
    {"canon", canon_tag_table},     {"seiko", seiko_tag_table},   {"sanyo", sanyo_tag_table},
    {"minolta", minolta_tag_table},
};

// Returns the first row with the number, or null when there is none. The pointer leads into the
// table itself and not to a copy, which is what lets the position of a row be worked out from it
// further down.
const TTagEntry* row_of(MakerRows rows, std::uint16_t tag) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const TTagEntry& r) { return r.tag_number == tag; });
    return it == rows.end() ? nullptr : &*it;
}

// Apart from what describes a tag, a row must be blank. Type, count, position and value belong to
// an entry found in a file, so anything already set here would look like data that was read.
TEST(maker_tables, rows_are_plain_named_rows_with_distinct_numbers) {
    for (const NamedTable& t : all_tables) {
        SCOPED_TRACE(t.name);
        std::set<std::uint16_t> numbers;
        for (const TTagEntry& row : t.rows) {
            SCOPED_TRACE(row.tag_name);
            // insert reports false for a number that is already in the set. A second row with the
            // same number would never be reached by a search that stops at the first match.
            EXPECT_TRUE(numbers.insert(row.tag_number).second);
            EXPECT_FALSE(row.tag_name.empty());
            EXPECT_FALSE(row.caption.empty());
            // Stored maker-note tags carry origin 1, so the rows themselves must not claim an
            // origin.
            EXPECT_EQ(0, row.origin);
            EXPECT_EQ(0, row.value_type);
            EXPECT_EQ(0, row.record_number);
            EXPECT_EQ(0, row.byte_count);
            EXPECT_EQ(0, row.value_position);
            EXPECT_EQ("", row.format_pattern);
            EXPECT_EQ("", row.value_text);
            EXPECT_EQ("", row.raw_bytes);
        }
    }
}

// Runs over rows without a code list as well, so an empty list has to pass the check.
TEST(maker_tables, every_code_list_parses) {
    for (const NamedTable& t : all_tables) {
        SCOPED_TRACE(t.name);
        for (const TTagEntry& row : t.rows) test::expect_code_list_parses(row.code_list);
    }
}

// Works in both directions: the count shows that no row outside the list has a formatter, and the
// loop shows that the listed ones have the right one.
TEST(maker_tables, rows_that_name_a_formatter) {
    struct Case {
        MakerRows rows;
        std::uint16_t tag;
        TagFormatter formatter;
    };
    const Case cases[] = {
        {nikon_tag_table, 0x0084, nikon_lens_text},
        {nikon_tag_table, 0x008D, nikon_color_mode_text},
        {canon_tag_table, 0x0001, decode_canon_camera_settings},
        {canon_tag_table, 0x0004, decode_canon_shot_info},
        {canon_tag_table, 0x000F, decode_canon_custom_functions},
    };
    int with_formatter = 0;
    for (const NamedTable& t : all_tables)
        with_formatter +=
            int(std::count_if(t.rows.begin(), t.rows.end(), [](const TTagEntry& r) { return r.formatter != nullptr; }));
    // Five cases must equal five rows with a formatter over the listed tables. Giving another row
    // a formatter therefore fails here until a case is added for it.
    EXPECT_EQ(int(std::size(cases)), with_formatter);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const TTagEntry* row = row_of(c.rows, c.tag);
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(c.formatter, row->formatter);
    }
}

TEST(maker_tables, captions_and_code_lists_of_chosen_rows) {
    struct Case {
        const char* table;
        MakerRows rows;
        std::uint16_t tag;
        const char* name;
        const char* caption;
        // Pairs of number and text, parted by commas. With "1:SQ,2:HQ,3:SHQ,4:Raw" a stored 3 is
        // shown as SHQ.
        const char* codes;
    };
    // clang-format off
    const Case cases[] = {
        {"nikon1",  nikon1_tag_table,  0x0009, "Skip",             "Skip",                        ""},
        {"nikon",   nikon_tag_table,   0x000A, "Skip",             "Skip",                        ""},
        {"nikon",   nikon_tag_table,   0x0084, "LensInformation",  "Lens information",            ""},
        {"olympus", olympus_tag_table, 0x0201, "JpegQual",         "JpegQual",                    "1:SQ,2:HQ,3:SHQ,4:Raw"},
        {"olympus", olympus_tag_table, 0x102D, "Coring",           "Coring Filter",               ""},
        {"casio1",  casio1_tag_table,  0x000A, "DigitalZoom",      "DigitalZoom",                 "65536:Off,65537:2X Digital Zoom"},
        {"casio2",  casio2_tag_table,  0x0E00, "PIM",              "\tPrint Image Matching Info", ""},
        {"casio2",  casio2_tag_table,  0x2012, "WhiteBalance",     "White Balance",               "0:Manual,1:Auto,4:Flash,12:Flash"},
        {"fuji",    fuji_tag_table,    0x1100, "ContTake/Bracket", "ContTake/Bracket",            "0:Off,1:On"},
        {"seiko",   seiko_tag_table,   0x0F00, "skip",             "skip",                        ""},
        {"seiko",   seiko_tag_table,   0x0300, "??",               "??",                          ""},
        {"sanyo",   sanyo_tag_table,   0x0F00, "DataDump",         "DataDump",                    ""},
        {"minolta", minolta_tag_table, 0x0E00, "PIMdata",          "PIMdata",                     ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.name);
        const TTagEntry* row = row_of(c.rows, c.tag);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(c.name, row->tag_name);
        EXPECT_EQ(c.caption, row->caption);
        EXPECT_EQ(c.codes, row->code_list);
    }
}

// The rows aren't in order of their numbers here, and the test pins that down so that sorting the
// table doesn't go unnoticed.
TEST(maker_tables, casio2_lists_0x2013_before_0x2012) {
    // Subtracting the start of the table turns the row's address into its index.
    const auto at = [](std::uint16_t tag) { return row_of(casio2_tag_table, tag) - casio2_tag_table; };
    EXPECT_EQ(at(0x2012) - 1, at(0x2013));
}

}  // namespace
}  // namespace pixelvane
