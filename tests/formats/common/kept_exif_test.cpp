#include "formats/common/kept_exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "formats/common/exif_orientation.h"
#include "tiff_builder.h"

namespace pixelvane {
namespace {

// A camera's Exif: identifying and technical tags in IFD0, the Exif
// directory (a maker note and serial numbers among them) and a GPS
// directory, with values inline and at offsets.
std::string camera_exif(bool big_endian, int orientation = 6) {
    test::tiff_builder t(big_endian);
    const int ifd0 = t.add_directory();
    const int exif = t.add_directory();
    const int gps = t.add_directory();
    t.add_ascii(ifd0, 0x010F, "Canon");
    t.add_ascii(ifd0, 0x0110, "Canon EOS 70D");
    t.add_shorts(ifd0, 0x0112, {std::uint16_t(orientation)});
    t.add_ascii(ifd0, 0x0131, "Firmware 1.1");          // Software
    t.add_ascii(ifd0, 0x013B, "Ann Photographer");      // Artist
    t.add_ascii(ifd0, 0x8298, "(c) Ann Photographer");  // Copyright
    t.add_pointer(ifd0, 0x8769, exif);
    t.add_pointer(ifd0, 0x8825, gps);
    t.add_rational(exif, 0x829A, {{1, 250}});                 // ExposureTime
    t.add_rational(exif, 0x829D, {{28, 10}});                 // FNumber
    t.add_shorts(exif, 0x8827, {400});                        // ISO
    t.add_ascii(exif, 0x9003, "2024:05:01 10:00:00");         // DateTimeOriginal
    t.add_ascii(exif, 0x9011, "+02:00");                      // OffsetTimeOriginal
    t.add_ascii(exif, 0x9291, "42");                          // SubSecTimeOriginal
    t.add_bytes(exif, 0x927C, 7, std::string(40, 'M'));       // MakerNote
    t.add_ascii(exif, 0xA420, "0123456789abcdef");            // ImageUniqueID
    t.add_ascii(exif, 0xA430, "Owner Name");                  // CameraOwnerName
    t.add_ascii(exif, 0xA431, "SN 123456");                   // BodySerialNumber
    t.add_ascii(exif, 0xA434, "EF-S 18-55mm");                // LensModel
    t.add_ascii(exif, 0xA435, "LSN 9");                       // LensSerialNumber
    t.add_bytes(gps, 0x0000, 1, std::string("\2\3\0\0", 4));  // GPSVersionID
    t.add_ascii(gps, 0x0001, "N");
    t.add_rational(gps, 0x0002, {{48, 1}, {51, 1}, {2400, 100}});
    return t.bytes();
}

std::set<std::uint16_t> tags_of(const std::vector<ExifEntry>& entries) {
    std::set<std::uint16_t> tags;
    for (const ExifEntry& e : entries) tags.insert(e.tag);
    return tags;
}

// Reads back a written structure whole: every entry of every directory.
ExifEntries read_back(const std::string& tiff) {
    return select_kept_entries(tiff, unsigned(KeepGroup::date) | unsigned(KeepGroup::camera) |
                                         unsigned(KeepGroup::copyright) | unsigned(KeepGroup::location));
}

TEST(KeptExif, each_group_keeps_its_tags_and_nothing_identifying) {
    using S = std::set<std::uint16_t>;
    struct Case {
        const char* groups;
        S ifd0, exif, gps;
    };
    const Case cases[] = {
        {"date", {0x0112}, {0x9003, 0x9011, 0x9291}, {}},
        {"camera", {0x010F, 0x0110, 0x0112}, {0x829A, 0x829D, 0x8827, 0xA434}, {}},
        {"copyright", {0x0112, 0x013B, 0x8298}, {}, {}},
        {"location", {0x0112}, {}, {0x0000, 0x0001, 0x0002}},
        {"date,camera,copyright,location",
         {0x010F, 0x0110, 0x0112, 0x013B, 0x8298},
         {0x829A, 0x829D, 0x8827, 0x9003, 0x9011, 0x9291, 0xA434},
         {0x0000, 0x0001, 0x0002}},
    };
    for (const bool big : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.groups) + (big ? " MM" : " II"));
            const std::optional<KeepGroups> groups = parse_keep_groups(c.groups);
            ASSERT_TRUE(groups);
            const ExifEntries kept = select_kept_entries(camera_exif(big), *groups);
            EXPECT_EQ(c.ifd0, tags_of(kept.ifd0));
            EXPECT_EQ(c.exif, tags_of(kept.exif));
            EXPECT_EQ(c.gps, tags_of(kept.gps));
            // Written and read back, the same entries with the same values
            // in the source's byte order; the pointers are the writer's own.
            const std::string written = write_exif_structure(kept);
            EXPECT_EQ(big ? 'M' : 'I', written[0]);
            const ExifEntries again = read_back(written);
            for (const auto& [before, after] : {std::pair{&kept.ifd0, &again.ifd0}, std::pair{&kept.exif, &again.exif},
                                                std::pair{&kept.gps, &again.gps}}) {
                ASSERT_EQ(before->size(), after->size());
                for (const ExifEntry& e : *before) {
                    const auto it =
                        std::find_if(after->begin(), after->end(), [&](const ExifEntry& a) { return a.tag == e.tag; });
                    ASSERT_NE(after->end(), it);
                    EXPECT_EQ(e.type, it->type);
                    EXPECT_EQ(e.count, it->count);
                    EXPECT_EQ(e.value, it->value);
                }
            }
            for (const std::string_view secret : {"SN 123456", "LSN 9", "Owner Name", "0123456789abcdef", "MMMM"})
                EXPECT_EQ(std::string::npos, written.find(secret)) << secret;
            // A second selection of the written structure gives it again.
            EXPECT_EQ(written, write_exif_structure(select_kept_entries(written, *groups)));
        }
    }
}

TEST(KeptExif, directories_are_sorted_and_written_only_with_entries) {
    const ExifEntries kept = select_kept_entries(camera_exif(false), unsigned(KeepGroup::copyright));
    const std::string written = write_exif_structure(kept);
    // IFD0 only: header, 3 entries (Orientation, Artist, Copyright), no
    // pointers to an Exif or GPS directory.
    EXPECT_EQ(3, written[8]);
    const std::uint16_t first = std::uint16_t(std::uint8_t(written[10]) | std::uint8_t(written[11]) << 8);
    const std::uint16_t last = std::uint16_t(std::uint8_t(written[34]) | std::uint8_t(written[35]) << 8);
    EXPECT_EQ(0x0112, first);
    EXPECT_EQ(0x8298, last);
    EXPECT_EQ(std::string::npos, written.find(std::string("\x69\x87", 2)));
}

TEST(KeptExif, orientation_is_kept_only_when_it_turns_the_picture) {
    EXPECT_TRUE(select_kept_entries(camera_exif(true, 1), unsigned(KeepGroup::date)).ifd0.empty());
    // Orientation alone is the all-metadata mode's block, byte for byte.
    EXPECT_EQ(orientation_tiff(6),
              write_exif_structure({.big_endian = true, .ifd0 = select_kept_entries(camera_exif(true, 6), 0).ifd0}));
    EXPECT_EQ(26u, orientation_tiff(3).size());
    EXPECT_EQ(3, tiff_orientation(orientation_tiff(3)));
    EXPECT_TRUE(is_orientation_only(orientation_tiff(3)));
    EXPECT_EQ("", write_exif_structure({}));
}

TEST(KeptExif, copyright_falls_back_to_iptc_or_xmp_texts_only_where_exif_has_none) {
    test::tiff_builder t(true);
    const int ifd0 = t.add_directory();
    t.add_ascii(ifd0, 0x8298, "Exif notice");
    const FallbackTexts fallback{.copyright = "IPTC notice", .artist = "XMP creator"};
    const ExifEntries kept = select_kept_entries(t.bytes(), unsigned(KeepGroup::copyright), fallback);
    ASSERT_EQ(2u, kept.ifd0.size());
    EXPECT_EQ(std::string("Exif notice\0", 12), kept.ifd0[0].value);
    EXPECT_EQ(std::string("XMP creator\0", 12), kept.ifd0[1].value);
    // Without the copyright group the fallback is not used; without a source
    // structure it is all there is.
    EXPECT_TRUE(select_kept_entries(t.bytes(), unsigned(KeepGroup::date), fallback).empty());
    EXPECT_EQ(2u, select_kept_entries("", unsigned(KeepGroup::copyright), fallback).ifd0.size());
}

TEST(KeptExif, damaged_structures_give_what_can_be_read) {
    const std::string whole = camera_exif(false);
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
        const ExifEntries kept = select_kept_entries(whole.substr(0, cut), 0xF);
        const std::string written = write_exif_structure(kept);
        if (!written.empty()) {
            EXPECT_EQ(written, write_exif_structure(select_kept_entries(written, 0xF)));
        }
    }
}

TEST(KeptExif, group_names_parse_as_a_comma_list) {
    EXPECT_EQ(unsigned(KeepGroup::date) | unsigned(KeepGroup::location), parse_keep_groups("location,date"));
    EXPECT_EQ("date,location", keep_group_names(*parse_keep_groups("location,date")));
    for (const char* bad : {"", "dates", "date,", ",date", "date,,camera", "Date"})
        EXPECT_FALSE(parse_keep_groups(bad)) << bad;
}

}  // namespace
}  // namespace pixelvane
