/*
 * Builds Exif structures in both byte orders, selects the entries that the chosen groups keep,
 * writes them as a new structure and checks what is left. Two readers look at the result:
 * read_back goes through the selector again and gives values to compare, while written_entries
 * parses the bytes by itself, so that an entry the selector would pass over still shows. Searches
 * of the raw bytes for known texts cover data that no entry refers to. The later tests feed in
 * misdirected pointers, wrong types and counts, cut structures and large shared values.
 */
#include "formats/common/kept_exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "formats/common/exif_orientation.h"
#include "formats/common/limits.h"
#include "metadata/kept_metadata.h"
#include "tiff_builder.h"

namespace pixelvane {
namespace {

// A camera's Exif: identifying and technical tags in IFD0, the Exif
// directory (a maker note and serial numbers among them) and a GPS
// directory, with values inline and at offsets.
std::string camera_exif(bool big_endian, int orientation = 6) {
    // Directories are made before the entries, because a pointer entry needs the number of the
    // directory it leads to.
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
    // The run of M gives the tests a text, "MMMM", to search for in the output. The byte order
    // mark of a big-endian structure has only two, so it does not match.
    t.add_bytes(exif, 0x927C, 7, std::string(40, 'M'));       // MakerNote
    t.add_ascii(exif, 0xA420, "0123456789abcdef");            // ImageUniqueID
    t.add_ascii(exif, 0xA430, "Owner Name");                  // CameraOwnerName
    t.add_ascii(exif, 0xA431, "SN 123456");                   // BodySerialNumber
    t.add_ascii(exif, 0xA434, "EF-S 18-55mm");                // LensModel
    t.add_ascii(exif, 0xA435, "LSN 9");                       // LensSerialNumber
    // The length is given because the value holds zero bytes, at which a plain literal would end.
    t.add_bytes(gps, 0x0000, 1, std::string("\2\3\0\0", 4));  // GPSVersionID
    t.add_ascii(gps, 0x0001, "N");
    t.add_rational(gps, 0x0002, {{48, 1}, {51, 1}, {2400, 100}});
    return t.bytes();
}

// A set ignores order and repeats, so a test that cares about repeated entries has to compare the
// sizes of the lists as well.
std::set<std::uint16_t> tags_of(const std::vector<ExifEntry>& entries) {
    std::set<std::uint16_t> tags;
    for (const ExifEntry& e : entries) tags.insert(e.tag);
    return tags;
}

// Reads back a written structure whole: every entry of every directory.
ExifEntries read_back(const std::string& tiff) {
    // This goes through the selector with the four groups on, so it shows what a second selection
    // accepts. For a reading that does not depend on the selector there is written_entries below.
    return select_kept_entries(tiff, unsigned(KeepGroup::date) | unsigned(KeepGroup::camera) |
                                         unsigned(KeepGroup::copyright) | unsigned(KeepGroup::location));
}

TEST(KeptExif, each_group_keeps_its_tags_and_nothing_identifying) {
    using S = std::set<std::uint16_t>;
    struct Case {
        const char* groups;
        S ifd0, exif, gps;
    };
    // 0x0112, the Orientation, stands in every row because it is kept whatever the groups are, as
    // long as it turns the picture; camera_exif sets it to 6 by default. The last row is the union
    // of the four before it.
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
            // Pairs of pointers let one loop compare the three directories without copying their
            // lists.
            for (const auto& [before, after] : {std::pair{&kept.ifd0, &again.ifd0}, std::pair{&kept.exif, &again.exif},
                                                std::pair{&kept.gps, &again.gps}}) {
                // Equal sizes, together with finding each tag again below, show that no entry was
                // lost and none added on the way.
                ASSERT_EQ(before->size(), after->size());
                for (const ExifEntry& e : *before) {
                    const auto it =
                        std::find_if(after->begin(), after->end(), [&](const ExifEntry& a) { return a.tag == e.tag; });
                    // An ASSERT rather than an EXPECT, since the lines below dereference the
                    // iterator and must not run when it is the end.
                    ASSERT_NE(after->end(), it);
                    EXPECT_EQ(e.type, it->type);
                    EXPECT_EQ(e.count, it->count);
                    // Values are compared as raw bytes. This works only because the writer keeps
                    // the source's byte order; a change of order would swap the bytes of numbers.
                    EXPECT_EQ(e.value, it->value);
                }
            }
            // These are the values of the two serial numbers, the owner's name, the image's unique
            // ID and the maker note. They are looked for in the whole output, as a value could be
            // written without an entry for it.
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
    // The header takes 8 bytes and the entry count 2, so the 12-byte entries start at 10, 22 and
    // 34. Each begins with its tag, low byte first in this little-endian structure. Tags have to
    // ascend, so the first is 0x0112 and the last 0x8298.
    const std::uint16_t first = std::uint16_t(std::uint8_t(written[10]) | std::uint8_t(written[11]) << 8);
    const std::uint16_t last = std::uint16_t(std::uint8_t(written[34]) | std::uint8_t(written[35]) << 8);
    EXPECT_EQ(0x0112, first);
    EXPECT_EQ(0x8298, last);
    // These are the bytes of the Exif pointer's tag, 0x8769, in little-endian order. The kept
    // texts are plain ASCII and cannot contain 0x87 by chance.
    EXPECT_EQ(std::string::npos, written.find(std::string("\x69\x87", 2)));
}

TEST(KeptExif, orientation_is_kept_only_when_it_turns_the_picture) {
    // Orientation 1 leaves the picture as it is, so it is dropped and IFD0 stays empty although
    // the date group has entries elsewhere.
    EXPECT_TRUE(select_kept_entries(camera_exif(true, 1), unsigned(KeepGroup::date)).ifd0.empty());
    // Orientation alone is the all-metadata mode's block, byte for byte.
    EXPECT_EQ(orientation_tiff(6),
              write_exif_structure({.big_endian = true, .ifd0 = select_kept_entries(camera_exif(true, 6), 0).ifd0}));
    // 8 bytes of header, 2 of entry count, 12 for the one entry with its value inline, and 4 for
    // the offset of a next directory make 26.
    EXPECT_EQ(26u, orientation_tiff(3).size());
    EXPECT_EQ(3, tiff_orientation(orientation_tiff(3)));
    EXPECT_TRUE(is_orientation_only(orientation_tiff(3)));
    // With no entries the result is an empty string, not a bare header, so callers can test it
    // with empty().
    EXPECT_EQ("", write_exif_structure({}));
}

TEST(KeptExif, copyright_falls_back_to_iptc_or_xmp_texts_only_where_exif_has_none) {
    test::tiff_builder t(true);
    const int ifd0 = t.add_directory();
    t.add_ascii(ifd0, 0x8298, "Exif notice");
    const FallbackTexts fallback{.copyright = "IPTC notice", .artist = "XMP creator"};
    const ExifEntries kept = select_kept_entries(t.bytes(), unsigned(KeepGroup::copyright), fallback);
    ASSERT_EQ(2u, kept.ifd0.size());
    // The 12 bytes are 11 characters and the zero byte that ends an ASCII value.
    EXPECT_EQ(std::string("Exif notice\0", 12), kept.ifd0[0].value);
    EXPECT_EQ(std::string("XMP creator\0", 12), kept.ifd0[1].value);
    // Without the copyright group the fallback is not used; without a source
    // structure it is all there is.
    EXPECT_TRUE(select_kept_entries(t.bytes(), unsigned(KeepGroup::date), fallback).empty());
    EXPECT_EQ(2u, select_kept_entries("", unsigned(KeepGroup::copyright), fallback).ifd0.size());
}

TEST(KeptExif, damaged_structures_give_what_can_be_read) {
    const std::string whole = camera_exif(false);
    // Cuts go from an empty string almost to the full size. As 7 and 12 share no factor, they fall
    // at changing positions within the 12-byte entries, and also in the header and the values.
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
        const ExifEntries kept = select_kept_entries(whole.substr(0, cut), 0xF);
        const std::string written = write_exif_structure(kept);
        // An empty result is allowed, for a cut may leave nothing to keep. What is written must be
        // whole, so that selecting from it and writing again changes nothing.
        if (!written.empty()) {
            EXPECT_EQ(written, write_exif_structure(select_kept_entries(written, 0xF)));
        }
    }
}

// An entry of a written structure, read without the selector: IFD0 and the
// directories its Exif and GPS pointers lead to.
struct WrittenEntry {
    // Values are left out; the test searches for them in the raw bytes instead.
    ExifDirectory directory;
    std::uint16_t tag, type;
    std::uint32_t count;
};

std::vector<WrittenEntry> written_entries(const std::string& tiff) {
    const bool big = tiff.starts_with("MM");
    const auto u16 = [&](std::size_t at) -> unsigned {
        // at() throws when an offset leads outside the structure, so a bad pointer or count fails
        // the test instead of reading past the end.
        const unsigned a = std::uint8_t(tiff.at(at)), b = std::uint8_t(tiff.at(at + 1));
        return big ? a << 8 | b : b << 8 | a;
    };
    // Since u16 returns unsigned, moving a half up by 16 bits cannot overflow a signed int.
    const auto u32 = [&](std::size_t at) { return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); };
    std::vector<WrittenEntry> entries;
    const auto read = [&](ExifDirectory d, std::size_t at) {
        for (std::size_t n = 0, count = u16(at); n < count; ++n) {
            // The directory's 2-byte count comes first, then entries of 12 bytes: tag at 0, type
            // at 2, count at 4, value or offset at 8.
            const std::size_t e = at + 2 + 12 * n;
            entries.push_back({d, std::uint16_t(u16(e)), std::uint16_t(u16(e + 2)), std::uint32_t(u32(e + 4))});
        }
    };
    // The writer gives an empty string when nothing is kept, and reading the offset at 4 would
    // throw on it.
    if (tiff.empty()) return entries;
    read(ExifDirectory::ifd0, u32(4));
    // A second pass over IFD0 follows its pointers. The first pass has already recorded the
    // pointer entries themselves, so a caller that wants only data has to leave them out.
    for (std::size_t n = 0, count = u16(u32(4)); n < count; ++n) {
        const std::size_t e = u32(4) + 2 + 12 * n;
        if (u16(e) == 0x8769) read(ExifDirectory::exif, u32(e + 8));
        if (u16(e) == 0x8825) read(ExifDirectory::gps, u32(e + 8));
    }
    return entries;
}

// True when the entry is one the groups keep, with the tag's own type and a
// count it may have; the Orientation and the two pointers of IFD0 besides.
bool whitelisted(const WrittenEntry& e, KeepGroups groups) {
    // These three are allowed under any groups, so they are settled before the table is asked.
    if (e.directory == ExifDirectory::ifd0 && (e.tag == 0x0112 || e.tag == 0x8769 || e.tag == 0x8825))
        return e.count == 1;
    for (const KeptTag& row : kept_tags()) {
        // The directory has to match as well as the tag, so a GPS number found in the Exif
        // directory does not pass as a GPS entry.
        if (row.directory != e.directory || row.tag != e.tag) continue;
        // An exact row fixes the count. In the others the row's count is an upper limit, and 0 is
        // refused.
        return keeps(groups, row.group) && row.type == e.type &&
               (row.exact ? e.count == row.count : e.count >= 1 && e.count <= row.count);
    }
    return false;
}

// Each way of hiding data behind a kept group: nothing outside the groups'
// tables survives, none of the hidden texts is written, and the tags the
// case names survive.
TEST(KeptExif, a_group_keeps_only_what_its_table_names) {
    using Build = void (*)(test::tiff_builder&);
    struct Case {
        const char* name;
        const char* groups;
        // A plain function pointer, so the builders below must be lambdas without captures. That
        // is why they repeat the text of serial instead of using the variable.
        Build build;
        // Directory and tag together, because the same number means different things in different
        // directories. Pointers are not listed here, and an empty set means that no data entry may
        // remain.
        std::set<std::pair<ExifDirectory, std::uint16_t>> survivors;
    };
    using D = ExifDirectory;
    const std::string serial = "SN 123456";
    // clang-format off
    const Case cases[] = {
        {"serial numbers placed in the GPS directory", "location", [](test::tiff_builder& t) {
             const int ifd0 = t.add_directory(), gps = t.add_directory();
             t.add_pointer(ifd0, 0x8825, gps);
             t.add_ascii(gps, 0x0001, "N");
             t.add_ascii(gps, 0x0020, "SN 123456");  // past the standard numbers
             t.add_ascii(gps, 0xA431, "SN 123456");  // BodySerialNumber
         }, {{D::gps, 0x0001}}},
        {"GPS pointer aimed at the Exif directory", "location", [](test::tiff_builder& t) {
             const int ifd0 = t.add_directory(), exif = t.add_directory();
             t.add_pointer(ifd0, 0x8769, exif);
             // Both pointers lead to one directory. Read as GPS it would offer 0x0001, a tag the
             // location group keeps, yet nothing may survive from it.
             t.add_pointer(ifd0, 0x8825, exif);
             t.add_ascii(exif, 0xA431, "SN 123456");
             t.add_ascii(exif, 0xA430, "SN 123456");  // CameraOwnerName
             t.add_bytes(exif, 0x927C, 7, "SN 123456");  // MakerNote
             t.add_bytes(exif, 0x9286, 7, "SN 123456");  // UserComment
             t.add_ascii(exif, 0x0001, "N");  // a GPS number in the Exif directory
         }, {}},
        {"GPS pointer aimed at IFD0", "location", [](test::tiff_builder& t) {
             const int ifd0 = t.add_directory();
             t.add_ascii(ifd0, 0x0001, "N");
             t.add_ascii(ifd0, 0x013B, "SN 123456");  // Artist
             t.add_ascii(ifd0, 0x0131, "SN 123456");  // Software
             // IFD0 points at itself, so its own entry 0x0001 would look like a GPS one if the
             // pointer were followed.
             t.add_pointer(ifd0, 0x8825, ifd0);
         }, {}},
        {"GPS pointer aimed inside IFD0", "location", [](test::tiff_builder& t) {
             const int ifd0 = t.add_directory();
             t.add_ascii(ifd0, 0x0131, "SN 123456");
             // The entries start 2 bytes into the directory, so 12 bytes in is the tail of the
             // first entry's value field. A directory read from there would take its count and
             // entries from bytes that belong to IFD0.
             t.add_raw_entry(ifd0, 0x8825, 4, 1, t.offset_of(ifd0) + 12);
             t.add_shorts(ifd0, 0x0001, {0x0002, 0x0002});
         }, {}},
        {"pointers inside the GPS and Exif directories", "location,camera", [](test::tiff_builder& t) {
             const int ifd0 = t.add_directory(), exif = t.add_directory(), gps = t.add_directory();
             const int hidden = t.add_directory(), nested = t.add_directory();
             t.add_pointer(ifd0, 0x8769, exif);
             t.add_pointer(ifd0, 0x8825, gps);
             // Only IFD0 may lead to other directories. The hidden ones carry 0xA434 and 0x0001,
             // which would be kept in the Exif and GPS directories, so following any of these four
             // pointers could let the serial number through. The plain ExposureTime next to them
             // must still survive.
             t.add_pointer(gps, 0x8769, hidden);
             t.add_pointer(gps, 0x0005, hidden);
             t.add_pointer(exif, 0x8825, nested);
             t.add_pointer(exif, 0xA005, nested);  // Interoperability
             t.add_ascii(hidden, 0xA434, "SN 123456");
             t.add_ascii(nested, 0x0001, "SN 123456");
             t.add_rational(exif, 0x829A, {{1, 60}});
         }, {{D::exif, 0x829A}}},
        {"wrong types and counts", "camera,date,location", [](test::tiff_builder& t) {
             const int ifd0 = t.add_directory(), exif = t.add_directory(), gps = t.add_directory();
             t.add_pointer(ifd0, 0x8769, exif);
             t.add_pointer(ifd0, 0x8825, gps);
             // From here on the tags are ones the groups want, but the type or the count is wrong.
             // Such an entry is dropped whole, not repaired.
             t.add_bytes(ifd0, 0x010F, 7, "SN 123456");  // Make typed UNDEFINED
             t.add_rational(exif, 0x829A, {{1, 60}, {123, 456}});  // ExposureTime twice
             t.add_shorts(exif, 0x8822, {2, 0x5345});  // ExposureProgram with a second value
             // A date and time takes 19 characters and a zero byte, 20 in all. This one has no
             // zero byte at that place, so it is refused, unlike the date in the next case.
             t.add_ascii(exif, 0x9003, "2024:05:01 10:00:00 SN 123456");  // a date running on
             t.add_ascii(exif, 0x9004, "2024:05:01");  // a date cut short
             t.add_ascii(exif, 0x9011, "+02:00 SN 123456");
             // A latitude has exactly three numbers: degrees, minutes and seconds. A fourth could
             // carry anything, so the entry goes.
             t.add_rational(gps, 0x0002, {{48, 1}, {51, 1}, {24, 1}, {123456, 1}});  // GPSLatitude with 4
             t.add_bytes(gps, 0x001B, 7, std::string(1000, 'S'));  // GPSProcessingMethod too long
             t.add_shorts(gps, 0x0006, {1});  // GPSAltitude as a SHORT
         }, {}},
        {"texts cut at their zero byte, repeated tags counted once", "camera,date,location", [](test::tiff_builder& t) {
             const int ifd0 = t.add_directory(), exif = t.add_directory(), gps = t.add_directory();
             t.add_pointer(ifd0, 0x8769, exif);
             t.add_pointer(ifd0, 0x8825, gps);
             // The declared length is 16, but the text ends at the first zero byte after 5
             // characters. What follows that byte must not be copied.
             t.add_bytes(ifd0, 0x010F, 2, std::string("Canon\0SN 123456\0", 16));
             // The first entry with a tag wins and later ones are dropped, so this text must not
             // appear in the output.
             t.add_ascii(ifd0, 0x010F, "SN 123456");  // Make again
             t.add_ascii(ifd0, 0x0110, std::string(1000, 'M'));  // capped
             // The 30 bytes are a full date with its zero byte, 20, and then 10 more. The text is
             // cut before its length is judged, so the date survives.
             t.add_bytes(exif, 0x9003, 2, std::string("2024:05:01 10:00:00\0SN 123456\0", 30));
             t.add_bytes(gps, 0x0001, 2, std::string("N\0SN 123456", 11));
         }, {{D::ifd0, 0x010F}, {D::ifd0, 0x0110}, {D::exif, 0x9003}, {D::gps, 0x0001}}},
        {"Exif pointer aimed at IFD0", "camera,date", [](test::tiff_builder& t) {
             const int ifd0 = t.add_directory();
             t.add_rational(ifd0, 0x829A, {{1, 60}});  // an Exif tag in IFD0
             t.add_ascii(ifd0, 0x9003, "2024:05:01 10:00:00");
             // IFD0 is not read a second time as the Exif directory, so the two Exif tags placed
             // in it match no table row and are lost.
             t.add_pointer(ifd0, 0x8769, ifd0);
         }, {}},
    };
    // clang-format on
    for (const bool big : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (big ? " MM" : " II"));
            test::tiff_builder t(big);
            c.build(t);
            // The result is used without a test, so a case's groups must be a list that
            // parse_keep_groups accepts.
            const KeepGroups groups = *parse_keep_groups(c.groups);
            const std::string written = write_exif_structure(select_kept_entries(t.bytes(), groups));
            std::set<std::pair<ExifDirectory, std::uint16_t>> found;
            for (const WrittenEntry& e : written_entries(written)) {
                // Checks the pointer entries too, which must have a count of 1.
                EXPECT_TRUE(whitelisted(e, groups)) << "tag 0x" << std::hex << e.tag << " type " << e.type;
                if (e.tag != 0x8769 && e.tag != 0x8825) found.insert({e.directory, e.tag});
            }
            // Works in both directions: an entry too many fails, and so does a wanted one that was
            // lost along with the bad data.
            EXPECT_EQ(c.survivors, found);
            // The entry list cannot show bytes that no entry refers to, so the output is searched
            // as a whole.
            EXPECT_EQ(std::string::npos, written.find(serial));
            EXPECT_EQ(std::string::npos, written.find("SSSS"));
            // These two texts come from values that some cases may keep: the long Model and the
            // DateTimeOriginal. Where one turns up in the output, one of those two entries has to
            // be there as well.
            for (const char* text : {"MMMM", "2024:05:01"})
                if (written.find(text) != std::string::npos) {
                    EXPECT_TRUE(found.count({D::ifd0, 0x0110}) || found.count({D::exif, 0x9003})) << text;
                }
        }
    }
}

TEST(KeptExif, a_kept_text_is_cut_and_capped) {
    test::tiff_builder t(true);
    const int ifd0 = t.add_directory();
    t.add_bytes(ifd0, 0x010F, 2, std::string("Canon\0SN 123456\0", 16));
    t.add_ascii(ifd0, 0x0110, std::string(1000, 'M'));
    const ExifEntries kept = select_kept_entries(t.bytes(), unsigned(KeepGroup::camera));
    ASSERT_EQ(2u, kept.ifd0.size());
    EXPECT_EQ(std::string("Canon\0", 6), kept.ifd0[0].value);
    // The count follows the cut value, 5 characters and the zero byte. The source's 16 would make
    // a reader run past the value.
    EXPECT_EQ(6u, kept.ifd0[0].count);
    // The cap of 256 counts the zero byte, so 255 characters of the 1000 remain and the text is
    // still terminated.
    EXPECT_EQ(std::string(255, 'M') + '\0', kept.ifd0[1].value);
    EXPECT_EQ(256u, kept.ifd0[1].count);
}

// Entries that all point at one large value: it is read once, and what is
// written stays small however many entries there are.
TEST(KeptExif, entries_sharing_a_large_value_are_read_once) {
    for (const std::uint16_t tag : {std::uint16_t(0x010F), std::uint16_t(0x013B)}) {
        test::tiff_builder t(false);
        const int ifd0 = t.add_directory();
        t.add_ascii(ifd0, tag, std::string(64 << 10, 'C'));
        // The first value follows the directory: 2 bytes of count, 200 entries of 12 bytes and 4
        // bytes for the next directory's offset. The 200 must equal the entries added in all, the
        // one above and 199 in the loop, or the offset misses the value.
        const std::uint32_t value_at = t.offset_of(ifd0) + 2 + 12 * 200 + 4;
        // The count is the 65536 characters and their zero byte.
        for (int n = 1; n < 200; ++n) t.add_raw_entry(ifd0, tag, 2, (64 << 10) + 1, value_at);
        const std::string tiff = t.bytes();
        // Makes sure that the large value really is in the source before the small output is taken
        // to mean anything.
        ASSERT_GT(tiff.size(), std::size_t(64) << 10);
        const ExifEntries kept = select_kept_entries(tiff, 0xF);
        // The 200 entries share one tag, so only the first is kept.
        ASSERT_EQ(1u, kept.ifd0.size());
        EXPECT_EQ(max_kept_value_size, kept.ifd0[0].value.size());
        // With a value of 256 bytes the structure needs 8 + 2 + 12 + 4 + 256 = 282 bytes, so the
        // limit leaves room but would catch a second copy of the value.
        EXPECT_LT(write_exif_structure(kept).size(), std::size_t(512));
    }
}

}  // namespace
}  // namespace pixelvane
