/*
 * Runs the command line in-process through run_cli and compares its exit status and captured text,
 * mostly for the info command. Fixtures are built in memory as JPEG, TIFF, QuickTime and CR3
 * bytes, written into a temporary folder and read back by path, so a test covers format detection,
 * parsing and printing together. A few tests call the text helpers directly with bytes and
 * expected strings. Where check or strip must agree with info, the same file is passed to them as
 * well. Tests over the sample corpora depend on those folders being present.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "byte_builder.h"
#include "cli/cli.h"
#include "cli/info_report.h"
#include "corpus.h"
#include "iptc_builder.h"
#include "makernote_builder.h"
#include "tiff_builder.h"

namespace pixelvane {
namespace {

// What one run of the program leaves behind. The streams are kept apart so that a test can demand
// an empty out while ignoring the wording in err.
struct InfoRun {
    int status;
    std::string out, err;
};

// Puts the command word in front of the given arguments and lets run_cli write into string
// streams, so the result is plain data that can be compared after the call.
InfoRun info(const std::vector<std::string>& args) {
    std::vector<std::string> all{"info"};
    all.insert(all.end(), args.begin(), args.end());
    std::ostringstream out, err;
    const int status = run_cli(all, out, err);
    return {status, out.str(), err.str()};
}

// UTF-8 as the standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF. Answers the offset of the first bad byte, or -1.
std::ptrdiff_t first_invalid_utf8(const std::string& s) {
    // The header has no increment: i moves by the length of the sequence just accepted, so it
    // points at a lead byte at the start of each round.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = std::uint8_t(s[i]);
        // The lead byte gives the length. 0x80 to 0xBF cannot start a sequence, 0xC0 and 0xC1
        // could only start overlong forms, and 0xF5 upwards would pass U+10FFFF, so these get 0.
        std::size_t n = b < 0x80                 ? 1
                        : b >= 0xC2 && b <= 0xDF ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
        // The length test has to come before the inner loop, which reads s[i + k] without looking
        // at the end. "\xE2\x9B" wants three bytes, has two, and is reported at offset 0.
        if (n == 0 || i + n > s.size()) return std::ptrdiff_t(i);
        // The shift leaves the payload bits of the lead byte: 0x7F >> 2 is 0x1F, >> 3 is 0x0F and
        // >> 4 is 0x07. For 0xC3 0xA9 this keeps 3, and the loop makes it 3 * 64 + 0x29 = 0xE9.
        std::uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            if ((std::uint8_t(s[i + k]) & 0xC0) != 0x80) return std::ptrdiff_t(i);
            c = (c << 6) | (std::uint8_t(s[i + k]) & 0x3F);
        }
        // Smallest code point that needs n bytes, indexed by n; entry 0 is a filler. It catches
        // overlong forms the lead byte does not show, such as E0 80 80, which decodes to 0 where
        // three bytes need at least 0x800.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // The upper bound is still needed after the lead byte test, because F4 90 80 80 has a
        // permitted lead but decodes to 0x110000.
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::ptrdiff_t(i);
        i += n;
    }
    return -1;
}

// Writes each 16-bit unit as two bytes in the wanted order. A character above U+FFFF is already a
// surrogate pair in a u16string, so U+1F913 becomes D83E DD13 and gives four bytes. No terminator
// is added; callers that need one append it.
std::string ucs2(const std::u16string& text, bool big_endian) {
    std::string out;
    for (const char16_t u : text) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

TEST(info_report, texts_become_valid_utf8_with_escapes) {
    // The converted text is stored in got while the table is being built, so the conversions have
    // all run before the first expectation is checked.
    struct Case {
        const char* name;
        std::string expected, got;
    };
    // Inputs holding a zero byte are given an explicit length, since a plain literal would end at
    // the zero. Backslashes in the input must come out doubled, or a text containing \xE9 as four
    // characters would look like an escaped byte. The last row counts units: a, b, the escape \x00
    // and the two-byte character make four, so the cut falls before the doubled backslash.
    const Case cases[] = {
        {"plain", "Canon EOS", escaped_text("Canon EOS")},
        {"utf-8 kept", "caf\xC3\xA9 \xF0\x9F\x98\x80", escaped_text("caf\xC3\xA9 \xF0\x9F\x98\x80")},
        {"latin-1 byte", "caf\\xE9", escaped_text("caf\xE9")},
        {"controls", "a\\x00\\x0A\\x7F\\xC2\\x85", escaped_text(std::string("a\0\n\x7F\xC2\x85", 6))},
        {"backslash doubled", "C:\\\\x", escaped_text("C:\\x")},
        {"overlong", "\\xC0\\x80", escaped_text("\xC0\x80")},
        {"surrogate", "\\xED\\xA0\\x80", escaped_text("\xED\xA0\x80")},
        {"cut sequence", "\\xE2\\x9B", escaped_text("\xE2\x9B")},
        {"table degree sign", "CounterClockwise 90\xC2\xB0", table_text("CounterClockwise 90\xB0")},
        {"table control", "a\\x01", table_text("a\x01")},
        {"ucs-2 LE", "T\xC3\xAFtle \xE2\x9B\xB7", ucs2_text(ucs2(u"T\u00EFtle \u26F7", false), false)},
        {"ucs-2 BE", "T\xC3\xAFtle", ucs2_text(ucs2(u"T\u00EFtle", true), true)},
        {"ucs-2 pair", "\xF0\x9F\xA4\x93", ucs2_text(ucs2(u"\U0001F913", false), false)},
        {"ucs-2 ends at zero", "ab", ucs2_text(ucs2(std::u16string(u"ab\0cd", 5), false), false)},
        {"ucs-2 lone surrogate", "\\x00\\xD8a",
         ucs2_text(ucs2(u"\xD800"
                        u"a",
                        false),
                   false)},
        {"ucs-2 odd byte", "a\\x62", ucs2_text(std::string("a\0b", 3), false)},
        {"ucs-2 control", "a\\x0A", ucs2_text(std::string("a\0\n\0", 4), false)},
        {"comment ascii", "hello", user_comment_value(std::string("ASCII\0\0\0hello  \0\0", 18), false)},
        {"comment unicode LE",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         user_comment_value(std::string("UNICODE\0", 8) + ucs2(u"Gr\u00FC\u00DFe  ", false), false)},
        {"comment unicode BE",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         user_comment_value(std::string("UNICODE\0", 8) + ucs2(u"Gr\u00FC\u00DFe", true), true)},
        {"comment unicode mark", "ab",
         user_comment_value(std::string("UNICODE\0\xFF\xFE", 10) + ucs2(u"ab", false), true)},
        {"comment undefined", "x\\xFF", user_comment_value(std::string("\0\0\0\0\0\0\0\0x\xFF", 10), false)},
        {"cut counts escapes once", "ab\\x00\xC3\xA9", display_cut("ab\\x00\xC3\xA9\\\\z", 4)},
    };
    // The second check also guards the table itself: an expected string that was mistyped as
    // broken UTF-8 would match an equally broken result, but would fail here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.got);
        EXPECT_EQ(-1, first_invalid_utf8(c.got));
    }
}

// A JPEG whose Exif block has IFD0 (Orientation, an XP title, an unknown tag,
// an Artist with a control and a Latin-1 byte, a long description), an Exif
// directory with a Unicode user comment, and a GPS directory; then an IPTC
// block and a comment.
struct TaggedJpeg {
    std::string bytes;
    // The report prints the pointer tags as numbers, so the expected text needs the offsets the
    // builder chose for the two directories.
    std::uint32_t exif_offset, gps_offset;
};

// Builds the same tags in either byte order, so one expected report can serve both. The Exif and
// GPS offsets are handed out because that report contains them.
TaggedJpeg tagged_jpeg(bool big_endian) {
    test::tiff_builder t(big_endian);
    const int ifd0 = t.add_directory(), exif = t.add_directory(), gps = t.add_directory();
    t.add_shorts(ifd0, 0x0112, {6});
    // The title is little-endian even when the block is big-endian, unlike the user comment below,
    // which follows the byte order of the block. The two zero bytes end the text and must not show
    // up in the report.
    t.add_bytes(ifd0, 0x9C9B, 1, ucs2(u"T\u00EFtle \u26F7", false) + std::string(2, '\0'));
    t.add_shorts(ifd0, 0x1234, {7});
    // The literal is split because \x01 followed directly by B would be read as the single hex
    // escape \x1B.
    t.add_ascii(ifd0, 0x013B,
                "A\x01"
                "B\xFF");
    // Longer than the 50 characters the text report shows, so that the text output proves the cut
    // and the JSON output proves that the full value is kept.
    t.add_ascii(ifd0, 0x010E, std::string(60, 'd'));
    t.add_pointer(ifd0, 0x8769, exif);
    t.add_pointer(ifd0, 0x8825, gps);
    t.add_bytes(exif, 0x9286, 7, std::string("UNICODE\0", 8) + ucs2(u"Gr\u00FC\u00DFe", big_endian));
    t.add_bytes(gps, 0x0000, 1, std::string("\x02\x02\x00\x00", 4));
    t.add_ascii(gps, 0x0001, "N");
    // Braced members are evaluated from left to right, so bytes() runs before the offset_of()
    // calls. The comment segment ends in a zero byte, which the report is expected to drop, while
    // the line break inside it becomes \x0A.
    return {test::jpeg_with({test::exif_segment(t.bytes()),
                             test::iptc::app13_segment(test::iptc::dataset(2, 90, "K\xC3\xB6ln")),
                             test::segment(0xFE, std::string("hi\nthere\0", 9))}),
            t.offset_of(exif), t.offset_of(gps)};
}

TEST(info_report, blocks_with_headings_and_utf8_values_in_both_byte_orders) {
    // "MM" and "II" in the trace are the marks a TIFF header uses for big-endian and
    // little-endian.
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        test::TempDir dir;
        const std::string path = dir.file("tagged.jpg");
        const TaggedJpeg jpeg = tagged_jpeg(big);
        test::write_file(path, jpeg.bytes);
        const InfoRun r = info({path});
        EXPECT_EQ(0, r.status);
        // The whole output is compared, so order and line breaks count as well. Tags keep the
        // order of their directory: Artist (0x013B) was added before Image Description (0x010E)
        // and is printed first. User Comment comes from the Exif directory, yet is expected before
        // the Exif Offset pointer that leads to it.
        EXPECT_EQ("== " + path +
                      " ==\n"
                      "-- Exif --\n"
                      "Orientation = CounterClockwise 90\xC2\xB0\n"
                      "Title = T\xC3\xAFtle \xE2\x9B\xB7\n"
                      "Artist = A\\x01B\\xFF\n"
                      "Image Description = " +
                      std::string(50, 'd') +
                      "\n"
                      "User Comment = Gr\xC3\xBC\xC3\x9F"
                      "e\n"
                      "Exif Offset = " +
                      std::to_string(jpeg.exif_offset) +
                      "\n"
                      "GPSInfo = " +
                      std::to_string(jpeg.gps_offset) +
                      "\n"
                      "(1 unknown tag hidden; --verbose lists them)\n"
                      "-- GPS --\n"
                      "GPSVersion ID = 2, 2, 0, 0\n"
                      "GPSLatitude Ref = N\n"
                      "-- IPTC --\n"
                      "City = K\xC3\xB6ln\n"
                      "-- Comment --\n"
                      "Comment = hi\\x0Athere\n",
                  r.out);

        const InfoRun verbose = info({"--verbose", path});
        // In verbose mode the unknown tag appears at its own place, straight after Title, and the
        // summary line about hidden tags has to vanish.
        EXPECT_NE(std::string::npos, verbose.out.find("\nTitle = T\xC3\xAFtle \xE2\x9B\xB7\nUnknown (0x1234) = 7\n"));
        EXPECT_EQ(std::string::npos, verbose.out.find("hidden"));
    }
}

TEST(info_report, maker_note_block_is_named_after_the_maker) {
    test::camera_exif exif{.make = "Canon", .model = "Canon PowerShot S40"};
    // One tag the program has a name for and one it does not, so the block has a line to show and
    // a tag to hide.
    exif.note = test::bare_note(test::directory_builder().ascii(0x0009, "Owner").shorts(0x0099, {5}));
    test::TempDir dir;
    const std::string path = dir.file("canon.jpg");
    test::write_file(path, exif.jpeg());
    const InfoRun r = info({path});
    // The searched text starts with a line break and runs across three lines, which proves that
    // the heading starts a line and that no other tag stands between it and the summary.
    EXPECT_NE(std::string::npos, r.out.find("\n-- Maker note (Canon) --\nOwnerName = Owner\n(1 unknown tag hidden;"))
        << r.out;
    EXPECT_NE(std::string::npos, info({"-v", path}).out.find("\nOwnerName = Owner\nUnknown (0x0099) = 5\n"));
}

TEST(info_report, json_holds_every_block_with_full_values_and_escaped_names) {
    test::TempDir dir;
    // 0xFF never occurs in UTF-8, so this name can only enter the JSON output in escaped form.
    const std::string path = dir.file("odd \xFF name.jpg");
    test::write_file(path, tagged_jpeg(false).bytes);
    const std::string plain = dir.file("plain.jpg");
    test::write_file(plain, test::jpeg_with({}));
    const std::string missing = dir.file("missing.jpg");

    // The results must come in the order of the arguments. The missing file makes the status 1 but
    // must not stop the other two from being reported.
    const InfoRun r = info({"--json", path, plain, missing});
    EXPECT_EQ(1, r.status);
    // This stops the test before parsing, because the JSON parser throws on invalid UTF-8 and the
    // failure would then no longer name the cause.
    ASSERT_EQ(-1, first_invalid_utf8(r.out));
    const auto json = nlohmann::json::parse(r.out);
    ASSERT_EQ(3u, json.size());

    const auto& tagged = json[0];
    EXPECT_EQ(dir.path() + "/odd \\xFF name.jpg", tagged["path"]);
    // JSON objects compare by their keys and values and not by the order they were written in, so
    // this also fails when a field is added or lost.
    EXPECT_EQ((nlohmann::json{{"number", 0x0112},
                              {"name", "Orientation"},
                              {"caption", "Orientation"},
                              {"value", "CounterClockwise 90\xC2\xB0"}}),
              tagged["exif"][0]);
    // Index 3 counts shown tags: Orientation, Title, Artist, Image Description. The unknown tag
    // between Title and Artist is left out without --verbose.
    EXPECT_EQ(std::string(60, 'd'), tagged["exif"][3]["value"]);  // not cut for display
    EXPECT_EQ("N", tagged["gps"][1]["value"]);
    EXPECT_EQ((nlohmann::json{
                  {"record", 2}, {"number", 90}, {"name", "City"}, {"caption", "City"}, {"value", "K\xC3\xB6ln"}}),
              tagged["iptc"][0]);
    EXPECT_EQ("hi\\x0Athere", tagged["comment"]);
    for (const auto& tag : tagged["exif"]) EXPECT_NE("Unknown", tag["name"]);

    // The exact comparison rules out empty blocks: a readable file without metadata has just its
    // path and the false flag, and an unreadable one has an error in place of the flag.
    EXPECT_EQ((nlohmann::json{{"path", plain}, {"metadata", false}}), json[1]);
    EXPECT_EQ((nlohmann::json{{"path", missing}, {"error", "No such file or directory"}}), json[2]);

    const auto verbose = nlohmann::json::parse(info({"--json", "--verbose", path}).out);
    // With --verbose the unknown tag takes index 2, between Title and Artist. Its caption carries
    // the number, so several unknown tags can be told apart.
    EXPECT_EQ(
        (nlohmann::json{{"number", 0x1234}, {"name", "Unknown"}, {"caption", "Unknown (0x1234)"}, {"value", "7"}}),
        verbose[0]["exif"][2]);
}

TEST(info_report, no_metadata_is_no_error_and_unreadable_or_unknown_files_are) {
    test::TempDir dir;
    const std::string plain = dir.file("plain.jpg");
    test::write_file(plain, test::jpeg_with({}));
    const std::string other = dir.file("notes.txt");
    test::write_file(other, "text");
    struct Case {
        std::string path;
        int status;
        std::string line;
    };
    // Finding nothing is a success with status 0. A file that cannot be read still gets its
    // heading, and the reason is printed on out, where the other results go.
    for (const Case& c : {Case{plain, 0, "No metadata."}, Case{other, 1, "Cannot read: not a format Pixelvane reads"},
                          Case{dir.file("missing.jpg"), 1, "Cannot read: No such file or directory"}}) {
        SCOPED_TRACE(c.path);
        const InfoRun r = info({c.path});
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ("== " + c.path + " ==\n" + c.line + "\n", r.out);
    }
    // A folder stands for the images below it.
    EXPECT_EQ("== " + plain + " ==\nNo metadata.\n", info({dir.path()}).out);
    // The failure sits in the middle on purpose: a good file after it must not set the status back
    // to 0.
    EXPECT_EQ(1, info({plain, dir.file("missing.jpg"), plain}).status);
}

// A one-strip TIFF file whose IFD0 (Make, Model, an Exif and a GPS
// directory) sits at its end, as many cameras write it: at offset 8 the
// file holds pixels.
std::string tiff_with_ifd0_at_the_end(bool big_endian) {
    test::tiff_builder t(big_endian);
    const int ifd0 = t.add_directory(), exif = t.add_directory(), gps = t.add_directory();
    // Must equal the number of add calls on ifd0 below, pointers included. The directory is later
    // copied by this size, so a new entry without a new count would cut the copy short.
    constexpr std::uint16_t ifd0_entries = 8;
    t.add_shorts(ifd0, 0x0100, {4});           // ImageWidth
    t.add_shorts(ifd0, 0x0101, {4});           // ImageLength
    t.add_ascii(ifd0, 0x010F, "Drone Maker");  // Make
    t.add_ascii(ifd0, 0x0110, "Flyer 2");      // Model
    // The position of the pixels is unknown until the directory has been moved, so a raw entry
    // (type 4, one value) reserves the field and the value is patched in at the end.
    t.add_raw_entry(ifd0, 0x0111, 4, 1, 0);    // StripOffsets, set below
    t.add_long(ifd0, 0x0117, 16);              // StripByteCounts
    t.add_pointer(ifd0, 0x8769, exif);
    t.add_pointer(ifd0, 0x8825, gps);
    t.add_ascii(exif, 0x9003, "2024:05:06 07:08:09");  // DateTimeOriginal
    t.add_ascii(gps, 0x0001, "N");                     // GPSLatitudeRef
    std::string file = t.bytes();
    // IFD0 again at the end (its values stay where they are), the header
    // pointing there, and its first place overwritten with pixels.
    const std::size_t directory_size = 2 + 12 * std::size_t(ifd0_entries) + 4;
    // Rounds up to an even offset, which TIFF demands for directories: 201 becomes 202, and 202
    // stays as it is.
    const std::size_t moved = file.size() + file.size() % 2;
    file.resize(moved, '\0');
    // Copies the directory from its first place right behind the eight-byte header. This has to
    // happen before that place is overwritten below. Offsets in TIFF count from the start of the
    // file, so the copied entries still find their values.
    file += file.substr(8, directory_size);
    const std::size_t pixels_at = file.size();
    file += std::string(16, '\x55');
    // Bytes 4 to 7 of the header hold the offset of the first directory. t.u32 is used so that the
    // number follows the byte order of the file.
    file.replace(4, 4, t.u32(std::uint32_t(moved)));
    // Skips the entry count (2), four entries of 12 bytes, then tag, type and item count (8) of
    // the fifth entry, which is moved + 58. StripOffsets must therefore stay the fifth entry of
    // IFD0.
    file.replace(moved + 2 + 4 * 12 + 8, 4, t.u32(std::uint32_t(pixels_at)));  // the StripOffsets field
    // Destroys the old directory. A reader that expects IFD0 at offset 8 without following the
    // header would find 0x5555 as the entry count in either byte order.
    file.replace(8, directory_size, std::string(directory_size, '\x55'));
    return file;
}

TEST(info_report, shows_the_exif_and_gps_of_a_tiff_wherever_its_directories_are) {
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        test::TempDir dir;
        const std::string path = dir.file("far.tif");
        test::write_file(path, tiff_with_ifd0_at_the_end(big));

        const InfoRun text = info({path});
        EXPECT_EQ(0, text.status);
        // The lines are searched one by one, since the offsets and image tags that also appear in
        // the report do not matter here. The added line break makes sure that each value ends
        // where expected.
        for (const char* line : {"-- Exif --", "Make = Drone Maker", "Model = Flyer 2",
                                 "Date Time Original = 2024:05:06 07:08:09", "-- GPS --", "GPSLatitude Ref = N"})
            EXPECT_NE(std::string::npos, text.out.find(std::string(line) + "\n")) << line << "\n" << text.out;

        const nlohmann::json json = nlohmann::json::parse(info({"--json", path}).out);
        ASSERT_EQ(1u, json.size());
        EXPECT_TRUE(json[0].contains("exif")) << json.dump(2);
        EXPECT_TRUE(json[0].contains("gps")) << json.dump(2);
        EXPECT_NE(std::string::npos, json[0]["gps"].dump().find("GPSLatitude")) << json.dump(2);
    }
}

TEST(info_report, option_errors_are_usage_errors) {
    // An unknown option, and two calls that name no file. Status 2 separates wrong usage from
    // status 1 for files that fail, and nothing may reach out, where a script would take it for a
    // report.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--jsn", "a.jpg"}, {"--json"}, {"--"}}) {
        const InfoRun r = info(args);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("", r.out);
    }
    test::TempDir dir;
    const std::string dashed = dir.file("-v.jpg");
    test::write_file(dashed, test::jpeg_with({}));
    EXPECT_EQ("== " + dashed + " ==\nNo metadata.\n", info({"--", dashed}).out);
}

// Like info(), but the caller supplies the command word, so that check and strip can be run on the
// same files.
InfoRun command(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = run_cli(args, out, err);
    return {status, out.str(), err.str()};
}

// Little-endian Exif with Make and a GPS directory holding the latitude's
// reference.
std::string exif_with_gps(const std::string& make) {
    test::tiff_builder t(false);
    const int ifd0 = t.add_directory(), gps = t.add_directory();
    t.add_ascii(ifd0, 0x010F, make);
    t.add_pointer(ifd0, 0x8825, gps);
    t.add_ascii(gps, 0x0001, "N");
    return test::exif_segment(t.bytes());
}

// An XMP segment whose packet holds the given rdf:Description element.
std::string xmp_segment(const std::string& description) {
    // The length 29 is the 28 characters of the identifier and the zero byte that ends it. Without
    // the explicit length the zero would be lost and the packet would no longer be set apart from
    // the identifier.
    return test::segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                   "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
                                   description + "</rdf:RDF></x:xmpmeta>");
}

// A gain-map JPEG whose XMP names the gain map, which follows the primary
// picture's EOI with its own Exif (Make, GPS) and gain-map XMP.
std::string gain_map_jpeg() {
    // The second picture is built first because its exact size has to be written into the XMP of
    // the primary one.
    const std::string map = test::jpeg_with(
        {exif_with_gps("MapCam"),
         xmp_segment("<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
                     "hdrgm:Version=\"1.0\" hdrgm:GainMapMax=\"2.5\"/>")},
        8, 8);
    const std::string primary_xmp = xmp_segment(
        "<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" hdrgm:Version=\"1.0\"><Container:Directory>"
        "<rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" "
        "Item:Mime=\"image/jpeg\"/></rdf:li><rdf:li rdf:parseType=\"Resource\"><Container:Item "
        "Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"" +
        std::to_string(map.size()) + "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description>");
    // The map is appended without any gap. The Item:Length written above is its full size, so the
    // last bytes of the file are exactly the picture the directory describes.
    return test::jpeg_with({primary_xmp}) + map;
}

// What a later picture holds is shown under its own heading, and the
// classic check names it: no classic strip reaches it.
TEST(info_report, shows_each_later_picture_under_its_own_heading) {
    test::TempDir dir;
    const std::string path = dir.file("hdr.jpg");
    test::write_file(path, gain_map_jpeg());

    const InfoRun text = info({path});
    EXPECT_EQ(0, text.status);
    // Make has to follow the picture's heading directly. The primary picture has no Exif, so
    // nothing named MapCam may belong to it.
    const std::size_t heading = text.out.find("\n-- Picture 2 --\n-- Exif --\nMake = MapCam\n");
    ASSERT_NE(std::string::npos, heading) << text.out;
    // The search starts at the heading of the second picture, so a line printed under the first
    // one does not count.
    for (const char* line : {"-- GPS --\nGPSLatitude Ref = N\n", "hdrgm:GainMapMax = 2.5\n"})
        EXPECT_NE(std::string::npos, text.out.find(line, heading)) << line << "\n" << text.out;
    // The inner search finds the first MapCam after the heading, and the outer one continues a
    // byte further on and must find no other.
    EXPECT_EQ(std::string::npos, text.out.find("MapCam", text.out.find("MapCam", heading) + 1)) << "shown once";

    // With --keep the tags carry a kept field. Make is expected to be false here even though
    // camera is to be kept, because it belongs to a later picture.
    const nlohmann::json json = nlohmann::json::parse(info({"--json", "--keep", "camera", path}).out);
    ASSERT_EQ(1u, json.size());
    EXPECT_EQ(true, json[0]["metadata"]);
    ASSERT_EQ(1u, json[0]["pictures"].size()) << json.dump(2);
    const auto& picture = json[0]["pictures"][0];
    // Pictures are numbered from the primary one as 1, so the first element of the array is
    // picture 2.
    EXPECT_EQ(2, picture["picture"]);
    EXPECT_EQ((nlohmann::json{
                  {"number", 0x010F}, {"name", "Make"}, {"caption", "Make"}, {"value", "MapCam"}, {"kept", false}}),
              picture["exif"][0]);
    EXPECT_EQ("N", picture["gps"][0]["value"]);
    EXPECT_FALSE(json[0].contains("exif")) << "the primary picture holds no Exif";

    const InfoRun check = command({"check", path});
    EXPECT_EQ(1, check.status);
    // Blocks of the primary picture come first and are named without a place. The GPS directory of
    // the second picture is not listed apart from its Exif.
    EXPECT_NE(std::string::npos,
              check.out.find("hdr.jpg -> still holds: XMP, Exif in the second picture, XMP in the second picture\n"))
        << check.out;
    // A plain picture has no later one.
    const std::string plain = dir.file("plain.jpg");
    test::write_file(plain, test::jpeg_with({}));
    // The key is missing altogether when there is no later picture; it is not an empty array.
    EXPECT_FALSE(nlohmann::json::parse(info({"--json", plain}).out)[0].contains("pictures"));
}

// A TIFF fax as fax servers write it, its IFD0 after the values: its text
// tags, and an XMP entry whose value lies past the end of the file, which
// keeps the directories from being read as one Exif block.
std::string fax_with_damaged_value() {
    test::tiff_builder t(false);
    const int ifd0 = t.add_directory();
    // Has to match the nine entries added below, because the size of the copied directory is
    // worked out from it: 2 + 108 + 4 = 114 bytes.
    constexpr std::size_t entries = 9;
    t.add_shorts(ifd0, 0x0100, {8});                               // ImageWidth
    t.add_shorts(ifd0, 0x0101, {2});                               // ImageLength
    t.add_shorts(ifd0, 0x0103, {3});                               // Compression: CCITT T.4
    t.add_ascii(ifd0, 0x010D, "/home/anna/letters/tax-2023.tif");  // DocumentName
    t.add_ascii(ifd0, 0x010E, "Fax from +44 20 7946 0000");        // ImageDescription
    // The strip offset is known from the start, so unlike in tiff_with_ifd0_at_the_end no patch is
    // needed. Offset 8 is where the filler bytes end up once the directory has been moved away.
    t.add_raw_entry(ifd0, 0x0111, 4, 1, 8);                        // StripOffsets: the old directory's place
    t.add_long(ifd0, 0x0117, 2);                                   // StripByteCounts
    t.add_ascii(ifd0, 0x0131, "HylaFAX");                          // Software
    // Claims 200 bytes at an offset of almost 16 MiB, in a file of a few hundred bytes, so the
    // value cannot be read.
    t.add_raw_entry(ifd0, 0x02BC, 1, 200, 0x00FFFFF0);             // XMP, past the end
    std::string file = t.bytes();
    // IFD0 again at the end (its values stay where they are), the header
    // pointing there, its first place overwritten with pixels.
    const std::size_t directory_size = 2 + 12 * entries + 4;
    const std::size_t moved = file.size() + file.size() % 2;
    file.resize(moved, '\0');
    // The copy has to be taken before the first place is overwritten. The text values are not
    // moved, and the absolute offsets in the copied entries still lead to them.
    file += file.substr(8, directory_size);
    file.replace(4, 4, t.u32(std::uint32_t(moved)));
    file.replace(8, directory_size, std::string(directory_size, '\x55'));
    return file;
}

// info shows every block a check names, wherever the file holds it.
TEST(info_report, shows_every_block_a_check_names) {
    const std::string app7 = test::segment(0xE7, "vendor seven"), app8 = test::segment(0xE8, "vendor eight"),
                      app9 = test::segment(0xE9, "vendor nine");
    const std::string jfif = test::segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    // The lines are pieces that must occur somewhere in the report. A piece may span a heading and
    // the value after it, which ties the value to its block.
    struct Case {
        const char* name;
        const char* file_name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // The first two rows put other segments in front of the Exif segment, so a reader that expects
    // it at a fixed place would miss it. In the last row the tags appear under a Text heading,
    // because the damaged entry keeps the directory from being read as an Exif block.
    const Case cases[] = {
        {"Exif behind three vendor segments",
         "phone.jpg",
         test::jpeg_with({jfif, app7, app8, app9, exif_with_gps("HUAWEI")}),
         {"-- Exif --\nMake = HUAWEI\n", "-- GPS --\nGPSLatitude Ref = N\n"}},
        {"Exif behind an XMP segment",
         "edited.jpg",
         test::jpeg_with({xmp_segment("<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                                      "xmp:CreatorTool=\"Ed\"/>"),
                          exif_with_gps("EditCam")}),
         {"-- Exif --\nMake = EditCam\n", "-- XMP --\nxmp:CreatorTool = Ed\n"}},
        {"fax text tags behind a damaged value",
         "fax.tif",
         fax_with_damaged_value(),
         {"-- Text --\nDocument Name = /home/anna/letters/tax-2023.tif\n",
          "Image Description = Fax from +44 20 7946 0000\n", "Software = HylaFAX\n"}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file_name);
        test::write_file(path, c.bytes);
        const InfoRun r = info({path});
        EXPECT_EQ(0, r.status);
        for (const std::string& line : c.lines) EXPECT_NE(std::string::npos, r.out.find(line)) << line << r.out;
        // Status 1 means that check found something in the file, which is the other half of the
        // claim: what check objects to, info has just shown.
        EXPECT_EQ(1, command({"check", "--all", path}).status);
    }
}

// Content that does not follow its format gets the same words from info,
// check and a strip of all metadata.
TEST(info_report, damaged_files_get_the_words_check_gives) {
    // The name serves as file name and as trace label. Its extension matters, because an empty
    // file has no content from which a format could be told.
    struct Case {
        const char* name;
        std::string reason;
    };
    const Case cases[] = {
        {"empty.png", "not a PNG file"},
        {"empty.gif", "not a GIF file"},
        {"empty.webp", "not a WebP file"},
        {"empty.jxl", "not a JPEG XL file"},
        {"empty.tif", "not a TIFF file"},
        {"empty.heic", "not a HEIF file"},
        {"empty.jpg", "JPEG structure error: no start-of-image marker at offset 0"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        test::write_file(path, "");
        const InfoRun r = info({path});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("== " + path + " ==\nCannot read: " + c.reason + "\n", r.out);
        // check and strip put the reason behind an arrow, while info prints it after "Cannot
        // read:". The reason itself is the same string in each case, so a change of wording in one
        // command shows up here.
        const std::string entry = " -> Error: " + c.reason + "\n";
        EXPECT_NE(std::string::npos, command({"check", path}).out.find(entry));
        EXPECT_NE(std::string::npos, command({"check", "--all", path}).out.find(entry));
        // A strip of all metadata reports an empty JPEG as the JPEG decoder does.
        if (std::string(c.name) != "empty.jpg") {
            EXPECT_NE(std::string::npos, command({"strip", "--all", "--dry-run", path}).out.find(entry));
        }
    }
}

TEST(info_report, every_corpus_file_gives_utf8_json_and_a_readable_length) {
    const auto files = test::corpus_files({".jpg", ".jpeg", ".tif", ".tiff", ".nef"});
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_DIR);
    // A corpus that is present but holds no matching file fails the test; otherwise the loop would
    // run zero times and the test would pass without checking anything.
    ASSERT_FALSE(files.empty()) << "no camera files in " << PIXELVANE_CORPUS_DIR;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const InfoRun text = info({file});
        EXPECT_EQ(0, text.status);
        EXPECT_EQ(-1, first_invalid_utf8(text.out));
        // An upper limit: the text report of a camera file may have at most 300 lines. It is
        // measured without --verbose, so the hidden unknown tags do not count.
        EXPECT_GE(300, std::count(text.out.begin(), text.out.end(), '\n'));

        // --verbose brings the unknown tags into the output too, so their values are put through
        // the UTF-8 check as well.
        const InfoRun json = info({"--json", "--verbose", file});
        EXPECT_EQ(-1, first_invalid_utf8(json.out));
        // Declared outside the assertion, because the macro runs its statement in a block of its
        // own and the parsed value is needed afterwards.
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(json.out));
        ASSERT_EQ(1u, parsed.size());
        EXPECT_FALSE(parsed[0].contains("error"));
    }
}

TEST(info_report, iso6709_positions_read_as_degrees) {
    struct Case {
        const char* text;
        const char* degrees;  // null: not a position
    };
    // The count of digits before the decimal point selects the form. 4851.5 is 48 degrees and 51.5
    // minutes, 48 + 51.5 / 60 = 48.8583; 485130 is 48 degrees, 51 minutes and 30 seconds, which
    // gives the same. Trailing zeros are dropped. The rejected rows lack the closing slash, exceed
    // 90 degrees of latitude, lack the first sign, lack a longitude, or are no position.
    const Case cases[] = {
        {"+48.8584+002.2945/", "48.8584 N, 2.2945 E"},
        {"+38.1893-119.9558+2004.158/", "38.1893 N, 119.9558 W, 2004.158 m"},
        {"-33.8568+151.2153-012.5/", "33.8568 S, 151.2153 E, -12.5 m"},
        {"+51.5932-0.2431/", "51.5932 N, 0.2431 W"},
        {"+4851.5+00217.7/", "48.8583 N, 2.295 E"},
        {"+485130+0021742/", "48.8583 N, 2.295 E"},
        {"+00.0000+000.0000/", "0 N, 0 E"},
        {"+48.8584+002.2945", nullptr},
        {"+91.0000+002.0000/", nullptr},
        {"48.8584+002.2945/", nullptr},
        {"+48.8584/", nullptr},
        {"Apple", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::string> got = iso6709_degrees(c.text);
        // A null pointer marks text that must be rejected, so there the result has to be empty and
        // not an empty string.
        if (c.degrees)
            EXPECT_EQ(got, std::optional<std::string>(c.degrees));
        else
            EXPECT_FALSE(got) << *got;
    }
}

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// The size field counts its own four bytes and the four of the type, hence the 8. The type must be
// exactly four bytes long, which also allows a binary number made by be32 in its place.
std::string box(const std::string& type, const std::string& payload) {
    return be32(std::uint32_t(8 + payload.size())) + type + payload;
}

// A QuickTime text item: its size, a language, the text.
std::string text_item(const std::string& type, const std::string& text) {
    // Size and language take two bytes each. The size covers the text alone, so the text has to
    // stay below 65536 bytes.
    return box(type, std::string{char(text.size() >> 8), char(text.size() & 0xFF), '\x15', '\xC7'} + text);
}

TEST(info_report, a_movie_shows_its_quicktime_items_in_text_and_json) {
    // After four zero bytes comes the number of keys, then each key as a size, the namespace mdta
    // and its name. That is the layout of a box, so box() can write it.
    const std::string keys = box("keys", be32(0) + be32(2) + box("mdta", "com.apple.quicktime.make") +
                                             box("mdta", "com.apple.quicktime.location.ISO6709"));
    // The type of an item is the position of its key in the list above, counted from 1, so item 1
    // is the make and item 2 the location. Inside data, the first number gives the kind of value
    // (1 is UTF-8 text) and the second the locale.
    const std::string ilst =
        box("ilst", box(be32(1), box("data", be32(1) + be32(0) + "Apple")) +
                        box(be32(2), box("data", be32(1) + be32(0) + "+48.8584+002.2945+035.000/")));
    const std::string movie =
        box("ftyp", "qt  " + be32(0) + "qt  ") +
        box("moov", box("udta", text_item("\xA9xyz", "+38.1893-119.9558/") + text_item("\xA9mod", "iPhone 5")) +
                        box("meta", keys + ilst)) +
        box("mdat", "");
    test::TempDir dir;
    const std::string path = dir.file("clip.mov");
    test::write_file(path, movie);
    const InfoRun text = info({path});
    EXPECT_EQ(0, text.status);
    EXPECT_EQ("== " + path +
                  " ==\n-- QuickTime --\n"
                  "\xC2\xA9xyz = +38.1893-119.9558/ (38.1893 N, 119.9558 W)\n"
                  "\xC2\xA9mod = iPhone 5\n"
                  "com.apple.quicktime.make = Apple\n"
                  "com.apple.quicktime.location.ISO6709 = +48.8584+002.2945+035.000/ (48.8584 N, 2.2945 E, 35 m)\n",
              text.out);
    const nlohmann::json json = nlohmann::json::parse(info({"--json", path}).out);
    ASSERT_EQ(1u, json.size());
    ASSERT_EQ(4u, json[0]["quicktime"].size()) << json.dump(2);
    // Index 2 is the first item named through the key list, since the two udta items take 0 and 1.
    EXPECT_EQ("com.apple.quicktime.make", json[0]["quicktime"][2]["name"]);
    EXPECT_EQ("Apple", json[0]["quicktime"][2]["value"]);
}

TEST(info_report, every_corpus_movie_shows_a_quicktime_block_in_valid_utf8) {
    // The video corpus sits beside the formats corpus.
    const std::string folder =
        (std::filesystem::path(PIXELVANE_CORPUS_FORMATS_DIR).parent_path() / "corpus-video").native();
    // One known file stands for the whole folder: the checks after this line open other files by
    // name and rely on the folder being complete.
    PIXELVANE_SKIP_WITHOUT_CORPUS(folder + "/iphone_5_ios8_udta_and_keys_location.mov");
    const InfoRun live = info({folder + "/iphone_13_pro_live_photo_content_identifier.mov"});
    for (const char* line :
         {"-- QuickTime --\n", "com.apple.quicktime.content.identifier = ", "Track 4 = Live Photo track (mebx)\n"})
        EXPECT_NE(std::string::npos, live.out.find(line)) << line << "\n" << live.out;
    const InfoRun gopro = info({folder + "/gopro_max_hero_mode_gpmd_gps_udta_serials.mp4"});
    EXPECT_NE(std::string::npos, gopro.out.find("Track 4 = GPS track (gpmd)\n")) << gopro.out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        // The folder may hold other files besides movies, and these are skipped by their
        // extension. The comparison is case-sensitive.
        if (!(name.ends_with(".mov") || name.ends_with(".mp4") || name.ends_with(".m4v") || name.ends_with(".3g2")))
            continue;
        SCOPED_TRACE(name);
        const InfoRun json = info({"--json", entry.path()});
        EXPECT_EQ(-1, first_invalid_utf8(json.out));
        // accept() answers whether the text is well-formed without throwing, so one bad file does
        // not end the loop.
        EXPECT_TRUE(nlohmann::json::accept(json.out));
    }
}

// A CR3 file: the movie box holds Canon's uuid box with the four TIFF
// structures (IFD0, Exif, maker note, GPS); XMP in its own uuid box.
std::string canon_raw_file() {
    // Makes one complete little-endian TIFF structure with a single directory, which the callback
    // fills before the bytes are taken. Each structure has its own header, so its offsets count
    // from its own start and not from the start of the CR3 file.
    const auto structure = [](const std::function<void(test::tiff_builder&, int)>& fill) {
        test::tiff_builder t(false);
        fill(t, t.add_directory());
        return t.bytes();
    };
    const std::string cmt1 = structure([](test::tiff_builder& t, int d) {
        t.add_ascii(d, 0x010F, "Canon");
        t.add_ascii(d, 0x0110, "Canon EOS R5");
    });
    const std::string cmt2 = structure([](test::tiff_builder& t, int d) { t.add_rational(d, 0x829A, {{1, 250}}); });
    const std::string cmt3 = structure([](test::tiff_builder& t, int d) { t.add_ascii(d, 0x0006, "Canon EOS R5"); });
    const std::string cmt4 = structure([](test::tiff_builder& t, int d) {
        t.add_bytes(d, 0x0000, 1, std::string("\x02\x03\x00\x00", 4));
        t.add_ascii(d, 0x0001, "N");
    });
    // Both boxes have the type uuid, so these 16 bytes at the start of the payload are what tells
    // them apart. They must come before any other content.
    const std::string canon_uuid("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
    const std::string xmp_uuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/></rdf:RDF></x:xmpmeta>";
    // The file type box holds the major brand, a version number and a list of compatible brands of
    // four characters each, so "crx isom" is two of them.
    return box("ftyp", "crx " + be32(1) + "crx isom") +
           box("moov", box("uuid", canon_uuid + box("CMT1", cmt1) + box("CMT2", cmt2) + box("CMT3", cmt3) +
                                       box("CMT4", cmt4))) +
           box("uuid", xmp_uuid + xmp) + box("mdat", std::string(32, '\x11'));
}

TEST(info_report, a_canon_raw_file_shows_its_exif_maker_note_gps_and_xmp_whatever_its_name) {
    test::TempDir dir;
    // The second name claims to be a JPEG. The same output is expected, so the format has to be
    // taken from the content when there is some.
    for (const char* name : {"shot.cr3", "shot.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        test::write_file(path, canon_raw_file());
        const InfoRun text = info({path});
        EXPECT_EQ(0, text.status);
        for (const char* line : {"-- Exif --\n", "Model = Canon EOS R5\n", "Exposure Time = 1/250 sec\n", "-- GPS --\n",
                                 "GPSLatitude Ref = N\n", "-- Maker note (Canon) --\n", "ImageType = Canon EOS R5\n",
                                 "-- XMP --\n", "xmp:Rating = 3\n"})
            EXPECT_NE(std::string::npos, text.out.find(line)) << line << "\n" << text.out;
    }
}

// check names what a raw camera file holds, which stays in it, and answers
// 1; the strip refuses it whatever its name.
TEST(check_raw_camera, names_what_a_raw_file_holds_and_strip_refuses_it) {
    test::TempDir dir;
    test::write_file(dir.file("shot.cr3"), canon_raw_file());
    test::write_file(dir.file("renamed.mov"), canon_raw_file());
    // The answer must not depend on the mode, since none of the options changes what stays in a
    // raw file. The first list spells out its type because the bare braces after it offer nothing
    // to deduce one from.
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--all"}, {"--all", "--keep", "date"}}) {
        for (const char* name : {"shot.cr3", "renamed.mov"}) {
            SCOPED_TRACE(name);
            std::vector<std::string> args = {"check"};
            args.insert(args.end(), mode.begin(), mode.end());
            args.push_back(dir.file(name));
            std::ostringstream out, err;
            EXPECT_EQ(1, run_cli(args, out, err));
            // check names the file without its folder, unlike the headings of info, which repeat
            // the path as given.
            EXPECT_EQ(std::string(name) +
                          " -> still holds: Exif, maker note, GPS, XMP (raw camera files are left as they are)\n",
                      out.str());
        }
    }
    const std::string dng = std::string(PIXELVANE_CORPUS_FORMATS_DIR) + "/dng_canon_350d_fixture.dng";
    // This sample comes from the corpus, so its part is left out when the file is absent, while
    // the rest of the test still runs.
    if (std::filesystem::exists(dng)) {
        std::ostringstream out, err;
        EXPECT_EQ(1, run_cli({"check", dng}, out, err));
        EXPECT_EQ(
            "dng_canon_350d_fixture.dng -> still holds: Exif, XMP, maker note (raw camera files are left as they "
            "are)\n",
            out.str());
    }
    std::ostringstream out, err;
    EXPECT_EQ(1, run_cli({"strip", "--all", dir.file("renamed.mov")}, out, err));
    EXPECT_NE(std::string::npos, out.str().find("raw camera files are left as they are")) << out.str();
    // canon_raw_file() yields the same bytes on each call, so comparing with a fresh copy proves
    // that the refused strip has not touched the file.
    EXPECT_EQ(test::read_file(dir.file("renamed.mov")), canon_raw_file());
}

}  // namespace
}  // namespace pixelvane
