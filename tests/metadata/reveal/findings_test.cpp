// What reveal finds: the checked-in files of every format (each finding
// where exiftool finds its source, nothing more), built JPEGs whose Exif
// thumbnail shows or does not show the picture, and the corpora.
#include "metadata/reveal/findings.h"
#include "corpus.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>

#include "base/byte_source.h"
#include "byte_builder.h"
#include "exiftool.h"
#include "metadata/reveal/thumbnail_check.h"

namespace pixelvane {
namespace {

using test::TempDir;
using Tags = std::vector<std::string>;

// The folder is a macro set by the build, so the tests don't depend on the directory they are run
// from.
std::string data_file(const std::string& name) { return std::string(PIXELVANE_TEST_DATA_DIR) + "/" + name; }

// Gives the first finding of the category, or null. The pointer leads into f, so the FileFindings
// has to be kept in a variable for as long as the result is used.
const Finding* finding_of(const FileFindings& f, FindingCategory c) {
    for (const Finding& finding : f.findings)
        if (finding.category == c) return &finding;
    return nullptr;
}

// ---- the checked-in files ----

struct DataCase {
    std::string file;
    // Compared as a whole list, so the order counts as well as the content.
    Tags tags;                  // exactly these
    // Empty means that the file must have no location finding at all, not that the text goes
    // unchecked.
    std::string location_text;  // the location line's text, when one is expected
};

// The tags follow the files' metadata as exiftool lists it (tests/data/README.md).
const Tags camera_file = {"location", "time", "device", "serial", "owner", "text"};
// The picture formats share one set of tags. The JPEG alone has a city in its location line, which
// comes from its IPTC data. The two video files differ in their last digits and in the altitude,
// where 0 m is a real value that must be shown.
const DataCase data_cases[] = {
    {"jpeg/photo.jpg", camera_file, "48.85837 N, 2.29448 E, 35 m above sea level; city \"Paris\""},
    {"png/photo.png", camera_file, "48.85837 N, 2.29448 E, 35 m above sea level"},
    {"webp/photo.webp", camera_file, "48.85837 N, 2.29448 E, 35 m above sea level"},
    {"jxl/photo.jxl", camera_file, "48.85837 N, 2.29448 E, 35 m above sea level"},
    {"heif/photo.heic", camera_file, "48.85837 N, 2.29448 E, 35 m above sea level"},
    {"heif/photo.avif", camera_file, "48.85837 N, 2.29448 E, 35 m above sea level"},
    {"tiff/photo.tif", camera_file, "48.85837 N, 2.29448 E, 35 m above sea level"},
    {"video/clip.mov", {"location", "device"}, "48.85840 N, 2.29450 E"},
    {"video/clip.mp4", {"location", "software"}, "48.85840 N, 2.29449 E, 0 m above sea level"},
    {"gif/animated_loop_comment.gif", {"text"}, ""},
    {"gif/still_xmp_comment.gif", {"owner", "text"}, ""},
    {"gif/icc_profile_xmp_comment.gif", {"owner", "text"}, ""},
};

TEST(reveal_findings, checked_in_files_reveal_what_exiftool_lists_and_nothing_else) {
    for (const DataCase& c : data_cases) {
        SCOPED_TRACE(c.file);
        const FileFindings f = reveal_file(data_file(c.file));
        EXPECT_EQ(c.tags, f.tags);
        const Finding* location = finding_of(f, FindingCategory::location);
        // Three outcomes: no location wanted, one wanted and found, one wanted but missing. The
        // last is reported by hand so that a null pointer isn't read.
        if (c.location_text.empty()) {
            EXPECT_EQ(nullptr, location);
        } else if (location) {
            EXPECT_EQ(c.location_text, location->text);
        } else {
            ADD_FAILURE() << "no location";
        }
    }
}

// Checks the finished lines: heading, text, and the sources in brackets. A finding fed by several
// sources is one line that names them together, as the first does with Exif GPS and IPTC.
TEST(reveal_findings, lines_name_their_sources) {
    const FileFindings f = reveal_file(data_file("jpeg/photo.jpg"));
    std::vector<std::string> lines;
    for (const Finding& finding : f.findings) lines.push_back(finding_line(finding));
    const std::vector<std::string> expected = {
        "Location: 48.85837 N, 2.29448 E, 35 m above sea level; city \"Paris\" (Exif GPS, IPTC)",
        "Taken: 2024-05-01 18:03:11 (Exif)",
        "Device: Pixelvane Test Camera PV-1; body serial number \"PV123456\" (Exif)",
        "People: author \"Jane Doe\"; copyright \"CC0 test file\" (Exif Artist, Exif Copyright, XMP dc:creator)",
        "Text: comment \"a comment\"; description \"Test picture\" (JPEG comment, XMP dc:description)",
    };
    EXPECT_EQ(expected, lines);
}

// Finding nothing and being unable to read are different answers: a plain JPEG gives empty lists,
// while a text file and a missing file both throw.
TEST(reveal_findings, a_picture_without_metadata_reveals_nothing_and_unknown_content_is_refused) {
    const TempDir dir;
    test::write_file(dir.file("plain.jpg"), test::tiny_jpeg());
    const FileFindings f = reveal_file(dir.file("plain.jpg"));
    EXPECT_TRUE(f.findings.empty());
    EXPECT_TRUE(f.tags.empty());
    test::write_file(dir.file("notes.txt"), "not a picture");
    EXPECT_ANY_THROW(reveal_file(dir.file("notes.txt")));
    EXPECT_ANY_THROW(reveal_file(dir.file("missing.jpg")));
}

// ---- XMP people, history and identifiers ----

TEST(reveal_findings, xmp_faces_history_and_identifiers_are_found) {
    // The packet names people in two separate ways, an mwg-rs region list with two faces and an MP
    // region list with one. It also holds two history steps by the same program, two identifiers,
    // a serial number and a position.
    const std::string packet =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about=""
  xmlns:mwg-rs="http://www.metadataworkinggroup.com/schemas/regions/"
  xmlns:MP="http://ns.microsoft.com/photo/1.2/" xmlns:MPRI="http://ns.microsoft.com/photo/1.2/t/RegionInfo#"
  xmlns:MPReg="http://ns.microsoft.com/photo/1.2/t/Region#"
  xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"
  xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:aux="http://ns.adobe.com/exif/1.0/aux/"
  xmpMM:DocumentID="xmp.did:1" xmpMM:InstanceID="xmp.iid:2" aux:SerialNumber="123"
  exif:GPSLatitude="48,51.502N" exif:GPSLongitude="2,17.669E">
 <mwg-rs:Regions rdf:parseType="Resource"><mwg-rs:RegionList><rdf:Bag>
  <rdf:li rdf:parseType="Resource"><mwg-rs:Name>Ana</mwg-rs:Name><mwg-rs:Type>Face</mwg-rs:Type></rdf:li>
  <rdf:li rdf:parseType="Resource"><mwg-rs:Name>Tom</mwg-rs:Name><mwg-rs:Type>Face</mwg-rs:Type></rdf:li>
 </rdf:Bag></mwg-rs:RegionList></mwg-rs:Regions>
 <MP:RegionInfo rdf:parseType="Resource"><MPRI:Regions><rdf:Bag>
  <rdf:li rdf:parseType="Resource"><MPReg:PersonDisplayName>Eve</MPReg:PersonDisplayName></rdf:li>
 </rdf:Bag></MPRI:Regions></MP:RegionInfo>
 <xmpMM:History><rdf:Seq>
  <rdf:li rdf:parseType="Resource"><stEvt:action>created</stEvt:action><stEvt:softwareAgent>Editor 1</stEvt:softwareAgent></rdf:li>
  <rdf:li rdf:parseType="Resource"><stEvt:action>saved</stEvt:action><stEvt:softwareAgent>Editor 1</stEvt:softwareAgent></rdf:li>
 </rdf:Seq></xmpMM:History>
</rdf:Description></rdf:RDF></x:xmpmeta>)";
    const TempDir dir;
    // The length 29 is given because the identifier ends in a zero byte: 28 characters and the
    // zero. Without the length the string would stop before it, and the segment would lack the
    // separator in front of the packet.
    const std::string xmp_payload = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
    test::write_file(dir.file("x.jpg"), test::jpeg_with({test::segment(0xE1, xmp_payload)}));
    const FileFindings f = reveal_file(dir.file("x.jpg"));
    EXPECT_EQ((Tags{"location", "serial", "people", "software", "identifiers"}), f.tags);
    // A missing category gives "(none)", so the comparison fails with a readable message and no
    // null pointer is read.
    const auto text_of = [&](FindingCategory c) {
        const Finding* finding = finding_of(f, c);
        return finding ? finding_line(*finding) : std::string("(none)");
    };
    // The two region lists are counted apart, which is why the line has "2 named faces" and "1
    // named face" and not three together.
    EXPECT_EQ("People: 2 named faces: \"Ana\", \"Tom\"; 1 named face: \"Eve\" (XMP regions)",
              text_of(FindingCategory::people));
    // Steps by the same program are added up: created and saved, both with Editor 1, make 2 edit
    // steps.
    EXPECT_EQ("Software and history: 2 edit steps with Editor 1 (XMP history)", text_of(FindingCategory::software));
    EXPECT_EQ("Identifiers: document id; instance id (XMP)", text_of(FindingCategory::identifiers));
    // XMP writes degrees and decimal minutes: 48 + 51.502 / 60 is 48.85837, and 2 + 17.669 / 60 is
    // 2.29448.
    EXPECT_EQ("Location: 48.85837 N, 2.29448 E (XMP)", text_of(FindingCategory::location));
}

// ---- Exif thumbnails ----

// A grey scene wider than the picture: a gradient across it and a dark disk
// left of its middle, so that each part of it looks different.
int scene_grey(int x, int y) {
    // The disk has its centre at (140, 60) and a radius of 35, so it spans x 106 to 174. The part
    // from 80 to 240 holds it whole, while the part from 0 to 160 cuts it off. The gradient runs
    // from 40 at x = 0 to 239 at x = 319, so the disk's 20 is darker than any of it.
    const double dx = x - 140.0, dy = y - 60.0;
    if (dx * dx + dy * dy < 35.0 * 35.0) return 20;
    return 40 + x * 200 / 320;
}

// A grey JPEG of width x height whose pixel (x, y) is grey(x, y).
std::string grey_jpeg(int width, int height, const std::function<int(int, int)>& grey) {
    // The calls follow the order libjpeg needs: the error handler before the compressor is
    // created, size and colour space before the defaults, the quality after them. With the
    // standard handler, an error in the library ends the program.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // Null tells jpeg_mem_dest to allocate the output itself. The pointer and the size hold their
    // final values only once jpeg_finish_compress has run.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(std::size_t(width), 0);
    for (int y = 0; y < height; ++y) {
        // The cast keeps just the low eight bits, so grey has to answer with a value from 0 to
        // 255.
        for (int x = 0; x < width; ++x) row[std::size_t(x)] = (unsigned char)grey(x, y);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied before the buffer is freed. The library allocated it with malloc and leaves it to the
    // caller, and jpeg_destroy_compress doesn't release it.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

// A JPEG of the scene's part [x0, x0 + w) x [0, 120), scaled to out_w x out_h;
// rows of black bars (bar rows above and below) when asked.
std::string scene_jpeg(int x0, int w, int out_w, int out_h, int bar_rows = 0) {
    // The bars take their rows from out_h. With 80 rows and bars of 10, the scene gets 60: row 10
    // shows scene row 0, and row 69 shows (69 - 10) * 120 / 60 = 118.
    const int picture_h = out_h - 2 * bar_rows;
    return grey_jpeg(out_w, out_h, [&](int x, int y) {
        const bool bar = y < bar_rows || y >= out_h - bar_rows;
        return bar ? 0 : scene_grey(x0 + x * w / out_w, (y - bar_rows) * 120 / picture_h);
    });
}

// The scene's part [x0, x0 + 160) x [0, 120) turned a quarter, clockwise or
// not: 120 x 160.
std::string turned_scene_jpeg(int x0, bool clockwise) {
    // The top left pixel tells the direction: clockwise it is scene_grey(x0, 119), the part's
    // bottom left corner, and counterclockwise scene_grey(x0 + 159, 0), its top right one.
    return grey_jpeg(
        120, 160, [&](int x, int y) { return clockwise ? scene_grey(x0 + y, 119 - x) : scene_grey(x0 + 159 - y, x); });
}

// An Exif APP1 (little-endian) whose IFD0 is empty and whose IFD1 points at
// the thumbnail.
std::string exif_with_thumbnail(const std::string& thumbnail) {
    // Low byte first, to agree with the II mark that the TIFF header starts with.
    const auto u16 = [](unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    const auto u32 = [&](std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    // The count is fixed at 1, so the value sits in the entry itself. Writing a short (type 3) as
    // four bytes works because in little-endian order its two bytes come first and the rest are
    // zero.
    const auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
        return u16(tag) + u16(type) + u32(1) + u32(value);
    };
    // The header takes 8 bytes and the empty IFD0 takes 6, a count of two bytes and a link of
    // four, so IFD1 starts at 14.
    const std::uint32_t ifd1 = 8 + 6;
    // Behind IFD1's count, three entries of 12 bytes and the closing link: 14 + 2 + 36 + 4 = 56.
    // It counts from the TIFF header and not from the start of the segment. Adding an entry below
    // means changing the 3 here as well.
    const std::uint32_t thumb_at = ifd1 + 2 + 3 * 12 + 4;
    std::string tiff = std::string("II*\0", 4) + u32(8) + u16(0) + u32(ifd1);
    // The entries are the compression (6 for JPEG), the offset of the thumbnail and its length in
    // bytes, in rising order of their tags as TIFF requires.
    tiff += u16(3) + entry(0x0103, 3, 6) + entry(0x0201, 4, thumb_at) +
            entry(0x0202, 4, std::uint32_t(thumbnail.size())) + u32(0);
    tiff += thumbnail;
    return test::segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

std::string with_thumbnail(const std::string& picture, const std::string& thumbnail) {
    // The first two bytes are the JPEG's start marker. The Exif segment goes directly behind it,
    // and the rest of the picture follows unchanged.
    return picture.substr(0, 2) + exif_with_thumbnail(thumbnail) + picture.substr(2);
}

struct ThumbnailCase {
    const char* name;
    std::string thumbnail;
    ThumbnailMatch match;
};

TEST(reveal_thumbnail, a_thumbnail_of_another_frame_or_content_does_not_match) {
    // The picture: the middle 160 x 120 of the 320-wide scene.
    const std::string picture = scene_jpeg(80, 160, 160, 120);
    // The wrong thumbnails differ in separate ways. The wider scene has another shape, 160 x 60
    // against 4:3, while the other part has the right shape and only its content is different. The
    // black bars of 10 rows leave 80 x 60 of picture, so they must not count as a difference.
    const ThumbnailCase cases[] = {
        {"the picture made small", scene_jpeg(80, 160, 80, 60), ThumbnailMatch::same_picture},
        {"the picture in black bars", scene_jpeg(80, 160, 80, 80, 10), ThumbnailMatch::same_picture},
        {"the whole wider scene", scene_jpeg(0, 320, 160, 60), ThumbnailMatch::other_picture},
        {"another part of the scene", scene_jpeg(0, 160, 80, 60), ThumbnailMatch::other_picture},
        {"not a picture", "\xFF\xD8 broken", ThumbnailMatch::unknown},
    };
    const TempDir dir;
    for (const ThumbnailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("t.jpg");
        test::write_file(path, with_thumbnail(picture, c.thumbnail));
        EXPECT_EQ(c.match, compare_thumbnail(c.thumbnail, path));
        const FileFindings f = reveal_file(path);
        // The tag has to appear exactly once; a doubled tag would count as not there.
        const bool uncropped = std::count(f.tags.begin(), f.tags.end(), "uncropped thumbnail") == 1;
        // A thumbnail that can't be decoded gives unknown, and that must not be turned into a
        // claim that the picture was cropped.
        EXPECT_EQ(c.match == ThumbnailMatch::other_picture, uncropped);
        // Holds for all the cases, the broken thumbnail included: its presence is reported whether
        // or not it can be compared.
        EXPECT_EQ(1, std::count(f.tags.begin(), f.tags.end(), "hidden picture"));
        const Finding* hidden = finding_of(f, FindingCategory::hidden_pictures);
        ASSERT_NE(nullptr, hidden);
        EXPECT_EQ(uncropped ? "an Exif thumbnail that does not match the picture (cropped or edited after it "
                              "was taken)"
                            : "an Exif thumbnail",
                  hidden->text);
    }
}

TEST(reveal_thumbnail, the_thumbnail_is_found_only_inside_its_block) {
    const std::string thumb = scene_jpeg(80, 160, 80, 60);
    const std::string app1 = exif_with_thumbnail(thumb);
    // Takes off the segment's marker and length, two bytes each, and the six bytes of the Exif
    // identifier, so that the TIFF header comes first.
    const std::string tiff = app1.substr(10);
    EXPECT_EQ(thumb, exif_thumbnail(tiff).value_or(""));
    EXPECT_FALSE(exif_thumbnail(tiff.substr(0, tiff.size() - 1)));  // its end cut off
    // IFD1 starts at 14, so 20 bytes hold its count and just four bytes of its first entry.
    EXPECT_FALSE(exif_thumbnail(tiff.substr(0, 20)));               // the directory cut short
    EXPECT_FALSE(exif_thumbnail("MM"));
}

// The picture is 120 x 160 and the first thumbnail 80 x 60, so they match only if one of them is
// turned. Allowing for that must not make the test lax: another part of the scene and another
// shape still have to be told apart.
TEST(reveal_thumbnail, a_picture_turned_a_quarter_after_its_thumbnail_was_made_is_the_same_picture) {
    const TempDir dir;
    for (const bool clockwise : {true, false}) {
        const std::string picture = turned_scene_jpeg(80, clockwise);
        const ThumbnailCase cases[] = {
            {"the picture before it was turned", scene_jpeg(80, 160, 80, 60), ThumbnailMatch::same_picture},
            {"another part of the scene", scene_jpeg(0, 160, 80, 60), ThumbnailMatch::other_picture},
            {"a frame of another shape", scene_jpeg(0, 320, 160, 60), ThumbnailMatch::other_picture},
        };
        for (const ThumbnailCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (clockwise ? ", turned clockwise" : ", turned counterclockwise"));
            const std::string path = dir.file("t.jpg");
            test::write_file(path, with_thumbnail(picture, c.thumbnail));
            EXPECT_EQ(c.match, compare_thumbnail(c.thumbnail, path));
        }
    }
}

TEST(reveal_thumbnail, the_picture_is_read_past_segments_longer_than_one_read_of_the_file) {
    // Segments of about 390 KB between the Exif block and the picture: more
    // than a read of the file holds, so that the decoder skips past the
    // bytes held and reads again. They hold end markers, which a decoder
    // that read them would stop at.
    const std::string picture = scene_jpeg(80, 160, 160, 120);
    std::string padding;
    for (int i = 0; i < 6; ++i) {
        std::string filler;
        // Two bytes, 32500 times, make 65000. That stays below the 65533 bytes a JPEG segment can
        // hold, which is why the padding is spread over six segments.
        for (int j = 0; j < 32500; ++j) filler += "\xFF\xD9";
        padding += test::segment(0xE2, filler);
    }
    const TempDir dir;
    for (const ThumbnailMatch match : {ThumbnailMatch::same_picture, ThumbnailMatch::other_picture}) {
        const std::string thumbnail =
            match == ThumbnailMatch::same_picture ? scene_jpeg(80, 160, 80, 60) : scene_jpeg(0, 160, 80, 60);
        // The Exif block stays in front and the padding goes between it and the picture's own
        // segments, so the thumbnail is reached early and the picture late.
        const std::string file = picture.substr(0, 2) + exif_with_thumbnail(thumbnail) + padding + picture.substr(2);
        const std::string path = dir.file("t.jpg");
        test::write_file(path, file);
        EXPECT_EQ(match, compare_thumbnail(thumbnail, path));
        MemoryBytes bytes(file);
        // The comparison can be given a path or a source of bytes, and both have to come to the
        // same answer.
        EXPECT_EQ(match, compare_thumbnail(thumbnail, bytes));
        const FileFindings f = reveal_file(path);
        EXPECT_EQ(match == ThumbnailMatch::other_picture ? 1 : 0,
                  std::count(f.tags.begin(), f.tags.end(), "uncropped thumbnail"));
    }
    // A picture cut short in its scan is still read, to where it ends; an
    // empty one is not.
    const std::string thumbnail = scene_jpeg(80, 160, 80, 60);
    MemoryBytes cut(std::string_view(picture).substr(0, picture.size() / 2));
    // Asks only for some verdict. Which one it is isn't fixed, since half of the picture's data is
    // gone.
    EXPECT_NE(ThumbnailMatch::unknown, compare_thumbnail(thumbnail, cut));
    MemoryBytes empty("");
    EXPECT_EQ(ThumbnailMatch::unknown, compare_thumbnail(thumbnail, empty));
}

// ---- the corpora ----

bool has_key(const test::ExiftoolTags& tags, const std::function<bool(const std::string&)>& wanted) {
    // A value that is empty or just blanks counts as absent. Cameras often fill unused text fields
    // that way, and reveal isn't expected to report them.
    for (const auto& [key, value] : tags)
        if (wanted(key) && !value.text.empty() && value.text.find_first_not_of(' ') != std::string::npos) return true;
    return false;
}

// Looks for the names anywhere in the key, so "Model" also finds "IFD0:Model", whatever the group
// in front.
bool contains(const std::string& key, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return key.find(n) != std::string::npos; });
}

// Compares each file that has an exiftool listing beside it with what reveal_file finds, in two
// directions. A claim needs some source that exiftool lists, and certain sources that exiftool
// lists must lead to a tag. Between the two there is room for differences that aren't errors.
void check_corpus(const std::string& folder) {
    PIXELVANE_SKIP_WITHOUT_CORPUS(folder);
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        const std::optional<test::ExiftoolTags> tool = test::read_exiftool_json(path + ".exiftool.json");
        // Passes over entries without a listing, which includes the listings themselves.
        if (!tool) continue;
        SCOPED_TRACE(path);
        FileFindings f;
        try {
            f = reveal_file(path);
        } catch (const std::exception&) {
            continue;  // content no row reads, or a structure none follows
        }
        ++checked;
        const auto tagged = [&](const char* tag) { return std::count(f.tags.begin(), f.tags.end(), tag) == 1; };
        // Matches parts of keys and is used for the claims, where any possible source is enough.
        // The exact match below is for the sources, where a key that merely looks alike must not
        // demand a finding.
        const auto key_with = [&](std::initializer_list<const char*> names) {
            return has_key(*tool, [&](const std::string& k) { return contains(k, names); });
        };
        const auto key_named = [&](std::initializer_list<const char*> names) {
            return has_key(*tool, [&](const std::string& k) {
                return std::any_of(names.begin(), names.end(), [&](const char* n) { return k == n; });
            });
        };
        // Nothing claimed that exiftool does not see.
        const struct {
            // tag is what reveal may claim, and seen tells whether exiftool lists anything that
            // could be behind it. The name lists are wide on purpose: a claim fails only if none
            // of them occurs with a value.
            const char* tag;
            bool seen;
        } claims[] = {
            {"location",
             key_with({"GPSLatitude", "City", "Sublocation", "Location", "State", "Country", "GPSCoordinates"})},
            {"serial", key_with({"SerialNumber"})},
            {"device", key_with({"Make", "Model", "Lens"})},
            {"hidden picture", key_with({"Thumbnail", "Preview", "MPF", "MPImage", "Photoshop", "GainMap", "SubIFD",
                                         "JFIF", "ImageResources"})},
        };
        // exiftool stops at a JPEG it finds damaged and lists none of its
        // Exif; the classic reader reads it all the same, as `info` does.
        const bool tool_stopped = has_key(*tool, [&](const std::string& k) {
            return k == "ExifTool:Warning" && tool->at(k).text.find("format error") != std::string::npos;
        });
        for (const auto& claim : claims) {
            if (!tool_stopped) {
                // Reads as "if tagged, then seen". A source without a tag passes here.
                EXPECT_TRUE(!tagged(claim.tag) || claim.seen) << claim.tag << " claimed, exiftool sees no source";
            }
        }
        // What exiftool sees in the Exif GPS block and camera directories is found.
        const struct {
            // The position needs both coordinates under their exact keys. Those two tests also
            // guard the at() calls behind them, which would throw for a missing key, so they have
            // to stay in front.
            bool seen;
            const char* tag;
        } sources[] = {
            // A position of 0, 0 is the one writers put for none; reveal leaves it out.
            {key_named({"GPS:GPSLatitude"}) && key_named({"GPS:GPSLongitude"}) &&
                 !(tool->at("GPS:GPSLatitude").text == "0" && tool->at("GPS:GPSLongitude").text == "0"),
             "location"},
            {key_named({"IFD0:Make", "IFD0:Model"}), "device"},
            {key_named({"ExifIFD:SerialNumber"}), "serial"},
            {key_named({"ExifIFD:DateTimeOriginal"}), "time"},
        };
        // The opposite of the check above: if seen, then tagged. A tag without one of these
        // sources passes.
        for (const auto& source : sources)
            EXPECT_TRUE(!source.seen || tagged(source.tag)) << source.tag << " seen by exiftool, not found";
    }
    // Since files are passed over for several reasons, a corpus in which none was compared would
    // otherwise pass unnoticed.
    EXPECT_GT(checked, 0);
}

// Both folders are macros set by the build, and the same rules apply to camera files and to the
// other formats.
TEST(reveal_corpus, camera_files_reveal_what_exiftool_sees) { check_corpus(PIXELVANE_CORPUS_DIR); }
TEST(reveal_corpus, other_formats_reveal_what_exiftool_sees) { check_corpus(PIXELVANE_CORPUS_FORMATS_DIR); }

}  // namespace
}  // namespace pixelvane
