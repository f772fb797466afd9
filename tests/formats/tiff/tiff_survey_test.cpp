/*
 * Checks how TIFF headers are recognised, how raw camera files are told from plain images, and
 * what the survey reports of metadata and orientation. Header tests feed in literal bytes. The
 * others give a TiffFileBuilder pages, entries and directories, turn them into a file with
 * bytes(), and run the reader on that string, so entries have to be in place before bytes() is
 * called.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format_error.h"
#include "formats/common/kept_exif.h"
#include "formats/tiff/raw_camera.h"
#include "formats/tiff/tiff_structure.h"
#include "tiff_test_support.h"

namespace pixelvane {
namespace {

using namespace test;

TEST(tiff_format, recognises_tiff_and_raw_headers) {
    struct Case {
        bool expected;
        std::string head;
    };
    // Lengths are given because a literal would otherwise end at its first zero byte. The false
    // rows hold the version bytes in the wrong order for their II or MM mark, a mark alone,
    // another format's signature and nothing.
    const Case cases[] = {
        {true, std::string("II*\0\x08\0\0\0", 8)},
        {true, std::string("MM\0*\0\0\0\x08", 8)},
        {true, std::string("II+\0\x08\0\0\0", 8)},
        {true, std::string("MM\0+\0\x08\0\0", 8)},
        {true, "IIRO"},
        {true, "IIRS"},
        {true, "MMOR"},
        {true, std::string("IIU\0", 4)},
        {false, std::string("II\0*", 4)},
        {false, std::string("MM*\0", 4)},
        {false, "II"},
        {false, "\x89PNG"},
        {false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.head));
        EXPECT_EQ(c.expected, tiff_format().recognise(c.head));
    }
    EXPECT_EQ("TIFF", tiff_format().name);
    EXPECT_EQ((std::vector<std::string_view>{".tif", ".tiff"}),
              std::vector<std::string_view>(tiff_format().extensions.begin(), tiff_format().extensions.end()));
}

TEST(tiff_structure, reads_each_header_flavour) {
    struct Case {
        const char* name;
        std::string head;
        bool valid;
        bool big_endian;
        bool big_tiff;
        std::uint64_t first;
    };
    // In the version field '*' is 42, '+' is 43 and ',' is 44, which is refused. MM classic's
    // offset bytes 00 00 01 00 read as 256; the wrong order would give 65536. The II BigTIFF
    // offset has its top byte set, so it comes out right only if all eight bytes are read.
    const Case cases[] = {
        {"II classic", std::string("II*\0\x10\0\0\0", 8), true, false, false, 16},
        {"MM classic", std::string("MM\0*\0\0\x01\0", 8), true, true, false, 256},
        {"II BigTIFF", std::string("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\x01", 16), true, false, true,
         0x0100'0000'0000'0010},
        {"MM BigTIFF", std::string("MM\0+\0\x08\0\0\0\0\0\0\0\0\0\x10", 16), true, true, true, 16},
        {"ORF", std::string("IIRO\x08\0\0\0", 8), true, false, false, 8},
        {"BigTIFF, offsets of 4", std::string("II+\0\x04\0\0\0\x10\0\0\0\0\0\0\0", 16), false, false, false, 0},
        {"BigTIFF, reserved field set", std::string("MM\0+\0\x08\0\x01\0\0\0\0\0\0\0\x10", 16), false, false, false, 0},
        {"BigTIFF cut short", std::string("II+\0\x08\0\0\0", 8), false, false, false, 0},
        {"version 44", std::string("II,\0\x08\0\0\0", 8), false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TiffHeader> h = parse_tiff_header(c.head);
        ASSERT_EQ(c.valid, h.has_value());
        if (!h) continue;
        EXPECT_EQ(c.big_endian, h->big_endian);
        EXPECT_EQ(c.big_tiff, h->big_tiff);
        EXPECT_EQ(c.first, h->first_directory);
    }
}

TEST(raw_camera, tells_raw_files_from_plain_tiff) {
    struct Case {
        const char* name;
        bool expected;
        std::function<void(TiffFileBuilder&, BuiltPage&)> change;
    };
    // The CFA rows replace the entry at index 4 by position, so they depend on image_entries
    // putting photometric there. The two sub-image rows differ only in that value: a sub-image
    // alone does not make a file raw.
    const Case cases[] = {
        {"plain RGB page", false, [](auto&, auto&) {}},
        {"DNGVersion", true,
         [](auto& b, auto& p) { p.entries.push_back(b.bytes_of(dng_version, type_byte, std::string("\1\6\0\0", 4))); }},
        {"CFA page", true, [](auto& b, auto& p) { p.entries.at(4) = b.shorts(photometric, {32803}); }},
        {"CFA second page", true,
         [](auto& b, auto&) { add_image_page(b, 8, 8, 1, false, 2).entries.at(4) = b.shorts(photometric, {32803}); }},
        {"plain sub-image", false,
         [](auto& b, auto& p) {
             p.sub_directories.push_back({sub_ifds, image_entries(b, 4, 4, 1, 4, false)});
         }},
        {"CFA sub-image", true,
         [](auto& b, auto& p) {
             std::vector<BuiltEntry> raw = image_entries(b, 4, 4, 1, 4, false);
             raw.at(4) = b.shorts(photometric, {32803});
             p.sub_directories.push_back({sub_ifds, raw});
         }},
    };
    for (const bool big_endian : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (big_endian ? ", MM" : ", II"));
            TiffFileBuilder b(big_endian, false);
            c.change(b, add_image_page(b, 8, 8, 3, false, 1));
            const std::string file = b.bytes();
            MemoryBytes src(file);
            EXPECT_EQ(c.expected, is_raw_camera_file(src));
        }
    // None of these strings contains a directory: the first points to 16 in 12 bytes, the others
    // to 8 in 8 bytes. Only the header can give the answer.
    for (const std::string& magic : {std::string("II*\0\x10\0\0\0CR\x02\0", 12), std::string("IIRO\x08\0\0\0", 8),
                                     std::string("IIU\0\x08\0\0\0", 8)}) {
        SCOPED_TRACE(testing::PrintToString(magic));
        MemoryBytes src(magic);
        EXPECT_TRUE(is_raw_camera_file(src));
    }
    // A damaged chain answers from what it read.
    const std::string damaged_file("II*\0\xFF\xFF\0\0", 8);
    // The header puts the first directory at 0xFFFF = 65535 in a file of 8 bytes, so none can be
    // read. An exception would fail the test too.
    MemoryBytes damaged(damaged_file);
    EXPECT_FALSE(is_raw_camera_file(damaged));
}

TEST(raw_camera, names_a_makers_layout_by_its_whole_header) {
    struct Case {
        std::string_view expected;
        std::string head;
    };
    // Canon CR2 needs II order, a first directory at 16 and "CR" 2 0 at byte 8 together. The rows
    // with an empty name break these in turn: directory at 8 or 256, MM order, a 3 for the 2, the
    // mark cut short. The MM row joins two literals because C is a hex digit and would be read as
    // part of the \x10 escape.
    const Case cases[] = {
        {"Canon CR2", std::string("II*\0\x10\0\0\0CR\x02\0", 12)},
        {"Olympus ORF", std::string("IIRO\x08\0\0\0", 8)},
        {"Olympus ORF", std::string("IIRS\x08\0\0\0", 8)},
        {"Olympus ORF", std::string("MMOR\0\0\0\x08", 8)},
        {"Panasonic RW2", std::string("IIU\0\x18\0\0\0", 8)},
        // A plain TIFF whose image data starts at 8 with "CR" 2 0, as a
        // cleaned copy's may: its first directory is elsewhere.
        {"", std::string("II*\0\x08\0\0\0CR\x02\0", 12)},
        {"", std::string("II*\0\x00\x01\0\0CR\x02\0", 12)},
        {"", std::string("MM\0*\0\0\0\x10", 8) + std::string("CR\x02\0", 4)},
        {"", std::string("II*\0\x10\0\0\0CR\x03\0", 12)},
        {"", std::string("II*\0\x10\0\0\0CR", 10)},
        {"", std::string("II*\0\x08\0\0\0", 8)},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.head));
        EXPECT_EQ(c.expected, raw_layout_by_header(c.head));
    }
}

TEST(tiff_survey, names_each_kind_in_file_order) {
    TiffFileBuilder b(false, false);
    BuiltPage& first = add_image_page(b, 16, 8, 1, false, 1);
    // Pushed out of tag order, 50000 before 700, while the survey is expected to answer in tag
    // order.
    first.entries.push_back(b.bytes_of(private_tag, type_undefined, "p"));
    first.entries.push_back(b.bytes_of(xmp, type_byte, xmp_packet));
    first.sub_directories.push_back({gps_ifd, gps_entries(b)});
    first.entries.push_back(b.shorts(orientation_tag, {5}));
    BuiltPage& second = add_image_page(b, 16, 8, 1, false, 2);
    second.entries.push_back(b.ascii(make, "Maker"));
    second.entries.push_back(b.bytes_of(iptc, type_undefined, iptc_datasets));
    second.entries.push_back(b.bytes_of(photoshop, type_byte, photoshop_block));
    second.sub_directories.push_back({exif_ifd, exif_entries(b)});
    // A second packet does not name XMP twice, but it does come back as a block of its own, after
    // the first page's packet.
    second.entries.push_back(b.bytes_of(xmp, type_byte, "<second/>"));
    const std::string file = b.bytes();

    const FormatSurvey s = survey_bytes(file, true);
    // Page one in tag order (700, 34853, 50000), then what page two adds
    // (271, 33723, 34377, 34665); blocks likewise.
    EXPECT_EQ((std::vector<std::string>{"XMP", "GPS", "other tags", "text tags", "IPTC", "Photoshop block", "Exif"}),
              s.kinds);
    EXPECT_EQ(5, s.orientation);
    // Stops on a wrong count, since the lines below index the list. The Photoshop block is named
    // among the kinds but hands over no block.
    ASSERT_EQ(4u, s.blocks.size());
    EXPECT_EQ(MetadataBlock::Kind::exif, s.blocks[0].kind);
    // The Exif block comes first although page one's XMP tag is lower than its GPS tag. It is a
    // TIFF structure with a header of its own.
    EXPECT_EQ(std::string("II*\0\x08\0\0\0", 8), s.blocks[0].bytes.substr(0, 8));
    EXPECT_EQ(MetadataBlock::Kind::xmp, s.blocks[1].kind);
    EXPECT_EQ(xmp_packet, s.blocks[1].bytes);
    EXPECT_EQ("<second/>", s.blocks[2].bytes);
    EXPECT_EQ(MetadataBlock::Kind::iptc, s.blocks[3].kind);
    EXPECT_EQ(iptc_datasets, s.blocks[3].bytes);

    const FormatSurvey plain = survey_bytes(file, false);
    EXPECT_EQ(s.kinds, plain.kinds);
    EXPECT_TRUE(plain.blocks.empty());
}

// The entries of a directory of a structure in memory, with their values.
std::vector<std::pair<std::uint16_t, std::string>> entries_at(const std::string& tiff, std::uint64_t offset) {
    MemoryBytes src(tiff);
    // The header is used unchecked, so the caller has to pass a structure whose header parses.
    // Sixteen bytes cover a BigTIFF header; a classic one takes eight.
    const TiffHeader header = *parse_tiff_header(tiff.substr(0, 16));
    ValueBudget budget;
    std::vector<std::pair<std::uint16_t, std::string>> entries;
    for (const TiffEntry& e : read_directory(src, header, offset).entries)
        entries.emplace_back(e.tag, read_value(src, header, e, budget));
    return entries;
}

std::string value_of(const std::vector<std::pair<std::uint16_t, std::string>>& entries, std::uint16_t tag) {
    // The first entry with the tag wins. A missing tag gives a text that the test can expect for
    // entries left out.
    for (const auto& [t, value] : entries)
        if (t == tag) return value;
    return "(none)";
}

TEST(tiff_survey, hands_over_the_metadata_directories_as_a_classic_structure) {
    struct Case {
        const char* name;
        bool big_endian;
        bool big_tiff;
        std::uint16_t pointer_type;  // the Exif and GPS pointers' type in the file
    };
    const Case cases[] = {
        {"II classic, LONG pointers", false, false, type_long},
        {"MM classic, IFD pointers", true, false, 13},
        {"MM BigTIFF, IFD8 pointers", true, true, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffFileBuilder b(c.big_endian, c.big_tiff);
        BuiltPage& page = add_image_page(b, 16, 8, 1, false, 1);
        page.entries.push_back(b.ascii(make, "Maker"));
        page.entries.push_back(b.bytes_of(xmp, type_byte, xmp_packet));
        page.entries.push_back(b.bytes_of(image_source_data, type_undefined, std::string(std::size_t(3) << 20, 'L')));
        page.sub_directories.push_back({exif_ifd, exif_entries(b)});
        page.sub_directories.push_back({gps_ifd, gps_entries(b)});
        std::string file = b.bytes();
        // Of the three rows only MM classic gets in here: the first already wants LONG, and the
        // BigTIFF file is used as built.
        if (!c.big_tiff && c.pointer_type != type_long) {
            // The builder writes LONG pointers; the type field says IFD.
            const TiffHeader header = *parse_tiff_header(file.substr(0, 16));
            MemoryBytes src(file);
            const TiffDirectory dir = read_directory(src, header, header.first_directory);
            // The index doubles as the entry's place in the file, so the list has to keep the
            // directory's order. The type field lies past the 2-byte count, i entries of 12 bytes
            // and the 2-byte tag: for a directory at 8 and i = 3, 8 + 2 + 36 + 2 = 48. The length
            // stays the same, so no offset in the file moves.
            for (std::size_t i = 0; i < dir.entries.size(); ++i)
                if (dir.entries[i].tag == exif_ifd || dir.entries[i].tag == gps_ifd)
                    file.replace(std::size_t(dir.offset) + 2 + 12 * i + 2, 2, b.number(c.pointer_type, 2));
        }

        const FormatSurvey s = survey_bytes(file, true);
        ASSERT_FALSE(s.blocks.empty());
        ASSERT_EQ(MetadataBlock::Kind::exif, s.blocks[0].kind);
        const std::string& tiff = s.blocks[0].bytes;
        const std::optional<TiffHeader> header = parse_tiff_header(tiff.substr(0, 16));
        ASSERT_TRUE(header);
        // The structure is classic even when the file is BigTIFF, while its byte order stays the
        // file's.
        EXPECT_FALSE(header->big_tiff);
        EXPECT_EQ(c.big_endian, header->big_endian);
        EXPECT_EQ(8u, header->first_directory);
        const auto ifd0 = entries_at(tiff, 8);
        EXPECT_EQ(b.ascii(make, "Maker").value, value_of(ifd0, make));
        EXPECT_EQ(xmp_packet, value_of(ifd0, xmp));
        // No offsets into the file, nor a value of more than 1 MiB.
        for (const std::uint16_t left_out : {std::uint16_t(273), std::uint16_t(279), std::uint16_t(image_source_data)})
            EXPECT_EQ("(none)", value_of(ifd0, left_out)) << left_out;
        // Pointers in the structure are four bytes wide, also when the file is BigTIFF, and count
        // from the structure's start.
        const auto pointer = [&](std::uint16_t tag) { return read_uint(value_of(ifd0, tag), 0, 4, c.big_endian); };
        EXPECT_EQ(exif_entries(b).at(1).value, value_of(entries_at(tiff, pointer(exif_ifd)), date_time_original));
        EXPECT_EQ(gps_entries(b).at(1).value, value_of(entries_at(tiff, pointer(gps_ifd)), gps_latitude_ref));

        // The keep groups read the file's Exif and GPS directories from it.
        const ExifEntries kept = select_kept_entries(tiff, unsigned(KeepGroup::date) | unsigned(KeepGroup::location));
        // The date group takes the original date and leaves the exposure time, so one of two Exif
        // entries remains. The location group takes both GPS entries.
        ASSERT_EQ(1u, kept.exif.size());
        EXPECT_EQ(date_time_original, kept.exif[0].tag);
        EXPECT_EQ(2u, kept.gps.size());
    }
}

TEST(tiff_survey, reads_orientation_from_ifd0_only) {
    struct Case {
        int expected;
        std::function<void(TiffFileBuilder&, BuiltPage&)> add;
    };
    // TIFF defines orientations 1 to 8, so 8 is accepted and 9 gives 0. A LONG, or an entry on the
    // second page, gives 0 as well, just like no entry at all.
    const Case cases[] = {
        {0, [](auto&, auto&) {}},
        {8, [](auto& b, auto& p) { p.entries.push_back(b.shorts(orientation_tag, {8})); }},
        {0, [](auto& b, auto& p) { p.entries.push_back(b.shorts(orientation_tag, {9})); }},
        {0, [](auto& b, auto& p) { p.entries.push_back(b.longs(orientation_tag, {3})); }},
        {0, [](auto& b,
               auto&) { add_image_page(b, 8, 8, 1, false, 2).entries.push_back(b.shorts(orientation_tag, {3})); }},
    };
    // The value 8 is stored as 08 00 in II and 00 08 in MM; read in the wrong order it would be
    // 2048, outside the range.
    for (const bool big_endian : {false, true})
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            TiffFileBuilder b(big_endian, false);
            cases[i].add(b, add_image_page(b, 8, 8, 1, false, 1));
            EXPECT_EQ(cases[i].expected, survey_bytes(b.bytes()).orientation);
        }
}

TEST(tiff_survey, reads_a_raw_file_it_will_not_clean) {
    TiffFileBuilder b(false, false);
    BuiltPage& page = add_image_page(b, 8, 8, 1, false, 1);
    // In a plain TIFF this tag is named "text tags"; here it counts as Exif.
    page.entries.push_back(b.ascii(make, "OLYMPUS"));
    std::string file = b.bytes();
    // Only the four magic bytes change. The directory offset after them still holds, so the survey
    // can follow the file as it was built.
    file.replace(0, 4, "IIRO");
    // What a raw file holds stays in it: named as what it is, not as the
    // cleaner's kinds.
    const FormatSurvey survey = survey_bytes(file);
    EXPECT_TRUE(survey.raw_camera);
    EXPECT_EQ(std::vector<std::string>{"Exif"}, survey.kinds);
    EXPECT_THAT([&] { clean_bytes(file); },
                testing::ThrowsMessage<format_error>(testing::StrEq("raw camera files are left as they are")));
}

}  // namespace
}  // namespace pixelvane
