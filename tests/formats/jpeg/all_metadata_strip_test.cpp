/*
 * Checks the strip that removes all metadata from a JPEG while keeping what decoding needs. Most
 * tests place segments around one tiny picture, split into its tables and its image data, and
 * compare the result with bytes put together by hand. A source is first turned into a plan, and
 * the plan then drives the writer in memory; strip_file goes from path to path and must give the
 * same bytes. The rest covers refusals, the check of a finished copy, the survey's wording, the
 * classic mode beside this one, and real files compared by their decoded pixels.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "base/format_error.h"
#include "byte_builder.h"
#include "corpus.h"
#include "exiftool.h"
#include "formats/jpeg/all_metadata_strip.h"
#include "full_strip_file.h"
#include "jpeg_segments.h"
#include "metadata/img_data.h"
#include "metadata/metadata_survey.h"

namespace pixelvane {
namespace {

using test::segment;
using namespace test::jpeg;

// The all-metadata copy made in memory, checked as the file step checks it.
std::string strip_in_memory(const std::string& source, FullStripPlan* plan_out = nullptr) {
    MemoryBytes src(source);
    const FullStripPlan plan = plan_full_strip(src);
    // Hands the plan out as well, for tests that look at what it marks as removed and not just at
    // the bytes written.
    if (plan_out) *plan_out = plan;
    return write_full_strip_bytes(source, plan);
}

// Gathers the chunks in file order. A large profile is split over several segments, so comparing
// the lists catches a lost, changed or reordered chunk.
std::vector<std::string> icc_payloads(const std::string& bytes) {
    std::vector<std::string> out;
    MemoryBytes src(bytes);
    walk_header(src, [&](const HeaderSegment& s) {
        // Other data uses marker E2 too, so the identifier decides. It is 11 letters and a zero
        // byte; the explicit length of 12 keeps that zero, which a plain C string would lose.
        if (s.marker == 0xE2 && s.payload().substr(0, 12) == std::string_view("ICC_PROFILE\0", 12))
            out.emplace_back(s.payload());
    });
    return out;
}

// The tables are the segments between SOI and the scan, and the image runs from SOS to the end.
// Putting FF D8, the joined tables and the image together gives a whole JPEG again.
const Picture tiny = split(test::tiny_jpeg());

// Each kind of segment, placed before, between and after the picture's own
// segments: the copy holds SOI, what decoding needs in its order, and the
// image data; the survey names what went.
TEST(full_strip, drops_each_kind_wherever_it_sits) {
    struct Case {
        const char* what;
        std::string segment;
        std::string kept;  // what the copy holds in its place
        const char* kind;  // "" when nothing is removed
    };
    // A JFIF header of 14 payload bytes: name with its zero 5, version 2, units 1, two densities
    // 4, thumbnail width and height 2. The last two are 0, so no thumbnail follows. The length is
    // given because the text holds zero bytes.
    const std::string jfif_plain = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    const Case cases[] = {
        {"Exif", test::exif_app1(), "", "Exif"},
        {"XMP", xmp, "", "XMP"},
        {"extended XMP", ext_xmp, "", "XMP"},
        {"IPTC", iptc, "", "IPTC"},
        {"Photoshop thumbnail", ps_thumb, "", "Photoshop block"},
        {"comment", com, "", "comment"},
        {"JFXX", jfxx, "", "JFXX thumbnail"},
        {"other APP0", other_app0, "", "application data"},
        {"FlashPix", fpxr, "", "FlashPix"},
        {"multi-picture", mpf, "", "multi-picture data"},
        {"APP3", app3, "", "application data"},
        {"APP12", ducky, "", "application data"},
        {"APP15", app15, "", "application data"},
        {"APP14 not Adobe", other_app14, "", "application data"},
        {"JFIF thumbnail", jfif_thumb, jfif_plain, "JFIF thumbnail"},
        {"JFIF", jfif, jfif, ""},
        {"ICC profile", icc, icc, ""},
        {"Adobe", adobe, adobe, ""},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        // Before the first table, right behind it, and behind the last one, just ahead of the
        // image data.
        for (std::size_t at : {std::size_t(0), std::size_t(1), tiny.tables.size()}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
            std::vector<std::string> in = tiny.tables, out = tiny.tables;
            in.insert(in.begin() + std::ptrdiff_t(at), c.segment);
            // What is kept is expected at the same index where the source had it, so segments that
            // stay must not move. A JFIF header with a thumbnail is replaced in place by the plain
            // one.
            if (!c.kept.empty()) out.insert(out.begin() + std::ptrdiff_t(at), c.kept);
            const std::string source = "\xFF\xD8" + join(in) + tiny.image;
            EXPECT_EQ("\xFF\xD8" + join(out) + tiny.image, strip_in_memory(source));

            const std::string path = dir.file("a.jpg");
            test::write_file(path, source);
            // An empty kind stands for an empty list, since the survey must name nothing for a
            // segment that stays.
            const std::vector<std::string> kinds =
                *c.kind ? std::vector<std::string>{c.kind} : std::vector<std::string>{};
            EXPECT_EQ(kinds, survey_metadata(path).removed_by_all);
        }
    }
}

TEST(full_strip, keeps_every_icc_chunk_and_drops_any_number_of_segments) {
    // ICC chunks: "ICC_PROFILE" 00, chunk number, chunk count, profile bytes.
    std::vector<std::string> in = {jfif}, kept = {jfif};
    // Builds 20 chunks with a comment before each and an Exif after the 15th. The copy must hold
    // the 20 chunks in order, with all 21 other segments gone.
    for (int i = 1; i <= 20; ++i) {
        const std::string chunk =
            segment(0xE2, std::string("ICC_PROFILE\0", 12) + char(i) + char(20) + std::string(50, char('a' + i)));
        // Each chunk is filled with its own letter, from b for the first to u for the twentieth,
        // so a swapped or doubled chunk shows up in the comparison.
        in.insert(in.end(), {com, chunk});
        kept.push_back(chunk);
        if (i == 15) in.push_back(test::exif_app1());
    }
    const std::string out = strip_in_memory("\xFF\xD8" + join(in) + join(tiny.tables) + tiny.image);
    EXPECT_EQ("\xFF\xD8" + join(kept) + join(tiny.tables) + tiny.image, out);
}

TEST(full_strip, carries_the_orientation_over_in_a_minimal_exif) {
    // The length 0x22 is 34: itself 2, the Exif name 6, the TIFF header 8, the entry count 2, one
    // entry 12 and the next-directory offset 4. With the marker that makes 36 bytes. The entry is
    // tag 0x0112, a SHORT, count 1, its value 6 in the first two of four bytes.
    EXPECT_EQ(std::string("\xFF\xE1\x00\x22"
                          "Exif\0\0"
                          "MM\0\x2A\0\0\0\x08"
                          "\0\x01"
                          "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"
                          "\0\0\0\0",
                          36),
              orientation_exif(6));
    const std::string body = join(tiny.tables) + tiny.image;
    for (int o = 0; o <= 8; ++o) {
        for (bool with_jfif : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(o) + (with_jfif ? " with JFIF" : ""));
            // Value 1 means upright and 0 is not a valid orientation, so neither needs an Exif in
            // the copy. Values 2 to 8 are carried over.
            const std::string carried = o >= 2 ? orientation_exif(o) : "";
            // Exif first, JFIF after it, then an ICC profile.
            const std::string source = "\xFF\xD8" + exif_with(o) + (with_jfif ? jfif : "") + icc + body;
            // A JFIF header has to come directly after SOI, so the carried Exif goes behind it
            // when there is one and takes the first place otherwise.
            const std::string expected = "\xFF\xD8" + (with_jfif ? jfif + carried : carried) + icc + body;
            EXPECT_EQ(expected, strip_in_memory(source));
            // Behind the ICC profile it is found as well.
            EXPECT_EQ("\xFF\xD8" + carried + icc + body, strip_in_memory("\xFF\xD8" + icc + exif_with(o) + body));
        }
    }
}

TEST(full_strip, a_stripped_copy_has_nothing_left_to_drop) {
    test::TempDir dir;
    const std::string path = dir.file("a.jpg");
    const std::string target = dir.file("out.jpg");
    test::write_file(path, "\xFF\xD8" + jfif + exif_with(6) + com + join(tiny.tables) + tiny.image);
    ASSERT_TRUE(strip_file(path, target));
    // The first copy holds a small Exif with orientation 6. The strip must recognise it as its own
    // output and not drop and rewrite it forever; it then returns nothing and creates no file.
    EXPECT_FALSE(strip_file(target, dir.file("again.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("again.jpg")));
    const MetadataSurvey s = survey_metadata(target);
    // The survey agrees with the strip: the carried orientation does not count as something the
    // all-metadata mode would remove.
    EXPECT_EQ(std::vector<std::string>{}, s.removed_by_all);
    EXPECT_EQ(std::vector<std::string>{"Exif"}, s.removed_by_classic);  // the classic strip drops the orientation
}

// Where the image data ends is the marker walk's business (marker_walk_test);
// the copy holds it up to there and names what follows as dropped.
TEST(full_strip, copies_the_image_data_up_to_its_end) {
    struct Case {
        const char* what;
        std::string image;  // from SOS
        std::string after;  // what follows it in the source
    };
    const Case cases[] = {
        {"trailer holding a whole JPEG", tiny.image, test::jpeg_with({test::exif_app1(), com})},
        {"no EOI", tiny.image.substr(0, tiny.image.size() / 2), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FullStripPlan plan;
        const std::string tables = join(tiny.tables);
        const std::string out = strip_in_memory("\xFF\xD8" + com + tables + c.image + c.after, &plan);
        // Holds for both cases. The trailer is a complete JPEG with markers of its own, yet the
        // copy ends with the first image, and a picture cut off half way is copied as it is,
        // without an EOI being added.
        EXPECT_EQ("\xFF\xD8" + tables + c.image, out);
        // removed is a set of bits, one for each kind. The bit for data after the image must be
        // set exactly when the source has a trailer.
        EXPECT_EQ(!c.after.empty(), (plan.removed & kind_bit(MetadataKind::data_after_image)) != 0);
    }
}

// A picture whose scan data (no FF in it) reaches past the file step's first
// read, with a comment between its scans that straddles that read's end: the
// search for the image data's end steps over bytes the copy must still get.
std::string long_scan_picture() {
    // 262144 bytes.
    constexpr std::size_t first_read = std::size_t(1) << 18;
    const std::string head = "\xFF\xD8" + exif_with(3) + join(tiny.tables);
    const std::string sos = tiny.image.substr(0, 14);  // SOS of one component: FF DA, length 12
    std::string scan;
    // Fills up to 10 bytes short of that size, so the comment segment starts at byte 262134 and
    // ends well behind the boundary. The filler runs from A to W, which keeps FF, and so anything
    // that looks like a marker, out of the scan.
    for (std::size_t i = 0; head.size() + sos.size() + scan.size() < first_read - 10; ++i) scan += char('A' + i % 23);
    // The 60000 bytes stay below the 65533 that a segment's two-byte length allows. The tiny image
    // at the end supplies a further scan and the EOI.
    return head + sos + scan + segment(0xFE, std::string(60000, 'c')) + tiny.image;
}

// The file step writes, through the descriptors, what the writer in memory
// writes from the same plan, whatever part of the file its caller has read.
TEST(full_strip_file, writes_what_the_writer_in_memory_writes) {
    struct Case {
        const char* what;
        std::string source;
        std::optional<std::string> kept_exif;
    };
    const std::string tables = join(tiny.tables);
    // Its first two bytes, the SOI, are cut off in the table below, where an SOI and an Exif
    // segment are put in front of it.
    const std::string progressive = test::coded_jpeg(test::Coding::progressive, 64, 48);
    // The smallest TIFF structure: a big-endian header pointing to offset 8, a directory with 0
    // entries, and no next directory, 8 + 2 + 4 = 14 bytes. It shows that given Exif is used as it
    // stands, in place of the source's orientation 6.
    const std::string kept_tiff("MM\0\x2A\0\0\0\x08\0\0\0\0\0\0", 14);
    // clang-format off
    const Case cases[] = {
        {"Exif, JFIF, comment",       "\xFF\xD8" + jfif + exif_with(6) + com + tables + tiny.image, {}},
        {"progressive scans",         "\xFF\xD8" + exif_with(0) + progressive.substr(2),          {}},
        {"long scan",                 long_scan_picture(),                                          {}},
        {"no EOI",                    "\xFF\xD8" + com + tables + tiny.image.substr(0, 40),        {}},
        {"only a trailer to drop",    "\xFF\xD8" + tables + tiny.image + "trailer",                {}},
        {"kept Exif",                 "\xFF\xD8" + exif_with(6) + icc + tables + tiny.image,        kept_tiff},
    };
    // clang-format on
    test::TempDir dir;
    const std::string path = dir.file("in.jpg");
    const std::string target = dir.file("out.jpg");
    for (const Case& c : cases) {
        MemoryBytes in_memory(c.source);
        const std::string expected = write_full_strip_bytes(c.source, plan_full_strip(in_memory, c.kept_exif));
        test::write_file(path, c.source);
        // The prefix the caller has already read: nothing, a part that ends early in the file, and
        // all of it. The copy must not depend on which one is passed.
        for (const std::size_t held : {std::size_t(0), std::size_t(100), c.source.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(held) + " bytes read before");
            const std::optional<CleanedFile> sizes =
                strip_file(path, target, c.kept_exif, std::string_view(c.source).substr(0, held));
            // Must stop the test when there is no result, because the sizes are read from it
            // below.
            ASSERT_TRUE(sizes);
            EXPECT_EQ(expected, test::read_file(target));
            EXPECT_EQ(std::int64_t(c.source.size()), sizes->source_size);
            EXPECT_EQ(std::int64_t(expected.size()), sizes->copy_size);
            EXPECT_EQ(sizes->copy_size, std::int64_t(std::filesystem::file_size(target)));
            MemoryBytes src(c.source);
            // The size worked out without writing a file must equal the size of the file that was
            // written.
            EXPECT_EQ(std::optional<std::int64_t>(sizes->copy_size), full_strip_size(src, c.kept_exif));
            // Clears the way for the next round; a file left over from this one could hide a call
            // that wrote nothing.
            std::filesystem::remove(target);
        }
    }
}

// Nothing comes of a file with nothing to drop, nor of one that already is
// what a strip keeping the same Exif makes of it; the path forms create no
// file for them.
TEST(full_strip_file, gives_nothing_when_nothing_goes) {
    const std::string kept_tiff("MM\0\x2A\0\0\0\x08\0\0\0\0\0\0", 14);
    test::TempDir dir;
    const std::string plain = dir.file("plain.jpg");
    test::write_file(plain, "\xFF\xD8" + icc + join(tiny.tables) + tiny.image);
    const std::string kept = dir.file("kept.jpg");
    // The source's Exif payload is exactly the one passed as kept, so the strip would reproduce
    // the file byte for byte.
    test::write_file(kept, "\xFF\xD8" + exif_app1(kept_tiff) + join(tiny.tables) + tiny.image);
    struct Case {
        const std::string* path;
        std::optional<std::string> kept_exif;
    };
    for (const Case& c : {Case{&plain, std::nullopt}, Case{&kept, kept_tiff}}) {
        SCOPED_TRACE(*c.path);
        EXPECT_FALSE(strip_file(*c.path, dir.file("out.jpg"), c.kept_exif));
        const std::string bytes = test::read_file(*c.path);
        MemoryBytes src(bytes);
        // The size query has to agree with the strip: no value when there would be no copy.
        EXPECT_FALSE(full_strip_size(src, c.kept_exif));
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.jpg")));
    }
}

// What libjpeg refuses in the header is refused by every form, in its words,
// before anything is written.
TEST(full_strip_file, refuses_what_libjpeg_refuses) {
    std::string no_frame = "\xFF\xD8" + exif_with(6);
    for (const std::string& t : tiny.tables)
        if (static_cast<unsigned char>(t[1]) != 0xC0) no_frame += t;
    no_frame += tiny.image;
    test::TempDir dir;
    for (const std::string& source : {no_frame, std::string()}) {
        SCOPED_TRACE(source.empty() ? "empty file" : "no frame header");
        const std::string path = dir.file("in.jpg");
        test::write_file(path, source);
        // Stays empty when nothing is thrown, and the check of its beginning then fails. So this
        // one check covers both the throw and its wording.
        std::string message;
        try {
            strip_file(path, dir.file("out.jpg"));
        } catch (const format_error& e) {
            message = e.what();
        }
        EXPECT_THAT(message, testing::StartsWith("JPEG error #"));
        MemoryBytes src(source);
        // The size query must fail with the very same text as the strip, which is why the message
        // was kept.
        EXPECT_THAT([&] { full_strip_size(src); }, testing::ThrowsMessage<format_error>(testing::Eq(message)));
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.jpg")));
    }
}

TEST(full_strip, fill_bytes_before_markers_are_accepted) {
    const std::string fill = "\xFF\xFF\xFF";
    std::string source = "\xFF\xD8" + fill + com;
    // The format allows any number of FF bytes ahead of a marker. They belong to no segment, so
    // the copy is expected without them, even before segments it keeps.
    for (const auto& t : tiny.tables) source += fill + t;
    source += fill + tiny.image;
    EXPECT_EQ("\xFF\xD8" + join(tiny.tables) + tiny.image, strip_in_memory(source));
}

TEST(full_strip, verify_rejects_a_copy_that_is_not_clean_or_not_whole) {
    const std::string source = "\xFF\xD8" + com + join(tiny.tables) + tiny.image;
    MemoryBytes src(source);
    const FullStripPlan plan = plan_full_strip(src);
    const std::string good = "\xFF\xD8" + join(tiny.tables) + tiny.image;
    struct Case {
        const char* what;
        std::string copy;
        const char* message;
    };
    // The case without an EOI swaps the last two bytes for others, so its size stays right and the
    // end marker alone is at fault. The first and last cases also differ from the planned size,
    // yet the comment and the missing SOI are what must be reported.
    const Case cases[] = {
        {"holds a comment", "\xFF\xD8" + com + join(tiny.tables) + tiny.image,
         "the stripped copy still holds metadata"},
        {"cut short", good.substr(0, good.size() - 10), "the stripped copy does not have the expected size"},
        {"no EOI at the end", good.substr(0, good.size() - 2) + "xx", "does not end with the end-of-image marker"},
        {"no SOI", good.substr(2), "no start-of-image marker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBytes written(c.copy);
        EXPECT_THAT([&] { verify_full_strip(written, plan); },
                    testing::ThrowsMessage<format_error>(testing::HasSubstr(c.message)));
    }
    // The counterpart to the failing cases: the correct copy passes against the same plan, so the
    // rejections come from the changes made to it.
    MemoryBytes written(good);
    EXPECT_NO_THROW(verify_full_strip(written, plan));
}

// Pictures coded in other colours decode to the same pixels after a strip in
// either mode; the classic copy has a JFIF header only where it declares the
// picture's colours.
TEST(full_strip, both_modes_keep_how_the_colours_decode) {
    struct Case {
        const char* what;
        test::Coding coding;
        bool jfif_header;
    };
    const Case cases[] = {
        {"YCbCr", test::Coding::ycbcr, true},
        {"greyscale", test::Coding::grey, true},
        {"RGB by Adobe", test::Coding::rgb_adobe, false},
        {"RGB by ids", test::Coding::rgb_ids, false},
        {"CMYK", test::Coding::cmyk, false},
        {"YCCK", test::Coding::ycck, false},
        {"progressive", test::Coding::progressive, true},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string picture = test::coded_jpeg(c.coding, 24, 16);
        // Exif and a comment go in right behind the SOI. The picture's own SOI is cut off, as a
        // file has just one.
        const std::string source = "\xFF\xD8" + test::exif_app1() + com + picture.substr(2);
        const std::string path = dir.file("src.jpg");
        test::write_file(path, source);
        const auto pixels = test::decode_pixels(path);

        // The classic mode works on one object in a fixed order: read the metadata, drop it, then
        // write the copy. The save call gets only a target path and relies on what was read
        // before.
        TimgData d(build_traces_and_tags);
        ASSERT_TRUE(d.read_metadata(path));
        d.drop_all_metadata();
        d.save_jpeg_copy(dir.file("classic.jpg"));
        const std::string classic = test::read_file(dir.file("classic.jpg"));
        // Looks at the four bytes behind the SOI. FF E0 00 10 is an APP0 segment of length 16,
        // which is a JFIF header without a thumbnail.
        EXPECT_EQ(c.jfif_header, classic.compare(2, 4, std::string("\xFF\xE0\x00\x10", 4)) == 0);
        EXPECT_EQ(pixels, test::decode_pixels(dir.file("classic.jpg")));

        ASSERT_TRUE(strip_file(path, dir.file("all.jpg")));
        // The all-metadata mode must give back the picture exactly as it was before the two
        // segments were added. This is stricter than equal pixels and leaves no room for an added
        // JFIF header.
        EXPECT_EQ(picture, test::read_file(dir.file("all.jpg")));
        EXPECT_EQ(pixels, test::decode_pixels(dir.file("all.jpg")));
    }
}

// The survey tells what each mode removes and what the classic mode leaves.
TEST(metadata_survey, names_what_each_mode_removes) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<std::string> segments;
        std::string after;
        // In each case the first two lists together name the same things as the third, since what
        // the classic mode leaves is what the other mode removes in addition. The order within a
        // list counts.
        V by_classic, left, by_all;
    };
    const Case cases[] = {
        {"Exif behind the ICC profile",
         {jfif, icc, test::exif_app1()},
         "",
         {},
         {"Exif behind the ICC profile"},
         {"Exif behind the ICC profile"}},
        {"Exif behind IPTC",
         {iptc, test::exif_app1()},
         "",
         {"IPTC"},
         {"Exif behind the IPTC block"},
         {"Exif behind the IPTC block", "IPTC"}},
        {"Exif behind a Photoshop block",
         {ps_thumb, test::exif_app1()},
         "",
         {"Photoshop block"},
         {"Exif behind the Photoshop block"},
         {"Exif behind the Photoshop block", "Photoshop block"}},
        {"leading run and more",
         {jfif_thumb, test::exif_app1(), xmp, com},
         "trailer",
         {"Exif", "JFIF thumbnail"},
         {"XMP", "comment", "data after the image"},
         {"Exif", "XMP", "comment", "JFIF thumbnail", "data after the image"}},
        {"XMP in the leading run", {jfif, xmp}, "", {"XMP"}, {}, {"XMP"}},
        {"classic finds nothing in the first five", {jfif, icc, icc, icc, icc, xmp}, "", {}, {"XMP"}, {"XMP"}},
        {"nothing at all", {jfif, icc}, "", {}, {}, {}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("a.jpg");
        // The trailing bytes go behind the complete picture, where they are data after the image
        // and not a segment.
        test::write_file(path, test::jpeg_with(c.segments) + c.after);
        const MetadataSurvey s = survey_metadata(path);
        EXPECT_EQ(c.by_classic, s.removed_by_classic);
        EXPECT_EQ(c.left, s.left_by_classic);
        EXPECT_EQ(c.by_all, s.removed_by_all);
    }
    // A JPEG under another name is surveyed, and stripped in both modes, by
    // its content.
    const std::string other = dir.file("a.png");
    test::write_file(other, test::jpeg_with({com}));
    EXPECT_EQ(V{"comment"}, survey_metadata(other).removed_by_all);
    EXPECT_EQ(V{"comment"}, survey_metadata(other).removed_by_classic);
    const std::string broken = dir.file("b.jpg");
    // Behind the comment the next byte has to be FF. Text there breaks the structure and gives a
    // format_error, while a file that does not exist gives a system_error, so callers can tell the
    // two apart.
    test::write_file(broken, "\xFF\xD8" + com + "junk");
    EXPECT_THROW(survey_metadata(broken), format_error);
    EXPECT_THROW(survey_metadata(dir.file("missing.jpg")), std::system_error);
}

// Returns "?" when there is no companion file and an empty string when the tag is absent. The
// caller treats both as no orientation.
std::string ifd0_orientation(const std::string& jpeg_path) {
    const auto json = test::read_exiftool_json(jpeg_path + ".exiftool.json");
    if (!json) return "?";
    const auto it = json->find("IFD0:Orientation");
    return it == json->end() ? "" : it->second.text;
}

// Every JPEG of the corpus that libjpeg decodes, stripped in the all-metadata mode.
TEST(full_strip, corpus_files_keep_their_pixels_colours_and_orientation) {
    const std::vector<std::string> files = test::corpus_files({".jpg", ".jpeg", ".jpe"});
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_DIR);
    ASSERT_FALSE(files.empty()) << "no JPEG files in " << PIXELVANE_CORPUS_DIR;
    test::TempDir dir;
    const std::string target = dir.file("out.jpg");
    int stripped = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        std::vector<std::uint8_t> pixels;
        try {
            // The source is decoded first, so a file that libjpeg cannot read is passed over
            // before the strip is tried.
            pixels = test::decode_pixels(path);
        } catch (const std::runtime_error&) {
            continue;  // not a picture libjpeg decodes
        }
        // Removed before each strip. Otherwise the copy of an earlier file would still be there,
        // and the check that a refused file leaves no target would fail.
        std::filesystem::remove(target);
        try {
            // No result means that there was nothing to drop, so there is no copy to compare.
            if (!strip_file(path, target)) continue;
        } catch (const format_error& e) {
            // Files with stray bytes between their segments are refused.
            EXPECT_THAT(e.what(), testing::StartsWith("JPEG structure error: stray bytes"));
            EXPECT_FALSE(std::filesystem::exists(target));
            continue;
        }
        ++stripped;
        const std::string src = test::read_file(path);
        const std::string out = test::read_file(target);
        EXPECT_EQ(pixels, test::decode_pixels(target));
        MemoryBytes written(out);
        // Planning a strip of the copy serves as the check that it is finished: no kind may be
        // left to remove, and the plan also gives the orientation the copy now carries.
        const FullStripPlan again = plan_full_strip(written);
        EXPECT_EQ(0u, again.removed);
        EXPECT_EQ(icc_payloads(src), icc_payloads(out));
        const std::string orientation = ifd0_orientation(path);
        // Accepts a single digit from 2 to 8: "6" gives 6, while "1", "?" and an empty string give
        // 0, the value expected when no orientation was carried over.
        const int expected =
            orientation.size() == 1 && orientation[0] >= '2' && orientation[0] <= '8' ? orientation[0] - '0' : 0;
        EXPECT_EQ(expected, again.orientation);
        // The image data is the source's, up to the EOI that ends it.
        MemoryBytes source(src);
        const FullStripPlan plan = plan_full_strip(source);
        // The source is cut at the end its plan found, but the copy is taken to its last byte, so
        // a trailer that slipped through would make the two differ.
        EXPECT_EQ(src.substr(std::size_t(plan.image_start), std::size_t(plan.image_end.end - plan.image_start)),
                  out.substr(std::size_t(again.image_start)));
        // A source that breaks off before its EOI is copied without one, so the check applies only
        // where the plan found the marker.
        if (plan.image_end.eoi) {
            EXPECT_EQ("\xFF\xD9", out.substr(out.size() - 2));
        }
    }
    // Files are passed over for several reasons above. The minimum makes the test fail if nearly
    // all of them were.
    EXPECT_GE(stripped, 40);
}

}  // namespace
}  // namespace pixelvane
