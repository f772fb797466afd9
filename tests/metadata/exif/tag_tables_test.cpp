/*
 * Pins down the rows of exif_tag_table and gps_tag_table and the lookups that run over them. The
 * first tests read the tables directly for size, order, repeated names and extra fields; the later
 * ones look rows up by number, by name and in a table passed in. Captions are state shared between
 * tests: fill_captions writes them into the tables for the whole process, so a test that depends
 * on them calls it first, and no test may assume they are still blank.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "metadata/exif/tag_tables.h"
#include "metadata/exif/value_format.h"
#include "table_checks.h"

namespace pixelvane {
namespace {

// Numbers rise strictly over rows 0 to 249, so no tag number occurs twice there. Row 250 is the
// closing row with number 0, which would break the order, so the loop stops before it.
TEST(tag_tables, exif_table_has_250_ascending_rows_and_the_closing_row) {
    ASSERT_EQ(251u, exif_tag_table.size());
    EXPECT_EQ(0x0001, exif_tag_table[0].tag_number);
    EXPECT_EQ(0xA420, exif_tag_table[249].tag_number);
    for (std::size_t i = 1; i < 250; ++i)
        EXPECT_LT(exif_tag_table[i - 1].tag_number, exif_tag_table[i].tag_number) << i;
    // Addresses are compared because unknown_tag_row has to be the closing row itself, not an
    // equal copy: filling captions over the table then reaches it too.
    EXPECT_EQ(&exif_tag_table[250], &unknown_tag_row);
    EXPECT_EQ(0, unknown_tag_row.tag_number);
    EXPECT_EQ("Unknown", unknown_tag_row.tag_name);
    // These fields describe a tag found in a file. Rows serve as templates that are copied and
    // then completed, so a value left in the table would show up in later entries.
    for (const TTagEntry& row : exif_tag_table) {
        SCOPED_TRACE(row.tag_name);
        EXPECT_EQ(0, row.origin);
        EXPECT_EQ(0, row.value_type);
        EXPECT_EQ(0, row.record_number);
        EXPECT_EQ("", row.value_text);
        EXPECT_EQ("", row.raw_bytes);
        EXPECT_EQ(0, row.value_position);
        EXPECT_EQ(0, row.byte_count);
    }
}

TEST(tag_tables, thirteen_names_occur_twice) {
    std::multiset<std::string> names;
    for (const TTagEntry& row : exif_tag_table) names.insert(row.tag_name);
    std::set<std::string> twice;
    // A multiset yields a repeated name once for each copy, and the set folds these together. A
    // name with three copies would fail in the else branch instead of passing unnoticed.
    for (const std::string& name : names)
        if (names.count(name) == 2)
            twice.insert(name);
        else
            EXPECT_EQ(1u, names.count(name)) << name;
    // A lookup by name returns just one of two rows that share it, so a new duplicate would hide a
    // row from find_tag_index_by_name.
    const std::set<std::string> expected = {"CFAPattern",
                                            "FlashEnergy",
                                            "SpatialFrequencyResponse",
                                            "FocalPlaneXResolution",
                                            "FocalPlaneYResolution",
                                            "FocalPlaneResolutionUnit",
                                            "ImageNumber",
                                            "SecurityClassification",
                                            "ImageHistory",
                                            "SubjectLocation",
                                            "ExposureIndex",
                                            "TIFF/EPStandardID",
                                            "SensingMethod"};
    EXPECT_EQ(expected, twice);
}

TEST(tag_tables, rows_with_more_than_a_name) {
    // 43 rows carry a caption, code list, pattern or formatter of their own.
    int rich = 0;
    // The two captions are compared by exact text, not by being non-empty, since once
    // fill_captions has run in another test the other rows have captions as well. The count thus
    // holds in whatever order the tests run.
    for (const TTagEntry& row : exif_tag_table)
        if (!row.code_list.empty() || !row.format_pattern.empty() || row.formatter || row.caption == "IPTC/NAA" ||
            row.caption == "TIFF/EPStandardID" || row.tag_number == 0xA405)
            ++rich;
    EXPECT_EQ(43, rich);

    struct Case {
        std::uint16_t tag;
        const char* codes;
        const char* pattern;
        TagFormatter formatter;
    };
    for (const Case& c : {
             Case{0x0103, "6:Jpeg,3:Uncompressed,1:TIFF", "", nullptr},
             Case{0x0112, "1:Normal,3:Rotated 180\xB0,6:CounterClockwise 90\xB0,8:Clockwise 90\xB0", "", nullptr},
             Case{0x011A, "", "%5.2f", nullptr},
             Case{0x829A, "", "%s sec", nullptr},
             Case{0x829D, "", "F%0.1f", nullptr},
             Case{0x9101, "", "", components_text},
             Case{0x9201, "", "", shutter_speed_text},
             Case{0x9209, "", "", flash_text},
             Case{0x920A, "", "%5.2f mm", nullptr},
             Case{0x9286, "", "", user_comment_text},
             Case{0x9C9F, "", "", wide_bytes_text},
             Case{0xA405, "", "%5.2f mm", nullptr},
             Case{0xA420, "0:Close view,1:Distant view", "", nullptr},
         }) {
        SCOPED_TRACE(c.tag);
        const TTagEntry row = find_tag_row(c.tag, image_directory);
        EXPECT_EQ(c.tag, row.tag_number);
        EXPECT_EQ(c.codes, row.code_list);
        EXPECT_EQ(c.pattern, row.format_pattern);
        EXPECT_EQ(c.formatter, row.formatter);
    }
}

TEST(tag_tables, every_code_list_parses) {
    for (const TTagEntry& row : exif_tag_table) test::expect_code_list_parses(row.code_list);
    for (const TTagEntry& row : gps_tag_table) test::expect_code_list_parses(row.code_list);
}

TEST(tag_tables, gps_table) {
    ASSERT_EQ(31u, gps_tag_table.size());
    // Tag number and index agree from 0 to 30, which is why the checks below can index the table
    // by tag.
    for (std::size_t i = 0; i < 31; ++i) EXPECT_EQ(i, gps_tag_table[i].tag_number);
    EXPECT_EQ(gps_angle_text, gps_tag_table[2].formatter);
    EXPECT_EQ(gps_angle_text, gps_tag_table[4].formatter);
    EXPECT_EQ("0:Sealevel", gps_tag_table[5].code_list);
    EXPECT_EQ(gps_time_text, gps_tag_table[7].formatter);
    EXPECT_EQ(gps_angle_text, gps_tag_table[0x14].formatter);
    EXPECT_EQ(gps_angle_text, gps_tag_table[0x16].formatter);
    EXPECT_EQ("GPSDestBearingkRef", gps_tag_table[0x17].tag_name);
}

// A space goes before a capital that follows a character other than a capital, from the third
// character on. In ISOSpeedRatings the S of Speed follows O and gets none, while R follows d and
// does. The pair aB and abC fixes the limit: B is the second character, C the third.
TEST(tag_tables, spaced_caption) {
    struct Case {
        const char* name;
        const char* caption;
    };
    for (const Case& c :
         {Case{"", ""}, Case{"ExposureTime", "Exposure Time"}, Case{"ISOSpeedRatings", "ISOSpeed Ratings"},
          Case{"YCbCrPositioning", "YCb Cr Positioning"}, Case{"GPSVersionID", "GPSVersion ID"},
          Case{"GPSDestBearingkRef", "GPSDest Bearingk Ref"}, Case{"TIFF/EPStandardID", "TIFF/ EPStandard ID"},
          Case{"JPEGTables", "JPEGTables"}, Case{"Unknown", "Unknown"}, Case{"aB", "aB"}, Case{"abC", "ab C"}}) {
        EXPECT_EQ(c.caption, spaced_caption(c.name)) << c.name;
    }
}

TEST(tag_tables, fill_captions_once_keeping_own_captions) {
    std::thread other(fill_captions);  // two callers at once wait for one fill
    fill_captions();
    // Joining comes before the checks because destroying a thread that is still joinable ends the
    // program.
    other.join();
    // Tags 0x9216 and 0xA216 share a name, but just the second row brings its own caption. The
    // first gets the spaced form of the name; the second stays as written.
    EXPECT_EQ("TIFF/ EPStandard ID", find_tag_row(0x9216, image_directory).caption);
    EXPECT_EQ("TIFF/EPStandardID", find_tag_row(0xA216, image_directory).caption);
    EXPECT_EQ("Focal Length in 35mm Film", find_tag_row(0xA405, image_directory).caption);
    EXPECT_EQ("IPTC/NAA", find_tag_row(0x83BB, image_directory).caption);
    EXPECT_EQ("Exposure Time", find_tag_row(0x829A, image_directory).caption);
    EXPECT_EQ("Unknown", unknown_tag_row.caption);
    EXPECT_EQ("GPSDest Bearingk Ref", find_tag_row(0x0017, gps_directory).caption);
    for (const TTagEntry& row : exif_tag_table) EXPECT_FALSE(row.caption.empty()) << row.tag_name;
    for (const TTagEntry& row : gps_tag_table) EXPECT_FALSE(row.caption.empty()) << row.tag_name;
    fill_captions();
    EXPECT_EQ("TIFF/ EPStandard ID", find_tag_row(0x9216, image_directory).caption);
}

// Kind 1 searches the Exif table and kind 2 the GPS table; kind 3 gives the closing row. Tag
// 0x0001 is in both tables, so the kind decides. Number 0 alone does not mean a miss: for kind 2
// it is GPSVersionID, so the name has to be checked too.
TEST(tag_tables, find_tag_row_by_kind) {
    fill_captions();
    struct Case {
        std::uint16_t tag;
        int kind;
        std::uint16_t number;
        const char* name;
    };
    for (const Case& c : {
             Case{0x829A, 1, 0x829A, "ExposureTime"},
             Case{0x829A, 2, 0, "Unknown"},
             Case{0x0001, 1, 0x0001, "InteroperabilityIndex"},
             Case{0x0001, 2, 0x0001, "GPSLatitudeRef"},
             Case{0x001E, 2, 0x001E, "GPSDifferential"},
             Case{0x0000, 2, 0x0000, "GPSVersionID"},
             Case{0xA405, 3, 0, "Unknown"},
             Case{0x0000, 1, 0, "Unknown"},
             Case{0x1234, 1, 0, "Unknown"},
         }) {
        SCOPED_TRACE(std::to_string(c.tag) + " kind " + std::to_string(c.kind));
        const TTagEntry row = find_tag_row(c.tag, c.kind);
        EXPECT_EQ(c.number, row.tag_number);
        EXPECT_EQ(c.name, row.tag_name);
    }
    EXPECT_EQ("%s sec", find_tag_row(0x829A, 1).format_pattern);
    const TTagEntry unknown = find_tag_row(0xBEEF, 1);
    EXPECT_EQ("Unknown", unknown.caption);
    EXPECT_EQ("", unknown.code_list);
    EXPECT_EQ("", unknown.format_pattern);
    EXPECT_EQ(nullptr, unknown.formatter);
}

// Case is ignored, and of two rows with the same name the one with the lower number wins:
// FocalPlaneXResolution gives 0x920E.
TEST(tag_tables, find_tag_index_by_name) {
    struct Case {
        const char* name;
        int number;
    };
    for (const Case& c : {Case{"FocalLengthIn35mmFilm", 0xA405}, Case{"focallengthin35mmfilm", 0xA405},
                          Case{"FocalPlaneXResolution", 0x920E}, Case{"CFAPattern", 0x828E},
                          Case{"InteroperabilityIndex", 0x0001}, Case{"ImageUniqueID", 0xA420}}) {
        const int index = find_tag_index_by_name(c.name);
        // ASSERT rather than EXPECT, because -1 cast to size_t would index far outside the table
        // on the next line.
        ASSERT_GE(index, 0) << c.name;
        EXPECT_EQ(c.number, exif_tag_table[std::size_t(index)].tag_number) << c.name;
    }
    // The closing row is named Unknown, yet the search does not offer it, so -1 remains the sign
    // of a miss. A spaced caption does not count as a name either.
    EXPECT_EQ(-1, find_tag_index_by_name("Unknown"));
    EXPECT_EQ(-1, find_tag_index_by_name("Exposure Time"));
    EXPECT_EQ(-1, find_tag_index_by_name(""));
}

TEST(tag_tables, find_row_index_and_code_list_over_a_passed_table) {
    // clang-format off
    const TTagEntry rows[] = {
        {.tag_number = 0x0001, .tag_name = "First",  .code_list = "1:a"},
        {.tag_number = 0x0002, .tag_name = "Second", .code_list = "2:b"},
        {.tag_number = 0x0001, .tag_name = "Again",  .code_list = "3:c"},
    };
    // clang-format on
    EXPECT_EQ(0, find_row_index(0x0001, rows));
    EXPECT_EQ(1, find_row_index(0x0002, rows));
    EXPECT_EQ(-1, find_row_index(0x0003, rows));
    EXPECT_EQ(-1, find_row_index(0x0001, {}));
    // On a repeated number the two functions differ: find_row_index stops at the first row, while
    // code_list_of gives the list of the last one, 3:c instead of 1:a.
    EXPECT_EQ("3:c", code_list_of(0x0001, rows));
    EXPECT_EQ("2:b", code_list_of(0x0002, rows));
    EXPECT_EQ("", code_list_of(0x0003, rows));
}

// Differs from unknown_tag_row, which also has number 0 but is named Unknown.
TEST(tag_tables, empty_tag_entry) {
    EXPECT_EQ(0, empty_tag_entry.tag_number);
    EXPECT_EQ("", empty_tag_entry.tag_name);
    EXPECT_EQ("", empty_tag_entry.caption);
    EXPECT_EQ(nullptr, empty_tag_entry.formatter);
}

}  // namespace
}  // namespace pixelvane
