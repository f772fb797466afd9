// XMP packets of the real files beside the project, cut from the file bytes
// between the x:xmpmeta tags (x:xapmeta in old packets), compared with what
// exiftool read from the same files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "corpus.h"
#include "formats/common/xmp/xmp_filter.h"
#include "metadata/xmp/xmp_packet.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

const fs::path corpus_dir = PIXELVANE_CORPUS_FORMATS_DIR;

// Binary mode keeps the bytes as stored, with no newline translation, so that packets match the
// file exactly. A file that can't be opened isn't reported: its iterators meet the end at once and
// the result is an empty string.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every span from an x:xmpmeta (or x:xapmeta) start tag to its end tag.
std::vector<std::string> packets_in(std::string_view bytes) {
    // The results are grouped by tag name rather than by position: spans of x:xmpmeta come first,
    // then those of x:xapmeta, even when the older form stands earlier in the file.
    std::vector<std::string> packets;
    for (const std::string_view root : {"x:xmpmeta", "x:xapmeta"}) {
        // Left without the closing ">" because the start tag carries attributes such as its xmlns
        // declaration.
        const std::string open = "<" + std::string(root);
        const std::string close = "</" + std::string(root) + ">";
        for (auto start = bytes.find(open); start != std::string_view::npos; start = bytes.find(open, start + 1)) {
            const auto end = bytes.find(close, start);
            // Without an end tag after this start there can be none after a later start either, so
            // the search for this root ends here.
            if (end == std::string_view::npos) break;
            // The length takes in the end tag itself. With a start at 100 and "</x:xmpmeta>" (12
            // characters) found at 500, it is 500 + 12 - 100 = 412, so the last byte copied is
            // 511.
            packets.emplace_back(bytes.substr(start, end + close.size() - start));
        }
    }
    return packets;
}

// Gives an empty string both for a file without a packet and for one that can't be opened, so a
// missing file shows up in the comparisons that follow rather than here.
std::string first_packet_of(const std::string& file) {
    const auto packets = packets_in(file_bytes(corpus_dir / file));
    return packets.empty() ? std::string() : packets.front();
}

// The first property of that name wins. Returning nullopt keeps an absent property apart from one
// whose value is empty.
std::optional<std::string> value_of(const std::vector<XmpProperty>& properties, std::string_view name) {
    for (const auto& p : properties) {
        if (p.name == name) return p.value;
    }
    return std::nullopt;
}

// exiftool's value as text: numbers as written (-n), lists by item.
std::string exiftool_text(const nlohmann::json& value) {
    // Taken out with get because dump() would put JSON quotes around the text and escape it, and
    // the comparison with a property value would fail.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    // Reached by fractions, booleans and whole arrays. An array becomes JSON text with brackets
    // and quotes, so a row on a list with several entries names the entry through item.
    return value.dump();
}

class xmp_corpus : public testing::Test {
protected:
    // gtest runs SetUp before each test body, so the check on the folder comes before a test opens
    // its first file.
    void SetUp() override { PIXELVANE_SKIP_WITHOUT_CORPUS(corpus_dir); }
};

// An item of -1 compares the whole JSON value; otherwise it is a zero-based index into exiftool's
// list. XMP positions count from 1 and belong to the entry, so the two numbers needn't differ by
// one: History[1]/stEvt:action goes with item 0, but History[3]/stEvt:softwareAgent goes with item
// 1. The names may differ in prefix too, as xapBJ does from XMP-xmpBJ, since the reader's names
// are compared under the prefix the row gives.
TEST_F(xmp_corpus, reads_what_exiftool_reads) {
    // clang-format off
    const struct { const char* file; const char* name; const char* exiftool_key; int item = -1; } cases[] = {
        {.file = "webp_canon_eos_7d_icc_exif_xmp.webp",       .name = "aux:Lens",                             .exiftool_key = "XMP-aux:Lens"},
        {.file = "webp_canon_eos_7d_icc_exif_xmp.webp",       .name = "xmp:CreatorTool",                      .exiftool_key = "XMP-xmp:CreatorTool"},
        {.file = "webp_canon_eos_7d_icc_exif_xmp.webp",       .name = "dc:title",                             .exiftool_key = "XMP-dc:Title"},
        {.file = "webp_canon_eos_7d_icc_exif_xmp.webp",       .name = "dc:creator",                           .exiftool_key = "XMP-dc:Creator"},
        {.file = "webp_canon_eos_7d_icc_exif_xmp.webp",       .name = "xmpMM:History[1]/stEvt:action",        .exiftool_key = "XMP-xmpMM:HistoryAction",        .item = 0},
        {.file = "webp_canon_eos_7d_icc_exif_xmp.webp",       .name = "xmpMM:History[3]/stEvt:softwareAgent", .exiftool_key = "XMP-xmpMM:HistorySoftwareAgent", .item = 1},
        {.file = "webp_canon_eos_7d_icc_exif_xmp.webp",       .name = "xmpMM:DerivedFrom/stRef:documentID",   .exiftool_key = "XMP-xmpMM:DerivedFromDocumentID"},
        {.file = "webp_animated_lossless_exif_xmp_made.webp", .name = "photoshop:Headline",                   .exiftool_key = "XMP-photoshop:Headline"},
        {.file = "webp_animated_lossless_exif_xmp_made.webp", .name = "photoshop:City",                       .exiftool_key = "XMP-photoshop:City"},
        {.file = "webp_animated_lossless_exif_xmp_made.webp", .name = "xapBJ:JobRef[1]/stJob:name",           .exiftool_key = "XMP-xmpBJ:JobRefName"},
        {.file = "webp_animated_lossless_exif_xmp_made.webp", .name = "dc:rights",                            .exiftool_key = "XMP-dc:Rights"},
        {.file = "iphone_xr_gps_xmp_grid.heic",               .name = "Iptc4xmpExt:ArtworkContentDescription", .exiftool_key = "XMP-iptcExt:ArtworkContentDescription"},
        {.file = "dng_canon_350d_fixture.dng",                .name = "exif:Flash/exif:Mode",                 .exiftool_key = "XMP-exif:FlashMode"},
        {.file = "dng_canon_350d_fixture.dng",                .name = "tiff:Model",                           .exiftool_key = "XMP-tiff:Model"},
        {.file = "dng_canon_350d_fixture.dng",                .name = "exif:ISOSpeedRatings",                 .exiftool_key = "XMP-exif:ISO"},
        {.file = "tiff_mm_16bit_xmp_exif_icc.tiff",           .name = "dc:subject",                           .exiftool_key = "XMP-dc:Subject"},
        {.file = "png_exif_iccp_itxt_xmp_ztxt_iptc.png",      .name = "exif:UserComment",                     .exiftool_key = "XMP-exif:UserComment"},
        {.file = "motion_photo_samsung_sm-j327t1_made.jpg",   .name = "GCamera:MotionPhotoPresentationTimestampUs", .exiftool_key = "XMP-GCamera:MotionPhotoPresentationTimestampUs"},
        {.file = "pixel_8_pro_ultra_hdr.jpg",                 .name = "xmpNote:HasExtendedXMP",               .exiftool_key = "XMP-xmpNote:HasExtendedXMP"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.name);
        // The expected values sit beside each file under its full name plus ".exiftool.json". An
        // absent or empty one makes parse throw, which fails the test.
        const auto json = nlohmann::json::parse(file_bytes(corpus_dir / (std::string(c.file) + ".exiftool.json")));
        // exiftool's JSON is an array with one object per file, hence at(0). Using at() makes a
        // missing key throw rather than compare against null.
        const nlohmann::json& expected = json.at(0).at(c.exiftool_key);
        const auto properties = read_xmp_properties(first_packet_of(c.file));
        // A string is compared with an optional here, and nullopt equals no string, so a property
        // the reader missed fails even where exiftool's value is empty.
        EXPECT_EQ(exiftool_text(c.item < 0 ? expected : expected.at(static_cast<std::size_t>(c.item))),
                  value_of(properties, c.name));
    }
}

TEST_F(xmp_corpus, reads_every_packet_in_the_folder) {
    int packets = 0;
    for (const auto& entry : fs::directory_iterator(corpus_dir)) {
        const std::string name = entry.path().filename().string();
        // The .json files hold the expected values and the .md files are text, so neither is
        // searched for packets.
        if (name.ends_with(".json") || name.ends_with(".md")) continue;
        // packets_in copies each span into its own string, so the packets outlive the temporary
        // file bytes they were cut from.
        for (const std::string& packet : packets_in(file_bytes(entry.path()))) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(read_xmp_properties(packet).empty());
            ++packets;
        }
    }
    // The expectation in the loop runs once per packet found, so a search that found none would
    // pass unnoticed; this lower bound prevents that.
    EXPECT_GE(packets, 20);
}

TEST_F(xmp_corpus, keeps_the_ultra_hdr_directory_with_a_new_gain_map_length) {
    const std::string primary = first_packet_of("pixel_8_pro_ultra_hdr.jpg");
    const std::string kept = xmp_with_only(primary, {std::string(gain_map_namespace), std::string(container_namespace),
                                                     std::string(container_item_namespace)});
    // One length is enough for two directory items, because the primary has no Item:Length and is
    // skipped.
    const std::string rewritten = xmp_with_item_lengths(kept, {12345});
    // ElementsAre pins order and number as well as content: the second item keeps Semantic before
    // Mime, the reverse of the first. The namespace given for a nested Item field is that of its
    // top property, Container:Directory.
    EXPECT_THAT(read_xmp_properties(rewritten),
                ElementsAre(XmpProperty{"hdrgm:Version", "1.0", std::string(gain_map_namespace)},
                            XmpProperty{"Container:Directory[1]/Container:Item/Item:Mime", "image/jpeg",
                                        std::string(container_namespace)},
                            XmpProperty{"Container:Directory[1]/Container:Item/Item:Semantic", "Primary",
                                        std::string(container_namespace)},
                            XmpProperty{"Container:Directory[2]/Container:Item/Item:Semantic", "GainMap",
                                        std::string(container_namespace)},
                            XmpProperty{"Container:Directory[2]/Container:Item/Item:Mime", "image/jpeg",
                                        std::string(container_namespace)},
                            XmpProperty{"Container:Directory[2]/Container:Item/Item:Length", "12345",
                                        std::string(container_namespace)}));
}

TEST_F(xmp_corpus, motion_photo_keeps_only_its_directory) {
    const std::string packet = first_packet_of("motion_photo_samsung_sm-j327t1_made.jpg");
    // Both items carry an Item:Length in this packet, so two numbers are needed, the primary's
    // first. The zero is written out like any other length.
    const auto kept = read_xmp_properties(xmp_with_item_lengths(
        xmp_with_only(packet, {std::string(container_namespace), std::string(container_item_namespace)}), {0, 99}));
    std::vector<std::string> lengths;
    for (const auto& p : kept) {
        // Nested Item fields report the container namespace as well, so a single comparison shows
        // that nothing from another top property got through.
        EXPECT_EQ(container_namespace, p.ns) << p.name;
        if (p.name.ends_with("Item:Length")) lengths.push_back(p.value);
    }
    EXPECT_THAT(lengths, ElementsAre("0", "99"));
}

}  // namespace
}  // namespace pixelvane
