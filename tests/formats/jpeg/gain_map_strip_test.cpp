#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "byte_builder.h"
#include "corpus.h"
#include "exiftool.h"
#include "formats/jpeg/all_metadata_strip.h"
#include "formats/jpeg/gain_map_jpeg.h"
#include "formats/jpeg/multi_picture.h"
#include "full_strip_file.h"
#include "jpeg_segments.h"
#include "metadata/metadata_survey.h"

namespace pixelvane {
namespace {

using test::segment;
using namespace test::jpeg;

// What must not survive a strip: each part of the built files carries it.
constexpr std::string_view secret = "SecretCam";
constexpr std::string_view apple_maker_note = "Apple iOS";

// ---- Byte builders -------------------------------------------------------

std::string u16(unsigned v, bool big) {
    return big ? std::string{char(v >> 8), char(v & 0xFF)} : std::string{char(v & 0xFF), char(v >> 8)};
}
std::string u32(std::uint32_t v, bool big) {
    return big ? u16(v >> 16, true) + u16(v & 0xFFFF, true) : u16(v & 0xFFFF, false) + u16(v >> 16, false);
}

struct Entry {
    std::uint32_t attribute;
    std::uint32_t size;
    std::uint32_t offset;
};

// An MPF APP2 segment as cameras write it: the index directory (version,
// number of pictures, entries) and a next-directory offset pointing at an
// attribute directory that holds a made-up private tag.
std::string mpf_app2(bool big, const std::vector<Entry>& entries) {
    const auto n = std::uint32_t(entries.size());
    const std::uint32_t dir_size = 2 + 3 * 12 + 4;
    const std::uint32_t entries_at = 8 + dir_size;
    const std::uint32_t attr_at = entries_at + 16 * n;
    std::string t = (big ? "MM" : "II") + u16(42, big) + u32(8, big) + u16(3, big);
    t += u16(0xB000, big) + u16(7, big) + u32(4, big) + "0100";
    t += u16(0xB001, big) + u16(4, big) + u32(1, big) + u32(n, big);
    t += u16(0xB002, big) + u16(7, big) + u32(16 * n, big) + u32(entries_at, big);
    t += u32(attr_at, big);
    for (const Entry& e : entries) t += u32(e.attribute, big) + u32(e.size, big) + u32(e.offset, big) + u32(0, big);
    t += u16(1, big) + u16(0xB101, big) + u16(4, big) + u32(1, big) + u32(7, big) + u32(0, big);
    return segment(0xE2, std::string("MPF\0", 4) + t);
}
constexpr std::uint32_t primary_type = 0x20030000;    // representative, baseline primary picture
constexpr std::uint32_t gain_map_type = 0x00000000;   // undefined type, as gain-map writers use
constexpr std::uint32_t disparity_type = 0x00020002;  // multi-frame disparity (stereo)
constexpr std::uint32_t thumbnail_type = 0x00010001;  // large thumbnail (VGA)

std::string xmp_app1(const std::string& body) {
    return segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
                             body + "</rdf:RDF></x:xmpmeta>");
}

constexpr const char* xmlns =
    " xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\""
    " xmlns:Container=\"http://ns.google.com/photos/1.0/container/\""
    " xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\""
    " xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\""
    " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";

// The primary picture's XMP: the gain-map version, a directory naming the
// gain map (or a motion photo's video) with its length, and a creator tool.
std::string primary_xmp(const std::string& semantic, const std::string& mime, std::int64_t length,
                        bool gain_map = true) {
    return xmp_app1(std::string("<rdf:Description rdf:about=\"\"") + xmlns +
                    (gain_map ? " hdrgm:Version=\"1.0\"" : " GCamera:MotionPhoto=\"1\"") + " xmp:CreatorTool=\"" +
                    std::string(secret) +
                    "\"><Container:Directory><rdf:Seq>"
                    "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" "
                    "Item:Mime=\"image/jpeg\"/></rdf:li>"
                    "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"" +
                    semantic + "\" Item:Mime=\"" + mime + "\" Item:Length=\"" + std::to_string(length) +
                    "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description>");
}

// The gain map's XMP: its parameters and a creator tool.
std::string gain_map_xmp() {
    return xmp_app1(std::string("<rdf:Description rdf:about=\"\"") + xmlns +
                    " hdrgm:Version=\"1.0\" hdrgm:GainMapMax=\"2.5\" hdrgm:HDRCapacityMax=\"2.5\" xmp:CreatorTool=\"" +
                    std::string(secret) + "\"/>");
}

// Apple's gain map XMP: HDRGainMap and apdi properties.
std::string apple_gain_map_xmp() {
    return xmp_app1(
        "<rdf:Description rdf:about=\"\" xmlns:HDRGainMap=\"http://ns.apple.com/HDRGainMap/1.0/\" "
        "xmlns:apdi=\"http://ns.apple.com/pixeldatainfo/1.0/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "HDRGainMap:HDRGainMapVersion=\"131072\" HDRGainMap:HDRGainMapHeadroom=\"4.5\" "
        "apdi:AuxiliaryImageType=\"urn:com:apple:photo:2020:aux:hdrgainmap\" xmp:CreatorTool=\"" +
        std::string(secret) + "\"/>");
}

std::string iso_app2(const std::string& data) {
    return segment(0xE2, std::string("urn:iso:std:iso:ts:21496:-1\0", 28) + data);
}

// An Exif segment with an Apple maker note signature in it, and the secret.
std::string apple_exif() {
    std::string d("Exif\0\0II\x2A\0\x08\0\0\0\0\0\0\0\0\0", 18);
    return segment(0xE1, d + std::string(apple_maker_note) + '\0' + std::string(secret));
}

// A picture: SOI, the segments, then a libjpeg picture's own segments and
// image data.
std::string picture(const std::vector<std::string>& segments, int size) {
    return test::jpeg_with(segments, size, size);
}

enum class Variant { xmp, iso, apple };

// An HDR JPEG built as writers build it: the primary picture (Exif, a
// comment, its gain-map segments and the MPF index) followed by the gain-map
// picture with its own Exif, comment and parameters.
std::string gain_map_file(Variant variant, bool big, const std::string& primary_exif = exif_with(0)) {
    std::vector<std::string> map_segments{exif_with(0), segment(0xFE, std::string(secret))};
    if (variant == Variant::xmp) map_segments.push_back(gain_map_xmp());
    if (variant == Variant::iso) map_segments.push_back(iso_app2("params:\x01\x02\x03"));
    if (variant == Variant::apple) map_segments.push_back(apple_gain_map_xmp());
    map_segments.push_back(mpf_app2(big, {{0, 0, 0}}));
    const std::string map = picture(map_segments, 8);

    std::vector<std::string> head{jfif, primary_exif, segment(0xFE, std::string(secret))};
    if (variant == Variant::xmp) head.push_back(primary_xmp("GainMap", "image/jpeg", std::int64_t(map.size())));
    if (variant == Variant::iso) head.push_back(iso_app2(std::string("\0\0\0\0", 4)));
    head.push_back(ext_xmp);
    head.push_back(mpf_app2(big, {{primary_type, 0, 0}, {gain_map_type, 0, 0}}));
    const std::size_t primary_size = picture(head, 16).size();
    // The MPF origin: after SOI and every segment before the MPF's payload.
    std::size_t origin = 2;
    for (std::size_t i = 0; i + 1 < head.size(); ++i) origin += head[i].size();
    origin += 8;
    head.back() = mpf_app2(big, {{primary_type, std::uint32_t(primary_size), 0},
                                 {gain_map_type, std::uint32_t(map.size()), std::uint32_t(primary_size - origin)}});
    return picture(head, 16) + map;
}

// ---- Reading the copy back -------------------------------------------------

struct Part {
    std::size_t start;
    std::size_t size;
};

// The pictures of a file as its MPF index gives them.
std::vector<Part> indexed_parts(const std::string& file) {
    std::vector<Part> parts;
    MemoryBytes src(file);
    walk_header(src, [&](const HeaderSegment& s) {
        const std::optional<MpIndex> index = read_mp_index(s.payload());
        if (s.marker != 0xE2 || !index) return;
        const std::size_t origin = std::size_t(s.marker_at) + 8;
        for (std::size_t k = 0; k < index->entries.size(); ++k)
            parts.push_back({k == 0 ? 0 : origin + index->entries[k].offset, index->entries[k].size});
    });
    return parts;
}

// A picture's image data: from its first SOS to its end.
std::string image_data(const std::string& file, std::size_t start, std::size_t end) {
    MemoryBytes src(file);
    SourceWindow window(src, std::int64_t(start), std::int64_t(end - start));
    const std::int64_t sos = walk_header(window, [](const HeaderSegment&) {});
    const ImageEnd image_end = find_image_end(window, sos);
    return file.substr(start + std::size_t(sos), std::size_t(image_end.end - sos));
}

std::string strip(const std::string& source, FullStripPlan* plan_out = nullptr,
                  const std::optional<std::string>& kept_exif = std::nullopt) {
    MemoryBytes src(source);
    const FullStripPlan plan = plan_full_strip(src, kept_exif);
    if (plan_out) *plan_out = plan;
    return write_full_strip_bytes(source, plan);
}

std::vector<std::uint8_t> pixels_of(const std::string& jpeg) {
    test::TempDir dir;
    test::write_file(dir.file("p.jpg"), jpeg);
    return test::decode_pixels(dir.file("p.jpg"));
}

std::string xmp_packets(const std::string& jpeg, std::size_t start) {
    std::string out;
    MemoryBytes src(jpeg);
    SourceWindow window(src, std::int64_t(start), src.size() - std::int64_t(start));
    walk_header(window, [&](const HeaderSegment& s) {
        if (s.marker == 0xE1 && s.payload().starts_with(xmp_app1_signature)) out += s.payload();
    });
    return out;
}

// ---- Tests -----------------------------------------------------------------

// Ultra HDR, ISO 21496-1 and Apple gain maps, with either byte order of MPF
// index, with and without an Exif to keep: the copy keeps both pictures with
// their image data, the parameters that apply the map and an index that
// points at the pictures, and loses everything that identifies.
TEST(gain_map_strip, keeps_the_gain_map_and_what_applies_it) {
    struct Case {
        const char* name;
        Variant variant;
        bool big;
        bool keep_exif;
    };
    // clang-format off
    const Case cases[] = {
        {.name = "XMP, II",               .variant = Variant::xmp,   .big = false, .keep_exif = false},
        {.name = "XMP, MM",               .variant = Variant::xmp,   .big = true,  .keep_exif = false},
        {.name = "XMP, MM, kept Exif",    .variant = Variant::xmp,   .big = true,  .keep_exif = true},
        {.name = "ISO, II",               .variant = Variant::iso,   .big = false, .keep_exif = false},
        {.name = "ISO, MM, kept Exif",    .variant = Variant::iso,   .big = true,  .keep_exif = true},
        {.name = "Apple, MM",             .variant = Variant::apple, .big = true,  .keep_exif = false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = gain_map_file(c.variant, c.big);
        const std::vector<Part> source_parts = indexed_parts(source);
        ASSERT_EQ(2u, source_parts.size());
        FullStripPlan plan;
        const std::optional<std::string> kept =
            c.keep_exif ? std::optional<std::string>(std::string("MM\0\x2A\0\0\0\x08\0\0\0\0\0\0", 14)) : std::nullopt;
        const std::string out = strip(source, &plan, kept);

        EXPECT_EQ(std::string::npos, out.find(secret));
        EXPECT_EQ(std::string::npos, out.find(std::string_view("Cam\0", 4)));
        EXPECT_EQ(std::string::npos, out.find("http://ns.adobe.com/xmp/extension/"));
        EXPECT_EQ(std::string::npos, out.find("0100" + u16(1, c.big) + u16(0xB101, c.big)));
        EXPECT_THAT(plan.notes, testing::IsEmpty());

        // The index points at both pictures' SOI markers with their sizes.
        const std::vector<Part> parts = indexed_parts(out);
        ASSERT_EQ(2u, parts.size());
        EXPECT_EQ(out.size(), parts[0].size + parts[1].size);
        EXPECT_EQ(parts[0].size, parts[1].start);
        EXPECT_EQ("\xFF\xD8\xFF", out.substr(parts[1].start, 3));
        EXPECT_EQ("\xFF\xD9", out.substr(parts[0].size - 2, 2));
        EXPECT_EQ(parts[1].size, std::size_t(plan.pictures.at(0).output_size()));

        // Each picture's image data is the source's, and decodes the same.
        EXPECT_EQ(image_data(source, source_parts[1].start, source.size()),
                  image_data(out, parts[1].start, out.size()));
        EXPECT_EQ(pixels_of(source.substr(0, source_parts[1].start)), pixels_of(out.substr(0, parts[0].size)));
        EXPECT_EQ(pixels_of(source.substr(source_parts[1].start)), pixels_of(out.substr(parts[1].start)));

        // The parameters stay, in the primary and in the gain map.
        const std::string primary_xmp_text = xmp_packets(out, 0);
        const std::string map_xmp_text = xmp_packets(out, parts[1].start);
        if (c.variant == Variant::xmp) {
            EXPECT_THAT(primary_xmp_text, testing::HasSubstr("hdrgm:Version=\"1.0\""));
            EXPECT_THAT(primary_xmp_text, testing::HasSubstr("Item:Length=\"" + std::to_string(parts[1].size) + "\""));
            EXPECT_THAT(map_xmp_text, testing::HasSubstr("hdrgm:GainMapMax=\"2.5\""));
        }
        if (c.variant == Variant::iso) {
            EXPECT_THAT(out.substr(0, parts[0].size), testing::HasSubstr(iso_app2(std::string("\0\0\0\0", 4))));
            EXPECT_THAT(out.substr(parts[1].start), testing::HasSubstr(iso_app2("params:\x01\x02\x03")));
        }
        if (c.variant == Variant::apple) {
            EXPECT_THAT(map_xmp_text, testing::HasSubstr("HDRGainMap:HDRGainMapHeadroom=\"4.5\""));
            EXPECT_THAT(map_xmp_text, testing::HasSubstr("urn:com:apple:photo:2020:aux:hdrgainmap"));
        }

        // Nothing is left to drop (but the kept Exif, which the file step
        // tells by the copy's size), and a second strip changes nothing.
        MemoryBytes written(out);
        const FullStripPlan again = plan_full_strip(written, kept);
        EXPECT_EQ(c.keep_exif ? kind_bit(MetadataKind::exif) : 0u, again.removed);
        EXPECT_EQ(out.size(), std::size_t(again.output_size()));
        EXPECT_EQ(out, strip(out, nullptr, kept));

        // The file step, which writes the copy as it scans the source and
        // starts again when the held segments stay, writes the same bytes.
        test::TempDir dir;
        test::write_file(dir.file("in.jpg"), source);
        ASSERT_TRUE(strip_file(dir.file("in.jpg"), dir.file("out.jpg"), kept));
        EXPECT_EQ(out, test::read_file(dir.file("out.jpg")));
    }
}

// The picture whose index gives it the wrong size (writers count the
// primary's bytes wrongly) is found by its own SOI and EOI.
TEST(gain_map_strip, finds_pictures_by_their_markers_not_the_index_sizes) {
    for (const int skew : {-97, 70}) {
        SCOPED_TRACE(skew);
        std::string source = gain_map_file(Variant::xmp, false);
        const std::vector<Part> parts = indexed_parts(source);
        // Rewrite the primary's size in the index (little-endian, entry 1).
        const std::string old_size = u32(std::uint32_t(parts[0].size), false);
        const std::size_t at = source.find(u32(primary_type, false) + old_size);
        ASSERT_NE(std::string::npos, at);
        source.replace(at + 4, 4, u32(std::uint32_t(std::int64_t(parts[0].size) + skew), false));
        const std::string out = strip(source);
        const std::vector<Part> out_parts = indexed_parts(out);
        ASSERT_EQ(2u, out_parts.size());
        EXPECT_EQ(out_parts[0].size, out_parts[1].start);
        EXPECT_EQ(image_data(source, parts[1].start, source.size()), image_data(out, out_parts[1].start, out.size()));
    }
}

// Other pictures after the primary: a stereo pair keeps both pictures (the
// second without its Exif and its own index), a large thumbnail goes, and a
// motion photo loses its video and says so.
TEST(gain_map_strip, keeps_multi_frame_pictures_and_drops_the_rest) {
    const std::string second = picture({exif_with(0), mpf_app2(true, {{disparity_type, 0, 0}})}, 8);
    const auto pair_with = [&](std::uint32_t type, bool big) {
        std::vector<std::string> head{exif_with(0), mpf_app2(big, {{0, 0, 0}, {0, 0, 0}})};
        const std::size_t primary_size = picture(head, 16).size();
        const std::size_t origin = 2 + head[0].size() + 8;
        head[1] = mpf_app2(big, {{disparity_type, std::uint32_t(primary_size), 0},
                                 {type, std::uint32_t(second.size()), std::uint32_t(primary_size - origin)}});
        return picture(head, 16) + second;
    };
    {
        SCOPED_TRACE("stereo pair");
        const std::string source = pair_with(disparity_type, true);
        FullStripPlan plan;
        const std::string out = strip(source, &plan);
        const std::vector<Part> parts = indexed_parts(out);
        ASSERT_EQ(2u, parts.size());
        EXPECT_EQ(out.size(), parts[0].size + parts[1].size);
        EXPECT_EQ("\xFF\xD8\xFF", out.substr(parts[1].start, 3));
        EXPECT_EQ(std::string::npos, out.find(std::string_view("Cam\0", 4)));
        EXPECT_EQ(pixels_of(second), pixels_of(out.substr(parts[1].start)));
        EXPECT_THAT(plan.notes, testing::IsEmpty());
        EXPECT_EQ(out, strip(out));
    }
    {
        SCOPED_TRACE("large thumbnail");
        const std::string source = pair_with(thumbnail_type, false);
        FullStripPlan plan;
        const std::string out = strip(source, &plan);
        EXPECT_TRUE(indexed_parts(out).empty());
        EXPECT_EQ(pixels_of(source), pixels_of(out));
        EXPECT_EQ(std::string::npos, out.find("\xFF\xD8", 2));
        EXPECT_NE(0u, plan.removed & kind_bit(MetadataKind::data_after_image));
    }
    {
        SCOPED_TRACE("motion photo");
        const std::string video = std::string(
                                      "\0\0\0\x18"
                                      "ftypmp42",
                                      12) +
                                  std::string(200, 'v');
        const std::string source =
            picture({primary_xmp("MotionPhoto", "video/mp4", std::int64_t(video.size()), false)}, 16) + video;
        FullStripPlan plan;
        const std::string out = strip(source, &plan);
        EXPECT_THAT(plan.notes, testing::ElementsAre("dropped: motion photo video"));
        EXPECT_EQ(std::string::npos, out.find("ftyp"));
        EXPECT_EQ(std::string::npos, out.find("MotionPhoto"));
        EXPECT_EQ(pixels_of(source), pixels_of(out));
    }
}

// The check of a copy sees a gain map that is not where the plan and the
// index put it, and a gain-map copy that lost its picture.
TEST(gain_map_strip, verify_rejects_a_copy_whose_pictures_do_not_match) {
    const std::string source = gain_map_file(Variant::xmp, true);
    MemoryBytes src(source);
    const FullStripPlan plan = plan_full_strip(src);
    const std::string good = write_full_strip_bytes(source, plan);
    const std::size_t map_at = indexed_parts(good).at(1).start;
    std::string moved = good;
    moved.insert(map_at, 1, '\0');
    moved.pop_back();
    const std::string cut = good.substr(0, map_at);
    for (const std::string& bad : {moved, cut}) {
        MemoryBytes written(bad);
        EXPECT_THROW(verify_full_strip(written, plan), format_error);
    }
}

// Apple keeps part of the HDR look (the headroom of older pictures) in its
// maker note, which the strip drops: the copy says so.
TEST(gain_map_strip, says_when_the_maker_note_headroom_goes) {
    FullStripPlan plan;
    strip(gain_map_file(Variant::apple, true, apple_exif()), &plan);
    EXPECT_THAT(plan.notes, testing::ElementsAre("dropped: HDR headroom from the maker note"));
    strip(gain_map_file(Variant::xmp, true, apple_exif()), &plan);
    EXPECT_THAT(plan.notes, testing::IsEmpty());
}

TEST(gain_map_strip, lists_the_parameters_for_info) {
    const std::string out = strip(gain_map_file(Variant::xmp, false));
    MemoryBytes src(out);
    using P = std::pair<std::string, std::string>;
    EXPECT_THAT(gain_map_parameters(src),
                testing::ElementsAre(P{"hdrgm:Version", "1.0"}, P{"hdrgm:Version", "1.0"}, P{"hdrgm:GainMapMax", "2.5"},
                                     P{"hdrgm:HDRCapacityMax", "2.5"}));
    const std::string tiny = test::tiny_jpeg();
    MemoryBytes plain(tiny);
    EXPECT_THAT(gain_map_parameters(plain), testing::IsEmpty());
}

// A classic strip never reaches the pictures after the primary one: the
// survey names what each of them holds, for the classic check and for the
// classic strip's note, whatever the primary picture holds.
TEST(gain_map_strip, survey_names_what_the_later_pictures_hold) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string file;
        V by_classic, left;
    };
    const Case cases[] = {
        {"Ultra HDR gain map",
         gain_map_file(Variant::xmp, false),
         {"Exif", "comment", "Exif in the second picture", "XMP in the second picture", "comment in the second picture",
          "multi-picture data in the second picture"},
         {"XMP", "multi-picture data", "Exif in the second picture", "XMP in the second picture",
          "comment in the second picture", "multi-picture data in the second picture"}},
        {"ISO gain map, big-endian index",
         gain_map_file(Variant::iso, true),
         {"Exif", "comment", "Exif in the second picture", "comment in the second picture",
          "multi-picture data in the second picture"},
         {"XMP", "multi-picture data", "Exif in the second picture", "comment in the second picture",
          "multi-picture data in the second picture"}},
        {"primary picture without Exif",
         gain_map_file(Variant::apple, true, ""),
         {"comment", "Exif in the second picture", "XMP in the second picture", "comment in the second picture",
          "multi-picture data in the second picture"},
         {"XMP", "multi-picture data", "Exif in the second picture", "XMP in the second picture",
          "comment in the second picture", "multi-picture data in the second picture"}},
        {"no later picture", picture({exif_with(0)}, 16) + "tail", {"Exif"}, {"data after the image"}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("hdr.jpg");
        test::write_file(path, c.file);
        const MetadataSurvey s = survey_metadata(path);
        EXPECT_EQ(c.by_classic, s.removed_by_classic);
        EXPECT_EQ(c.left, s.left_by_classic);
    }
}

// Bytes after the last picture are dropped, and the copy says so; a motion
// photo's video is named as such.
TEST(gain_map_strip, says_when_data_after_the_image_goes) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"nothing after the pictures", gain_map_file(Variant::xmp, false), {}},
        {"bytes after the gain map", gain_map_file(Variant::xmp, false) + "tail", {"dropped: data after the image"}},
        {"bytes after a lone picture", picture({exif_with(0)}, 16) + "tail", {"dropped: data after the image"}},
        {"a motion photo's video",
         picture({primary_xmp("MotionPhoto", "video/mp4", 8, false)}, 16) + "ftypmp42",
         {"dropped: motion photo video"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FullStripPlan plan;
        strip(c.file, &plan);
        EXPECT_EQ(c.notes, plan.notes);
    }
}

// The multi-picture files of the corpus: every picture kept decodes as in
// the source, its image data is the source's, the index points at it, and
// a second strip changes nothing.
TEST(gain_map_strip, corpus_multi_picture_files) {
    const std::filesystem::path dir = PIXELVANE_CORPUS_FORMATS_DIR;
    PIXELVANE_SKIP_WITHOUT_CORPUS(dir);
    struct Case {
        const char* file;
        std::size_t pictures;
        std::vector<std::string> notes;
        std::vector<std::string> kept_words;  // parameters the copy still holds
    };
    // clang-format off
    const Case cases[] = {
        {.file = "pixel_8_pro_ultra_hdr.jpg",               .pictures = 2, .notes = {},
         .kept_words = {"hdrgm:Version", "hdrgm:GainMapMax", "Container:Directory"}},
        {.file = "iphone_13_mini_apple_gainmap.jpg",        .pictures = 2,
         .notes = {"dropped: HDR headroom from the maker note"},
         .kept_words = {"HDRGainMapHeadroom", "apdi:AuxiliaryImageType"}},
        // One 0x00 byte follows the first picture's EOI.
        {.file = "mpo_nintendo_3ds_stereo_1.mpo",           .pictures = 2,
         .notes = {"dropped: data after the image"},        .kept_words = {}},
        {.file = "motion_photo_samsung_sm-j327t1_made.jpg", .pictures = 1,
         .notes = {"dropped: motion photo video"},          .kept_words = {}},
    };
    // clang-format on
    test::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir / c.file).string();
        PIXELVANE_SKIP_WITHOUT_CORPUS(path);
        const std::string source = test::read_file(path);
        const std::string target = tmp.file(std::string("out-") + c.file);
        const std::optional<CleanedFile> sizes = strip_file(path, target);
        ASSERT_TRUE(sizes);
        EXPECT_EQ(c.notes, sizes->notes);
        const std::string out = test::read_file(target);
        std::vector<Part> parts = indexed_parts(out);
        if (c.pictures == 1) {
            EXPECT_TRUE(parts.empty());
            parts = {{0, out.size()}};
        }
        ASSERT_EQ(c.pictures, parts.size());
        MemoryBytes src_bytes(source);
        const FullStripPlan plan = plan_full_strip(src_bytes);
        std::size_t total = 0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            SCOPED_TRACE(k);
            total += parts[k].size;
            const std::size_t source_start = k == 0 ? 0 : std::size_t(plan.pictures.at(k - 1).start);
            const std::size_t source_end =
                k == 0 ? std::size_t(plan.image_end.end) : std::size_t(plan.pictures[k - 1].image_end.end);
            EXPECT_EQ("\xFF\xD8\xFF", out.substr(parts[k].start, 3));
            EXPECT_EQ(image_data(source, source_start, source_end),
                      image_data(out, parts[k].start, parts[k].start + parts[k].size));
            EXPECT_EQ(pixels_of(source.substr(source_start, source_end - source_start)),
                      pixels_of(out.substr(parts[k].start, parts[k].size)));
        }
        EXPECT_EQ(out.size(), total);
        for (const std::string& word : c.kept_words) EXPECT_THAT(out, testing::HasSubstr(word));
        MemoryBytes written(out);
        EXPECT_EQ(0u, plan_full_strip(written).removed);
        EXPECT_FALSE(strip_file(target, tmp.file("again.jpg")));

        // exiftool, reading every picture, finds no Exif (but the orientation),
        // IPTC or other XMP.
        if (!test::exiftool_installed()) continue;
        const test::ChildResult listing = test::run_exiftool(
            {"-ee", "-a", "-G1", "-s", "-EXIF:all", "--EXIF:Orientation", "-IPTC:all", "-XMP-xmp:all",
             "-XMP-GCamera:all", "-XMP-dc:all", "-XMP-exif:all", "-XMP-tiff:all", target});
        ASSERT_EQ(0, listing.status) << listing.err;
        EXPECT_EQ("", listing.out + listing.err);
    }
}

}  // namespace
}  // namespace pixelvane
