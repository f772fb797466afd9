/*
 * Checks how TimgData finds the metadata segments of JPEG and TIFF data. A read walks the
 * segments, keeps them as numbered sections and points exif_section, iptc_section, comment_section
 * and app0_section at the ones it uses; exif() decodes later, when first asked. The tests assemble
 * small files from segment strings, write them through the fixture and check the answer of the
 * read together with error_text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "byte_builder.h"
#include "metadata/exif/image_info.h"
#include "metadata/img_data.h"

namespace pixelvane {
namespace {

using test::jpeg_with;
using test::segment;

TEST(end_ind, reads_both_byte_orders_and_zeros_outside) {
    struct Case {
        bool big;
        std::uint16_t r16;
        std::int32_t r32;
    };
    // Positions start at 1: bytes 01 02 are 0x0102 = 258 high byte first and 0x0201 = 513 low byte
    // first.
    for (const Case& c : {Case{true, 258, 0x01020304}, Case{false, 513, 0x04030201}}) {
        SCOPED_TRACE(c.big ? "MM" : "II");
        tEndInd e;
        e.byte_order_big_endian = c.big;
        e.set_block(std::string("\x01\x02\x03\x04", 4));
        EXPECT_EQ(c.r16, e.read16(1));
        EXPECT_EQ(c.r32, e.read32(1));
        EXPECT_EQ(0, e.read32(5));
        EXPECT_EQ(0, e.read16(-100000));
        EXPECT_EQ(c.big ? 0x0400 : 0x0004, e.read16(4));  // half outside reads a zero byte
    }
    tEndInd ff;
    ff.set_block(std::string(4, '\xFF'));
    EXPECT_EQ(-1, ff.read32(1));
    ff.byte_order_big_endian = true;
    EXPECT_EQ(-1, ff.read32(1));
}

class ReadMetadata : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string put(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        test::write_file(path, bytes);
        return path;
    }
};

const std::string com = segment(0xFE, "hello");
// The explicit length keeps the zero bytes, at which a plain literal would end.
const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
const std::string app2 = segment(0xE2, "ICC_PROFILE");
const std::string app13 = segment(0xED, std::string("Photoshop 3.0\0", 14));
// Carries the same marker 0xE1 as Exif, which is why the read accepts it as an Exif segment.
const std::string xmp = segment(0xE1, "http://ns.adobe.com/xap/1.0/");

TEST_F(ReadMetadata, answers_by_the_segments_found) {
    struct Case {
        const char* what;
        std::string bytes;
        bool expected;
        const char* error_text;
    };
    // A length field counts its own two bytes, so 2 is an empty comment that still counts, while 0
    // and 1 end the read before the valid comment behind them. A comment whose length says 0x40
    // but which has three characters left counts as well. Exif in the fifth record does not make
    // the read succeed; in the case after it the comment does.
    const Case cases[] = {
        {"exif", jpeg_with({app0, test::exif_app1()}), true, "<none>"},
        {"comment only", jpeg_with({com}), true, "<none>"},
        {"iptc only", jpeg_with({app13}), true, "<none>"},
        {"xmp taken as exif", jpeg_with({xmp}), true, "<none>"},
        {"nothing", jpeg_with({app0}), false, "Not an EXIF file"},
        {"exif in fifth record", jpeg_with({app0, app2, app2, app2, test::exif_app1()}), false, "Not an EXIF file"},
        {"comment first", jpeg_with({com, app2, app2, app2, test::exif_app1()}), true, "<none>"},
        {"not a jpeg", "GIF89a and more bytes", false, "Not an EXIF file"},
        {"empty", "", false, "Not an EXIF file"},
        {"soi alone", "\xFF\xD8", false, "Not an EXIF file"},
        {"comment cut short", std::string("\xFF\xD8\xFF\xFE\x00\x40hel", 9), true, "<none>"},
        {"length 0", std::string("\xFF\xD8\xFF\xFE\x00\x00", 6) + com, false, "Not an EXIF file"},
        {"length 1", std::string("\xFF\xD8\xFF\xFE\x00\x01", 6) + com, false, "Not an EXIF file"},
        {"length 2", std::string("\xFF\xD8\xFF\xFE\x00\x02", 6), true, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimgData d(build_traces_and_tags);
        EXPECT_EQ(c.expected, d.read_metadata(put("f.jpg", c.bytes)));
        EXPECT_EQ(c.error_text, d.error_text);
        // Bytes in memory have no file name to judge by, so the kind is passed in, and both ways
        // must agree.
        TimgData in_memory(build_traces_and_tags);
        EXPECT_EQ(c.expected, in_memory.read_bytes(c.bytes, FileKind::jpeg));
        EXPECT_EQ(c.error_text, in_memory.error_text);
    }
}

// The read finds the Exif segment without decoding it; the decode runs when
// the tags are first asked for and leaves the read's error_text alone. A read
// that fails after an Exif segment reports what the decode made of it.
TEST_F(ReadMetadata, decodes_the_exif_block_when_first_asked_for) {
    // Exig instead of Exif: the marker is enough for the read, and the wrong header shows when the
    // block is decoded.
    const std::string bad_header = segment(0xE1, std::string("Exig\0\0II*\0\x08\0\0\0\0\0", 16));
    // A comment segment of length 0 makes the read fail after the Exif segment was found.
    const std::string zero_length = std::string("\xFF\xFE\x00\x00", 4);
    struct Case {
        const char* what;
        std::string bytes;
        bool expected;
        const char* error_text;
    };
    const Case cases[] = {
        {"good", jpeg_with({test::exif_app1()}), true, "<none>"},
        {"bad header", jpeg_with({bad_header}), true, "<none>"},
        {"bad header, then a damaged segment", "\xFF\xD8" + bad_header + zero_length, false, "Incorrect Exif header"},
        {"good, then a damaged segment", "\xFF\xD8" + test::exif_app1() + zero_length, false, "Not an EXIF file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Decoding writes this shared variable, so a text that survives the read shows that
        // nothing was decoded yet. The check is skipped for failed reads because those do decode.
        visited_directories = "untouched";
        TimgData d(build_traces_and_tags);
        EXPECT_EQ(c.expected, d.read_metadata(put("f.jpg", c.bytes)));
        EXPECT_EQ(c.error_text, d.error_text);
        if (c.expected) {
            EXPECT_EQ("untouched", visited_directories);
        }
        ASSERT_NE(nullptr, d.exif());
        EXPECT_EQ(c.error_text, d.error_text);
        // Two calls give the same pointer: the block is decoded once and kept.
        EXPECT_EQ(d.exif(), d.exif());
    }
    TimgData none(build_traces_and_tags);
    EXPECT_FALSE(none.read_metadata(put("f.jpg", jpeg_with({app0}))));
    EXPECT_EQ(nullptr, none.exif());
    EXPECT_EQ(nullptr, none.iptc());
}

TEST_F(ReadMetadata, keeps_first_exif_and_iptc_and_last_comment_and_app0) {
    const std::string com2 = segment(0xFE, "second");
    const std::string app13b = segment(0xED, std::string("Photoshop 3.0\0B", 15));
    TimgData d(build_traces_and_tags);
    // Sections count from 1: app0, exif, com in place of the dropped xmp, app13, com2, app13b,
    // app0. That gives the numbers 2, 4, 5 and 7 checked below.
    ASSERT_TRUE(
        d.read_metadata(put("f.jpg", jpeg_with({app0, test::exif_app1(), xmp, com, app13, com2, app13b, app0}))));
    ASSERT_NE(nullptr, d.exif_section);
    EXPECT_EQ(&d.section(2), d.exif_section);
    // The second APP1 is discarded and its record reused by the COM.
    EXPECT_EQ(0xFE, d.section(3).marker);
    EXPECT_EQ(&d.section(4), d.iptc_section);
    EXPECT_EQ(&d.section(5), d.comment_section);
    // substr(2) drops the FF and the marker, since content starts at the length field.
    EXPECT_EQ(segment(0xFE, "second").substr(2), d.comment_section->content);
    EXPECT_EQ(&d.section(7), d.app0_section);
    EXPECT_NE(nullptr, d.exif());
    EXPECT_NE(nullptr, d.iptc());
    EXPECT_EQ(d.exif_section->content, d.block);
}

TEST_F(ReadMetadata, discards_app1_after_the_fifth_record) {
    TimgData d(build_traces_and_tags);
    // The Exif segment would be record 6. It is dropped and its record goes to the APP2 after it,
    // hence 0xE2 there.
    ASSERT_TRUE(d.read_metadata(put("f.jpg", jpeg_with({com, app2, app2, app2, app2, test::exif_app1(), app2}))));
    EXPECT_EQ(nullptr, d.exif_section);
    EXPECT_EQ(0xE2, d.section(6).marker);
}

TEST_F(ReadMetadata, stops_at_the_start_of_scan_and_after_twenty_records) {
    TimgData after_sos(build_traces_and_tags);
    // substr(2) removes the start marker because one is put in front again below. The comment
    // follows the scan, so it is not seen and the read fails.
    const std::string body = test::tiny_jpeg().substr(2);
    EXPECT_FALSE(after_sos.read_metadata(put("a.jpg", "\xFF\xD8" + app0 + body + com)));

    // The comment comes first so that the read succeeds although 31 segments are cut to 20
    // records.
    std::vector<std::string> many = {com};
    for (int i = 0; i < 30; ++i) many.push_back(app2);
    TimgData d(build_traces_and_tags);
    EXPECT_TRUE(d.read_metadata(put("b.jpg", jpeg_with(many))));
    EXPECT_EQ(20, d.section_count);
}

TEST_F(ReadMetadata, decides_by_extension_ignoring_case) {
    const std::string bytes = jpeg_with({com});
    struct Case {
        const char* name;
        bool expected;
    };
    // The bytes are the same for all names, so the name alone decides. In the last case .jpg
    // belongs to the folder and does not count.
    for (const Case& c : {Case{"a.JPG", true}, Case{"b.Jpeg", true}, Case{"c.jpe", true}, Case{"d.png", false},
                          Case{"noext", false}, Case{"dir.jpg.d/x", false}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(dir.file("dir.jpg.d"));
        TimgData d(build_traces_and_tags);
        EXPECT_EQ(c.expected, d.read_metadata(put(c.name, bytes)));
        EXPECT_EQ(c.expected ? "<none>" : "Not an EXIF file", d.error_text);
    }
}

// An empty error_text tells a path that is no file from a file without metadata, which gives Not
// an EXIF file.
TEST_F(ReadMetadata, missing_file_or_folder_reads_false_with_no_text) {
    std::filesystem::create_directories(dir.file("folder.jpg"));
    for (const std::string name : {"missing.jpg", "folder.jpg"}) {
        SCOPED_TRACE(name);
        TimgData d(build_traces_and_tags);
        EXPECT_FALSE(d.read_metadata(dir.file(name)));
        EXPECT_EQ("", d.error_text);
        EXPECT_EQ("", d.source_path);
    }
}

// The file exists but cannot be opened, which gives a text of its own, unlike a missing file.
// Clearing the mode does not stop root, hence the skip.
TEST_F(ReadMetadata, unreadable_file_is_an_illegal_construction) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    const std::string path = put("locked.jpg", jpeg_with({com}));
    ::chmod(path.c_str(), 0);
    TimgData d(build_traces_and_tags);
    EXPECT_FALSE(d.read_metadata(path));
    EXPECT_EQ("Illegal Exif construction", d.error_text);
}

TEST_F(ReadMetadata, captures_file_info_and_resets_between_reads) {
    const std::string path = put("f.jpg", jpeg_with({com}));
    TimgData d(build_traces_and_tags);
    ASSERT_TRUE(d.read_metadata(path));
    EXPECT_EQ(path, d.source_path);
    EXPECT_EQ(std::int64_t(std::filesystem::file_size(path)), d.source_size);
    EXPECT_EQ(std::filesystem::last_write_time(path), d.source_time);

    // The second read uses the same object; a comment_section kept from the first would point at a
    // section of the earlier file.
    EXPECT_FALSE(d.read_metadata(put("g.jpg", jpeg_with({app0}))));
    EXPECT_EQ(nullptr, d.comment_section);
    EXPECT_EQ(nullptr, d.exif());
}

TEST_F(ReadMetadata, tiff_block_is_read_from_offset_eight) {
    // The block leaves out the 8-byte header, so it starts with ABCD, and 100 - 8 - 4 = 88 zero
    // bytes of the file follow. Its size is 256000 although the file has 100 bytes.
    std::string tiff = std::string("II\x2A\0\x40\0\0\0", 8) + "ABCD";
    tiff.resize(100, '\0');
    TimgData d(build_traces_and_tags);
    ASSERT_TRUE(d.read_metadata(put("a.tif", tiff)));
    ASSERT_NE(nullptr, d.exif());
    EXPECT_EQ(std::size_t(256000), d.block.size());
    EXPECT_EQ("ABCD", d.block.substr(0, 4));
    EXPECT_EQ(std::string(88, '\0'), d.block.substr(4, 88));
    EXPECT_TRUE(d.exif()->is_tiff);
    EXPECT_FALSE(d.exif()->byte_order_big_endian);
    EXPECT_FALSE(d.byte_order_big_endian);
    EXPECT_FALSE(d.reading_tiff);

    TimgData mm(build_traces_and_tags);
    // Four bytes are enough for a successful read: the header gives the byte order, though nothing
    // lies at offset eight.
    ASSERT_TRUE(mm.read_metadata(put("b.TIFF", std::string("MM\0\x2A", 4))));
    EXPECT_TRUE(mm.exif()->byte_order_big_endian);

    TimgData junk(build_traces_and_tags);
    EXPECT_FALSE(junk.read_metadata(put("c.nef", "XX not a tiff")));
    EXPECT_EQ("Not an EXIF file", junk.error_text);
    EXPECT_EQ(nullptr, junk.exif_section);
}

}  // namespace
}  // namespace pixelvane
