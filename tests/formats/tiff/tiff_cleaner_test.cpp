/*
 * Builds small TIFF files in memory, cleans them, and checks that the copy keeps its pictures and
 * loses its metadata. Most tests follow one path: a TiffFileBuilder makes the source, clean_bytes
 * writes the copy, verify_bytes checks it against the source, decode_pages compares what libtiff
 * sees, and survey_bytes lists the metadata left. Tables of cases drive many of the tests, with
 * SCOPED_TRACE naming the failing row. Other tests expect a format_error with a given message,
 * damage a finished copy to see the check fail, or carry an Exif into the copy. Sources of several
 * GiB are simulated by a ByteSource that serves zeros past a short real head.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/format_error.h"
#include "formats/common/exif_orientation.h"
#include "formats/tiff/tiff_cleaner.h"
#include "formats/tiff/tiff_structure.h"
#include "libtiff_pages.h"
#include "tiff_test_support.h"

namespace pixelvane {
namespace {

using namespace test;
using testing::HasSubstr;
using testing::ThrowsMessage;

// The entries of a page of a file in memory, read by the format's own
// reader; where each entry sits.
struct ReadPage {
    TiffDirectory dir;
    // Gives the byte order and the classic or BigTIFF field sizes, which the tests need to read
    // the values of dir.
    TiffHeader header;
    // The file position of entry i: past the directory's count field, then i entries of fixed
    // size. In a classic file with its directory at 8, entry 3 sits at 8 + 2 + 3 * 12 = 46. With i
    // equal to the number of entries it gives the position of the link to the next directory.
    std::size_t entry_at(std::size_t i) const {
        return std::size_t(dir.offset) + header.count_size() + i * header.entry_size();
    }
};

// Walks the page chain and keeps the directory whose number matches, counted from 0. The file must
// start with a header that parse_tiff_header accepts; when the chain has no such page, dir stays
// as default-constructed.
ReadPage read_page(const std::string& file, int wanted) {
    MemoryBytes src(file);
    ReadPage r;
    // Sixteen bytes are a whole BigTIFF header; a classic one takes the first eight of them.
    r.header = *parse_tiff_header(file.substr(0, 16));
    walk_pages(src, r.header, [&](const TiffDirectory& dir, int page) {
        if (page == wanted) r.dir = dir;
    });
    return r;
}

// The tags in the order the reader holds them, so comparing the list checks order as well as
// content. An index into it is also the index entry_at takes.
std::vector<std::uint16_t> tags_of(const TiffDirectory& dir) {
    std::vector<std::uint16_t> tags;
    for (const TiffEntry& e : dir.entries) tags.push_back(e.tag);
    return tags;
}

// True when there is at least one page and each page has chunks that libtiff could all decompress.
// Tests ask this of the source first: without it, a source and a copy that both fail to decode
// would compare as equal.
bool decodes_whole(const std::vector<DecodedPage>& pages) {
    for (const DecodedPage& p : pages)
        if (std::find(p.chunks.begin(), p.chunks.end(), "?") != p.chunks.end() || p.chunks.empty()) return false;
    return !pages.empty();
}

// --- Layouts -------------------------------------------------------------------

struct Layout {
    const char* name;
    bool big_endian;
    bool big_tiff;
    int pages;
    bool tiled;
    // The field type the strip or tile offsets are written in. The copy has to keep it while its
    // own offsets fit, so the table covers SHORT, LONG and LONG8.
    std::uint16_t offsets_type;
    // Samples per pixel: 1 for the grey rows, 3 for the RGB ones.
    std::uint32_t samples;
};

// clang-format off
const Layout layouts[] = {
    {.name = "II classic, strips, SHORT, grey",      .big_endian = false, .big_tiff = false, .pages = 1, .tiled = false, .offsets_type = type_short, .samples = 1},
    {.name = "MM classic, strips, LONG, RGB",        .big_endian = true,  .big_tiff = false, .pages = 1, .tiled = false, .offsets_type = type_long,  .samples = 3},
    {.name = "II classic, tiles, LONG, 3 pages",     .big_endian = false, .big_tiff = false, .pages = 3, .tiled = true,  .offsets_type = type_long,  .samples = 1},
    {.name = "MM classic, tiles, SHORT, 2 pages",    .big_endian = true,  .big_tiff = false, .pages = 2, .tiled = true,  .offsets_type = type_short, .samples = 3},
    {.name = "II BigTIFF, strips, LONG8, 2 pages",   .big_endian = false, .big_tiff = true,  .pages = 2, .tiled = false, .offsets_type = type_long8, .samples = 3},
    {.name = "MM BigTIFF, tiles, LONG",              .big_endian = true,  .big_tiff = true,  .pages = 1, .tiled = true,  .offsets_type = type_long,  .samples = 1},
    {.name = "MM BigTIFF, strips, SHORT, 3 pages",   .big_endian = true,  .big_tiff = true,  .pages = 3, .tiled = false, .offsets_type = type_short, .samples = 1},
};
// clang-format on

// A file of the layout: every kind of metadata on the first page, text and
// private tags on the others.
std::string layout_file(const Layout& l) {
    TiffFileBuilder b(l.big_endian, l.big_tiff);
    for (int i = 0; i < l.pages; ++i) {
        BuiltPage& page = add_image_page(b, 40, 20, l.samples, l.tiled, i);
        page.offsets_type = l.offsets_type;
        if (i == 0) {
            add_all_metadata(b, page);
        } else {
            // The later pages get droppable tags of their own, so that the empty survey after
            // cleaning also proves that pages past the first were cleaned.
            page.entries.push_back(b.ascii(page_name, "page " + std::to_string(i)));
            page.entries.push_back(b.bytes_of(private_tag, type_undefined, "more"));
        }
    }
    return b.bytes();
}

// Takes each layout through the whole round: decode, clean, verify, decode again, survey, and
// clean a second time.
TEST(tiff_clean, keeps_pixels_and_image_tags_in_every_layout) {
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string file = layout_file(l);
        const std::vector<DecodedPage> before = decode_pages(file);
        ASSERT_TRUE(decodes_whole(before));
        ASSERT_EQ(std::size_t(l.pages), before.size());

        const Cleaned c = clean_bytes(file);
        EXPECT_TRUE(c.result.changed);
        EXPECT_TRUE(c.result.notes.empty());
        EXPECT_NO_THROW(verify_bytes(file, c.bytes));
        // The first four bytes hold the byte order mark and the version number, 42 for classic and
        // 43 for BigTIFF. Equality means the copy stays in the source's byte order and variant.
        EXPECT_EQ(file.substr(0, 4), c.bytes.substr(0, 4));
        // DecodedPage compares all its fields, so this covers sizes, decompressed chunks, RGBA
        // pixels, the ICC profile and the orientation of every page at once.
        EXPECT_EQ(before, decode_pages(c.bytes));
        // The comparison above would also pass if source and copy both lacked a profile or an
        // orientation, so the two are checked against known values as well.
        EXPECT_EQ(icc_bytes, decode_pages(c.bytes).at(0).icc);
        EXPECT_EQ(6, decode_pages(c.bytes).at(0).orientation);

        const FormatSurvey after = survey_bytes(c.bytes);
        EXPECT_TRUE(after.kinds.empty()) << testing::PrintToString(after.kinds);
        EXPECT_EQ(6, after.orientation);
        // Offsets keep their type while they fit.
        const ReadPage first = read_page(c.bytes, 0);
        // 324 is TileOffsets and 273 is StripOffsets; a page has the one that matches how its data
        // is cut.
        const TiffEntry* offsets = first.dir.find(l.tiled ? 324 : 273);
        ASSERT_NE(nullptr, offsets);
        EXPECT_EQ(l.offsets_type, offsets->type);

        // Cleaning must settle after one round: given its own output, the cleaner reports no
        // change and writes no bytes.
        const Cleaned again = clean_bytes(c.bytes);
        EXPECT_FALSE(again.result.changed);
        EXPECT_TRUE(again.bytes.empty());
    }
}

// Checks the written directory entry by entry with the format's own reader, where the libtiff
// comparison would miss a changed type or a tag out of order.
TEST(tiff_clean, writes_directories_in_tag_order_with_the_sources_values) {
    TiffFileBuilder b(false, false);
    BuiltPage& page = add_image_page(b, 16, 16, 3, false, 1);
    add_all_metadata(b, page);
    // A Predictor of 1 means no differencing, so the strips decode as before while the tag itself
    // still has to reach the copy.
    page.entries.push_back(b.shorts(317, {1}));  // Predictor
    const std::string file = b.bytes();
    const Cleaned c = clean_bytes(file);
    const ReadPage copy = read_page(c.bytes, 0);
    // TIFF wants the entries of a directory in ascending tag order. Predictor (317) was added
    // after all the others, yet has to come out between 296 and 34675. The exact list also shows
    // that no text, XMP, IPTC or directory pointer tag came through.
    EXPECT_EQ(
        (std::vector<std::uint16_t>{256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 284, 296, 317, 34675}),
        tags_of(copy.dir));
    // Each kept entry holds the source's type, count and value bytes.
    const ReadPage source = read_page(file, 0);
    MemoryBytes src(file);
    MemoryBytes written(c.bytes);
    ValueBudget budget;
    for (const TiffEntry& e : copy.dir.entries) {
        // The copy places the strips elsewhere, so their offsets may differ. The byte counts in
        // 279 are not skipped: the strips keep their lengths.
        if (e.tag == 273) continue;  // rewritten offsets
        SCOPED_TRACE(e.tag);
        const TiffEntry* original = source.dir.find(e.tag);
        ASSERT_NE(nullptr, original);
        EXPECT_EQ(original->type, e.type);
        EXPECT_EQ(original->count, e.count);
        // Compares the values, not the raw fields: a value too long for its entry is stored at an
        // offset, and that offset may change in the copy.
        EXPECT_EQ(read_value(src, source.header, *original, budget), read_value(written, copy.header, e, budget));
    }
}

// --- Each dropped tag ----------------------------------------------------------

struct Dropped {
    const char* name;
    // Adds the one thing under test to an otherwise plain page. The builder is const here because
    // it only makes the entry; the page takes it.
    std::function<void(const TiffFileBuilder&, BuiltPage&)> add;
    // The single kind the survey must report for the source.
    const char* kind;
    // The single note the cleaner must give, or empty when it must give none.
    const char* note;
};

// One row for each tag or directory that is dropped. Most go without a note; the rows for preview
// sub-images and for Photoshop layer data expect one, as what is lost there is more than a line of
// text.
const Dropped dropped_tags[] = {
    {"Make", [](auto& b, auto& p) { p.entries.push_back(b.ascii(make, "Maker")); }, "text tags", ""},
    {"Model", [](auto& b, auto& p) { p.entries.push_back(b.ascii(model, "Model 1")); }, "text tags", ""},
    {"Software", [](auto& b, auto& p) { p.entries.push_back(b.ascii(software, "Editor")); }, "text tags", ""},
    {"DateTime", [](auto& b, auto& p) { p.entries.push_back(b.ascii(date_time, "2024:01:02 03:04:05")); }, "text tags",
     ""},
    {"Artist", [](auto& b, auto& p) { p.entries.push_back(b.ascii(artist, "A. Painter")); }, "text tags", ""},
    {"HostComputer", [](auto& b, auto& p) { p.entries.push_back(b.ascii(host_computer, "box")); }, "text tags", ""},
    {"Copyright", [](auto& b, auto& p) { p.entries.push_back(b.ascii(copyright, "(c)")); }, "text tags", ""},
    {"ImageDescription", [](auto& b, auto& p) { p.entries.push_back(b.ascii(image_description, "a cat")); },
     "text tags", ""},
    {"DocumentName", [](auto& b, auto& p) { p.entries.push_back(b.ascii(document_name, "scan.tif")); }, "text tags",
     ""},
    {"PageName", [](auto& b, auto& p) { p.entries.push_back(b.ascii(page_name, "cover")); }, "text tags", ""},
    {"XMP", [](auto& b, auto& p) { p.entries.push_back(b.bytes_of(xmp, type_byte, xmp_packet)); }, "XMP", ""},
    {"IPTC", [](auto& b, auto& p) { p.entries.push_back(b.bytes_of(iptc, type_undefined, iptc_datasets)); }, "IPTC",
     ""},
    {"IPTC as LONG", [](auto& b, auto& p) { p.entries.push_back(b.bytes_of(iptc, type_long, iptc_datasets)); }, "IPTC",
     ""},
    {"Photoshop", [](auto& b, auto& p) { p.entries.push_back(b.bytes_of(photoshop, type_byte, photoshop_block)); },
     "Photoshop block", ""},
    {"Exif IFD",
     [](auto& b, auto& p) {
         p.sub_directories.push_back({exif_ifd, exif_entries(b)});
     },
     "Exif", ""},
    {"GPS IFD",
     [](auto& b, auto& p) {
         p.sub_directories.push_back({gps_ifd, gps_entries(b)});
     },
     "GPS", ""},
    {"Interop IFD",
     [](auto& b, auto& p) {
         // The Interop pointer sits directly in the page here, with no Exif directory around it,
         // and still has to be reported as Exif.
         p.sub_directories.push_back({interop_ifd, {b.ascii(interop_index, "R98")}});
     },
     "Exif", ""},
    {"a preview SubIFD",
     [](auto& b, auto& p) {
         BuiltPage& preview = p.sub_images.emplace_back();
         preview.entries = image_entries(b, 4, 4, 1, 4, false);
         // NewSubfileType 1 marks a reduced-size version of another image. The page itself carries
         // no such mark and so counts as the full picture, which makes this sub-image a preview
         // that can go.
         preview.entries.push_back(b.longs(new_subfile_type, {1}));
         preview.data = pixel_data(4, 4, 1, 4, false, 5);
     },
     "other tags", "dropped: preview sub-images (SubIFDs)"},
    {"ImageSourceData",
     [](auto& b, auto& p) {
         p.entries.push_back(b.bytes_of(image_source_data, type_undefined, "Adobe Photoshop Document Data Block"));
     },
     "other tags", "dropped: Photoshop layer data (ImageSourceData)"},
    {"private tag", [](auto& b, auto& p) { p.entries.push_back(b.bytes_of(private_tag, type_undefined, "x")); },
     "other tags", ""},
    {"GrayResponseUnit", [](auto& b, auto& p) { p.entries.push_back(b.shorts(290, {2})); }, "other tags", ""},
    {"MinSampleValue", [](auto& b, auto& p) { p.entries.push_back(b.shorts(280, {0})); }, "other tags", ""},
};

// Each file holds exactly one thing to drop, so a wrong kind or note can be traced to one row. The
// files are big-endian classic ones.
TEST(tiff_clean, names_and_drops_each_kind_of_tag) {
    for (const Dropped& d : dropped_tags) {
        SCOPED_TRACE(d.name);
        TiffFileBuilder b(true, false);
        BuiltPage& page = add_image_page(b, 16, 8, 1, false, 3);
        d.add(b, page);
        const std::string file = b.bytes();
        // Compares the whole list, which also proves that the plain image page under the tag adds
        // no kind of its own.
        EXPECT_EQ(std::vector<std::string>{d.kind}, survey_bytes(file).kinds);

        const Cleaned c = clean_bytes(file);
        EXPECT_TRUE(c.result.changed);
        // The first character of an empty note is the terminating zero, so such a row expects an
        // empty list; any other note becomes a list of one.
        EXPECT_EQ(*d.note ? std::vector<std::string>{d.note} : std::vector<std::string>{}, c.result.notes);
        EXPECT_TRUE(survey_bytes(c.bytes).kinds.empty());
        EXPECT_NO_THROW(verify_bytes(file, c.bytes));
        EXPECT_EQ(decode_pages(file), decode_pages(c.bytes));
    }
}

TEST(tiff_clean, leaves_a_clean_file_alone) {
    struct Case {
        const char* name;
        bool big_endian;
        bool big_tiff;
        // Options handed to the cleaner; the rows that leave them empty carry no Exif.
        CleanOptions options;
    };
    const Case cases[] = {
        {"II classic", false, false, {}},
        {"MM BigTIFF", true, true, {}},
        // An Exif holding only image tags brings nothing to the copy.
        {"orientation-only Exif", false, false, {.exif = orientation_tiff(6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffFileBuilder b(c.big_endian, c.big_tiff);
        BuiltPage& page = add_image_page(b, 16, 16, 3, true, 2);
        // The ICC profile and the orientation below are metadata the copy keeps, so finding them
        // must not cause a rewrite.
        page.entries.push_back(b.bytes_of(icc_profile, type_undefined, icc_bytes));
        page.entries.push_back(b.shorts(orientation_tag, {3}));
        add_image_page(b, 8, 8, 1, false, 3);
        const Cleaned cleaned = clean_bytes(b.bytes(), c.options);
        EXPECT_FALSE(cleaned.result.changed);
        // A file left alone gives no output at all, not an identical copy; callers have to look at
        // changed before using the bytes.
        EXPECT_TRUE(cleaned.bytes.empty());
    }
}

// Bytes past the last one the structure references (directories, values,
// strips and tiles) are data after the image: a file with nothing else to
// drop is rewritten without them, and one with metadata gets the copy it
// would get without them.
TEST(tiff_clean, drops_data_after_the_last_referenced_byte) {
    // The last tail is 19 zeros and an x, 20 bytes in all. The same length in zeros alone is
    // accepted as padding further down, so one byte that is not zero decides the matter, even at
    // the very end.
    const std::string tails[] = {std::string(64, '\xFF'), "text a tool appended", std::string(19, '\0') + "x"};
    for (const bool big_tiff : {false, true}) {
        // The one flag sets both arguments, so the BigTIFF round is big-endian as well and the
        // classic round little-endian.
        TiffFileBuilder b(big_tiff, big_tiff);
        add_image_page(b, 16, 16, 3, true, 2);
        add_image_page(b, 8, 8, 1, false, 3);
        const std::string plain = b.bytes();
        // Picks rows of the layouts table by position: 4 is a BigTIFF row and 0 a classic one.
        // Reordering that table changes what is tested here.
        const Layout& with_metadata = layouts[big_tiff ? 4 : 0];
        const std::string metadata_file = layout_file(with_metadata);
        for (const std::string& tail : tails) {
            SCOPED_TRACE(std::string(big_tiff ? "BigTIFF, " : "classic, ") + std::to_string(tail.size()) + " bytes");
            const std::string in = plain + tail;
            EXPECT_EQ(std::vector<std::string>{"data after the image"}, survey_bytes(in).kinds);
            const Cleaned cleaned = clean_bytes(in);
            ASSERT_TRUE(cleaned.result.changed);
            // Unlike a plain text tag, data after the image is dropped with a note.
            EXPECT_EQ(std::vector<std::string>{"dropped: data after the image"}, cleaned.result.notes);
            EXPECT_NO_THROW(verify_bytes(in, cleaned.bytes));
            EXPECT_TRUE(survey_bytes(cleaned.bytes).kinds.empty());
            EXPECT_FALSE(clean_bytes(cleaned.bytes).result.changed);

            // The metadata kinds come first in the survey, and the tail is reported after them.
            EXPECT_EQ("data after the image", survey_bytes(metadata_file + tail).kinds.back());
            // The two outputs must match byte for byte: the tail may leave no trace in the copy,
            // neither as data nor as a shift in the layout.
            EXPECT_EQ(clean_bytes(metadata_file).bytes, clean_bytes(metadata_file + tail).bytes);
        }
        // Zeros at the end are padding, as editors and scanners write it.
        EXPECT_FALSE(clean_bytes(plain + std::string(big_tiff ? 8 : 4, '\0')).result.changed);
        EXPECT_FALSE(clean_bytes(plain + std::string(20, '\0')).result.changed);
    }
}

// The copy puts image data right after its header: a picture whose first
// bytes read like the rest of a Canon raw header ("CR" 2 0 at 8) is still a
// plain TIFF, and the copy cleans to nothing the second time.
TEST(tiff_clean, cleans_a_picture_whose_data_reads_like_a_raw_header) {
    TiffFileBuilder b(false, false);
    BuiltPage& page = add_image_page(b, 16, 16, 1, false, 4);
    // Four bytes replace four, so the strip keeps its length. The explicit size is needed because
    // the literal holds a zero byte, at which a plain C string would end.
    page.data.at(0).replace(0, 4, std::string("CR\x02\0", 4));
    // Gives the cleaner something to drop; without it there would be no copy to look at.
    page.entries.push_back(b.ascii(make, "Maker"));
    const std::string file = b.bytes();

    const Cleaned c = clean_bytes(file);
    ASSERT_TRUE(c.result.changed);
    // Makes sure the case is the intended one: the classic header is 8 bytes long and the first
    // strip follows it directly. If the layout of the copy changed, the checks below would pass
    // without testing anything.
    ASSERT_EQ(std::string("CR\x02\0", 4), c.bytes.substr(8, 4));
    EXPECT_NO_THROW(verify_bytes(file, c.bytes));
    EXPECT_EQ(decode_pages(file), decode_pages(c.bytes));
    const Cleaned again = clean_bytes(c.bytes);
    EXPECT_FALSE(again.result.changed);
    EXPECT_TRUE(again.bytes.empty());
}

// --- Sub-images ----------------------------------------------------------------

struct SubImageCase {
    const char* name;
    bool big_endian;
    bool big_tiff;
    bool tiled;
    bool page_reduced;                // IFD0's NewSubfileType 1: a preview
    std::vector<std::uint64_t> subs;  // each sub-image's NewSubfileType
    // Indexes into subs, in the order the copy keeps them. With subs {1, 0} under a preview page,
    // kept is {1}: the full picture stays and the preview goes. With subs {1, 1} under a preview
    // page no image is full, so both stay.
    std::vector<std::size_t> kept;    // the sub-images the copy keeps
    const char* note;                 // empty when no sub-image is dropped
};

// clang-format off
const SubImageCase sub_image_cases[] = {
    {.name = "II preview page, full strips below", .big_endian = false, .big_tiff = false, .tiled = false, .page_reduced = true,  .subs = {0},    .kept = {0},    .note = ""},
    {.name = "MM preview page, full tiles below",  .big_endian = true,  .big_tiff = false, .tiled = true,  .page_reduced = true,  .subs = {0},    .kept = {0},    .note = ""},
    {.name = "BigTIFF, full tiles and a preview",  .big_endian = false, .big_tiff = true,  .tiled = true,  .page_reduced = true,  .subs = {1, 0}, .kept = {1},    .note = "dropped: preview sub-images (SubIFDs)"},
    {.name = "full page, two previews below",      .big_endian = true,  .big_tiff = false, .tiled = false, .page_reduced = false, .subs = {1, 1}, .kept = {},     .note = "dropped: preview sub-images (SubIFDs)"},
    {.name = "previews only: all kept",            .big_endian = false, .big_tiff = false, .tiled = true,  .page_reduced = true,  .subs = {1, 1}, .kept = {0, 1}, .note = ""},
    {.name = "a mask beside the full picture",     .big_endian = false, .big_tiff = false, .tiled = false, .page_reduced = true,  .subs = {0, 4}, .kept = {0, 1}, .note = ""},
};
// clang-format on

// A page of 8 x 8 (the page_reduced preview) with all kinds of metadata,
// and sub-images of 48 x 40 of the given NewSubfileTypes, each with a
// Software tag of its own.
std::string sub_image_file(const SubImageCase& c) {
    TiffFileBuilder b(c.big_endian, c.big_tiff);
    BuiltPage& page = add_image_page(b, 8, 8, 3, false, 1);
    add_all_metadata(b, page);
    // NewSubfileType defaults to 0, so a page without the tag counts as a full picture, and
    // previews below it can be dropped.
    if (c.page_reduced) page.entries.push_back(b.longs(new_subfile_type, {1}));
    for (std::size_t i = 0; i < c.subs.size(); ++i) {
        BuiltPage& sub = add_sub_image(b, page, 48, 40, c.tiled, int(i) + 2);
        sub.entries.push_back(b.longs(new_subfile_type, {c.subs[i]}));
        // A kept sub-image must lose its metadata too, not just be copied as it stands.
        sub.entries.push_back(b.ascii(software, "Scanner 2.0"));
    }
    return b.bytes();
}

TEST(tiff_clean, keeps_the_sub_images_that_hold_the_picture) {
    for (const SubImageCase& c : sub_image_cases) {
        SCOPED_TRACE(c.name);
        const std::string file = sub_image_file(c);
        const std::vector<DecodedPage> subs_before = decode_sub_images(file);
        ASSERT_EQ(c.subs.size(), subs_before.size());
        ASSERT_TRUE(decodes_whole(subs_before));
        std::vector<DecodedPage> expected;
        // Builds the expected list from the source's own decoded sub-images, so a kept one must
        // match in every pixel and in its place in the order.
        for (std::size_t i : c.kept) expected.push_back(subs_before.at(i));

        const Cleaned cleaned = clean_bytes(file);
        EXPECT_TRUE(cleaned.result.changed);
        EXPECT_EQ(*c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{}, cleaned.result.notes);
        EXPECT_NO_THROW(verify_bytes(file, cleaned.bytes));
        EXPECT_EQ(decode_pages(file), decode_pages(cleaned.bytes));
        EXPECT_EQ(expected, decode_sub_images(cleaned.bytes));
        // Nothing dropped is left, in the page or its sub-images, and the
        // copy cleans to nothing the second time.
        EXPECT_TRUE(survey_bytes(cleaned.bytes).kinds.empty())
            << testing::PrintToString(survey_bytes(cleaned.bytes).kinds);
        EXPECT_FALSE(clean_bytes(cleaned.bytes).result.changed);
        // An independent look at the copy where exiftool is installed. Matching the end of the
        // name catches a Software tag in whatever group exiftool puts it, the sub-images included.
        if (exiftool_available()) {
            for (const std::string& tag : exiftool_tags(cleaned.bytes)) EXPECT_FALSE(tag.ends_with(":Software")) << tag;
        }
    }
}

// --- Files left alone ---------------------------------------------------------

struct Refusal {
    const char* name;
    // A function, so that a file is built when its row runs and not when the table is initialised.
    std::function<std::string()> file;
    // A part of the expected error text. It tells the refusals apart, since they all throw
    // format_error.
    const char* message;
};

// A grey 16 x 16 page with a Make tag, so the cleaner has something to drop and cannot simply
// report no change. The change runs last, just before the bytes are built, and can therefore
// replace entries and adjust offsets.
std::string one_page(const std::function<void(TiffFileBuilder&, BuiltPage&)>& change, bool big_endian = false) {
    TiffFileBuilder b(big_endian, false);
    BuiltPage& page = add_image_page(b, 16, 16, 1, false, 4);
    page.entries.push_back(b.ascii(make, "Maker"));
    change(b, page);
    return b.bytes();
}

// The file with its first four bytes replaced.
std::string with_magic(std::string file, const std::string& magic) { return file.replace(0, magic.size(), magic); }

// Some rows replace an entry by position: at(3) becomes the compression and at(4) the photometric
// interpretation. They depend on the order in which add_image_page and image_entries list their
// entries. The header rows overwrite the first bytes of a finished file, so the page behind them
// stays intact.
const Refusal refusals[] = {
    {"DNGVersion in IFD0",
     [] {
         return one_page([](auto& b, auto& p) {
             p.entries.push_back(b.bytes_of(dng_version, type_byte, std::string("\1\4\0\0", 4)));
         });
     },
     "raw camera files are left as they are"},
    {"CFA page", [] { return one_page([](auto& b, auto& p) { p.entries.at(4) = b.shorts(photometric, {32803}); }); },
     "raw camera files are left as they are"},
    {"LinearRaw sub-image",
     [] {
         // The page itself is an ordinary grey image and only its sub-image is raw, so the cleaner
         // has to look below the page to refuse this file.
         return one_page([](auto& b, auto& p) {
             std::vector<BuiltEntry> raw = image_entries(b, 4, 4, 1, 4, false);
             raw.at(4) = b.shorts(photometric, {34892});
             p.sub_directories.push_back({sub_ifds, raw});
         });
     },
     "raw camera files are left as they are"},
    {"Canon CR2 header",
     [] { return with_magic(one_page([](auto&, auto&) {}), std::string("II*\0\x10\0\0\0CR\x02\0", 12)); },
     "raw camera files are left as they are"},
    {"Olympus ORF header", [] { return with_magic(one_page([](auto&, auto&) {}), "IIRO"); },
     "raw camera files are left as they are"},
    {"Olympus ORF big-endian header", [] { return with_magic(one_page([](auto&, auto&) {}, true), "MMOR"); },
     "raw camera files are left as they are"},
    {"Panasonic RW2 header", [] { return with_magic(one_page([](auto&, auto&) {}), std::string("IIU\0", 4)); },
     "raw camera files are left as they are"},
    {"a full-picture sub-image without strips",
     [] {
         // With the page marked as a preview, the 32 x 32 sub-image is the full picture and has to
         // be kept. It is given entries but no data, so the copy would have no image to take.
         return one_page([](auto& b, auto& p) {
             p.entries.push_back(b.longs(new_subfile_type, {1}));
             p.sub_images.emplace_back().entries = image_entries(b, 32, 32, 1, 8, false);
         });
     },
     "without strips or tiles"},
    {"a sub-image outside the file",
     [] {
         std::string file = one_page(
             [](auto& b, auto& p) { p.sub_images.emplace_back().entries.push_back(b.ascii(software, "sub")); });
         const ReadPage page = read_page(file, 0);
         const std::vector<std::uint16_t> tags = tags_of(page.dir);
         const std::size_t i = std::size_t(std::find(tags.begin(), tags.end(), sub_ifds) - tags.begin());
         // A classic entry is tag (2 bytes), type (2) and count (4), so its value field starts at
         // byte 8. With one sub-image the offset is stored right there, and the new bytes read as
         // 0x0FFFFFF0 in little-endian, about 268 million and far past the end.
         file.replace(page.entry_at(i) + 8, 4, "\xF0\xFF\xFF\x0F");
         return file;
     },
     "lies outside the file"},
    {"sub-images of a sub-image",
     [] {
         // Two levels: the second sub-image hangs off the first one, not off the page.
         return one_page([](auto& b, auto& p) {
             BuiltPage& sub = add_sub_image(b, p, 32, 32, false, 0);
             add_sub_image(b, sub, 16, 16, false, 1);
         });
     },
     "sub-images of their own"},
    {"old-style JPEG", [] { return one_page([](auto& b, auto& p) { p.entries.at(3) = b.shorts(compression, {6}); }); },
     "old-style JPEG compression"},
    {"page chain loop",
     [] {
         TiffFileBuilder b(false, false);
         add_image_page(b, 8, 8, 1, false, 1);
         add_image_page(b, 8, 8, 1, false, 2);
         // Leads the chain back to page 0 instead of ending it; a reader that just followed the
         // links would never stop.
         b.loop_to = 0;
         return b.bytes();
     },
     "the page chain loops"},
    {"strip outside the file",
     [] { return one_page([](auto&, auto& p) { p.tweak_offsets = [](auto& o) { o.back() = 1'000'000; }; }); },
     "runs past the end of the file"},
    {"strip running past the end",
     [] { return one_page([](auto&, auto& p) { p.tweak_byte_counts = [](auto& n) { n.back() += 1'000; }; }); },
     "runs past the end of the file"},
    {"shared strip", [] { return one_page([](auto&, auto& p) { p.tweak_offsets = [](auto& o) { o[1] = o[0]; }; }); },
     "share bytes"},
    {"overlapping strips",
     [] { return one_page([](auto&, auto& p) { p.tweak_offsets = [](auto& o) { o[1] = o[0] + 1; }; }); },
     "share bytes"},
    {"offsets and byte counts of different counts",
     [] { return one_page([](auto&, auto& p) { p.tweak_byte_counts = [](auto& n) { n.pop_back(); }; }); },
     "offsets for"},
    {"kept tag twice",
     [] { return one_page([](auto& b, auto& p) { p.entries.push_back(b.shorts(image_width, {16})); }); },
     "appears twice"},
    {"offsets of type RATIONAL", [] { return one_page([](auto&, auto& p) { p.offsets_type = type_rational; }); },
     "not SHORT, LONG or LONG8"},
    {"directory outside the file",
     [] { return with_magic(one_page([](auto&, auto&) {}), std::string("II*\0\xF0\xFF\0\0", 8)); },
     "lies outside the file"},
    {"no directory", [] { return with_magic(one_page([](auto&, auto&) {}), std::string("II*\0\0\0\0\0", 8)); },
     "holds no directory"},
    {"BigTIFF with 4-byte offsets",
     [] { return with_magic(one_page([](auto&, auto&) {}), std::string("II+\0\x04\0\0\0", 8)); }, "no TIFF header"},
};

TEST(tiff_clean, refuses_what_it_cannot_rewrite_safely) {
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Built before the checked call, so an exception from building the file is not mistaken
        // for a refusal.
        const std::string file = r.file();
        EXPECT_THAT([&] { clean_bytes(file); }, ThrowsMessage<format_error>(HasSubstr(r.message)));
    }
}

TEST(tiff_clean, refuses_a_directory_of_too_many_entries) {
    std::string file = one_page([](auto&, auto&) {});
    const ReadPage page = read_page(file, 0);
    // The directory starts with its two-byte entry count: 0x20 + 0x4E * 256 = 32 + 19968 = 20000.
    // Only the count is changed, so the refusal has to come from the number itself and not from a
    // bad entry.
    file[std::size_t(page.dir.offset)] = char(0x20);  // 20000 entries, little-endian
    file[std::size_t(page.dir.offset) + 1] = char(0x4E);
    EXPECT_THAT([&] { clean_bytes(file); }, ThrowsMessage<format_error>(HasSubstr("a directory of 20000 entries")));
}

// --- Offsets that no longer fit their type --------------------------------------

// A source of a given size: its first bytes given, zeros after them, as a
// file of several GiB would hold its image data.
class ZeroTailBytes : public ByteSource {
public:
    ZeroTailBytes(std::string head, std::int64_t size) : head_(std::move(head)), size_(size), zeros_(max_piece, '\0') {}
    std::int64_t size() const override { return size_; }
    // Returns nothing outside the source, the rest of the head inside it, and zeros after it. A
    // view can be longer or shorter than want: with a 400-byte head, asking for 200 bytes at 300
    // gives the 100 left, and the next call at 400 gives zeros. Near the end it is cut to what
    // remains, and no run of zeros is longer than max_piece. The views point into the object's own
    // strings.
    std::string_view bytes_at(std::int64_t offset, std::size_t want) override {
        if (offset < 0 || offset >= size_) return {};
        if (offset < std::int64_t(head_.size())) return std::string_view(head_).substr(std::size_t(offset));
        return std::string_view(zeros_).substr(0,
                                               std::size_t(std::min<std::int64_t>(std::int64_t(want), size_ - offset)));
    }

private:
    std::string head_;
    std::int64_t size_;
    // One piece of zeros that serves every offset past the head, so a source of several GiB takes
    // little memory.
    std::string zeros_;
};

// Held in 64 bits because sums such as 4 * gib do not fit in 32.
constexpr std::uint64_t gib = std::uint64_t(1) << 30;

TEST(tiff_clean, widens_short_offsets_that_no_longer_fit) {
    // The small last strip comes first in the source, so both offsets fit a
    // SHORT there; in the copy the 70,000-byte first strip pushes the second
    // past 65,535.
    TiffFileBuilder b(false, false);
    // Seventy rows to a strip cut the 71 rows into strips of 70,000 and 1,000 bytes.
    BuiltPage& page = add_image_page(b, 1000, 71, 1, false, 5, 70);
    page.offsets_type = type_short;
    page.data_reversed = true;
    page.entries.push_back(b.ascii(software, "Editor"));
    const std::string file = b.bytes();
    // Confirms that the source really uses SHORT; otherwise finding LONG in the copy would not
    // show any widening.
    ASSERT_EQ(type_short, read_page(file, 0).dir.find(273)->type);

    const Cleaned c = clean_bytes(file);
    EXPECT_EQ(type_long, read_page(c.bytes, 0).dir.find(273)->type);
    EXPECT_NO_THROW(verify_bytes(file, c.bytes));
    EXPECT_EQ(decode_pages(file), decode_pages(c.bytes));
}

TEST(tiff_clean, widens_bigtiff_offsets_past_4_gib_to_long8) {
    // A 4.5 GiB strip first, a small one before it in the source: the copy
    // puts the small one past 4 GiB.
    TiffFileBuilder b(true, true);
    // Two rows at one row a strip give the two strips whose offsets and lengths are replaced
    // below.
    BuiltPage& page = add_image_page(b, 8, 2, 1, false, 6, 1);
    page.entries.push_back(b.ascii(software, "Editor"));
    page.counts_type = type_long8;
    page.tweak_offsets = [](auto& o) { o = {4096, 2048}; };
    page.tweak_byte_counts = [](auto& n) { n = {4 * gib + gib / 2, 100}; };
    const std::string head = b.bytes();
    // The structure must end before 2048, where the small strip is placed, or the strips would
    // cover the directory.
    ASSERT_LT(head.size(), 2048u);
    // The source ends exactly where the large strip does: 4096 + 4.5 GiB. No strip runs past the
    // end, and no data follows the last referenced byte.
    ZeroTailBytes src(head, std::int64_t(4096 + 4 * gib + gib / 2));

    const TiffCleanPlan plan = plan_tiff_clean(src, {});
    const PlannedEntry& offsets = *std::find_if(plan.pages[0].entries.begin(), plan.pages[0].entries.end(),
                                                [](const PlannedEntry& e) { return e.tag == 273; });
    EXPECT_EQ(type_long8, offsets.type);
    // Reads the second offset, 8 bytes in and big-endian. The copy starts its data after the
    // 16-byte BigTIFF header, large strip first, so the small one lands at 16 + 4,831,838,208 =
    // 4,831,838,224, above the 4,294,967,295 a LONG can hold.
    EXPECT_EQ(16 + 4 * gib + gib / 2, read_uint(offsets.value, 8, 8, true));
    CountingSink sink;
    // Runs the copy as well as the plan, so the number of bytes written is checked against the
    // size the plan gave.
    EXPECT_TRUE(clean_tiff(src, sink, {}).changed);
    EXPECT_EQ(std::int64_t(plan.output_size), sink.size);
}

TEST(tiff_clean, refuses_a_classic_copy_past_4_gib) {
    // A classic file just under 4 GiB, and an Exif to carry whose Make is
    // larger than the bytes the copy saves.
    TiffFileBuilder b(false, false);
    BuiltPage& page = add_image_page(b, 8, 2, 1, false, 7, 2);
    page.tweak_offsets = [](auto& o) { o = {4096}; };
    // The strip runs from 4096 to 4 GiB - 100, the end of the source. In the copy it starts at 8
    // instead, which saves 4,088 bytes, but the 5,000 letters of Make use up that saving and the
    // spare 100: 8 - 4,196 + 5,000 is already 812 bytes past 4 GiB before the directory is
    // counted.
    page.tweak_byte_counts = [](auto& n) { n = {4 * gib - 4096 - 100}; };
    ZeroTailBytes src(b.bytes(), std::int64_t(4 * gib - 100));
    TiffFileBuilder exif(false, false);
    exif.add_page().entries.push_back(exif.ascii(make, std::string(5000, 'm')));
    std::string exif_bytes = exif.bytes();
    const CleanOptions options{.exif = exif_bytes};
    // Planning alone must refuse, before any output is written. A classic file stores its offsets
    // in 32 bits and cannot be widened as BigTIFF offsets are.
    EXPECT_THAT([&] { plan_tiff_clean(src, options); }, ThrowsMessage<format_error>(HasSubstr("4 GiB")));
}

// --- The check of a written copy -----------------------------------------------

struct Tampering {
    const char* name;
    // Receives the plan as well, so that a change can find where a strip was put in the copy.
    std::function<void(std::string& copy, const TiffCleanPlan& plan)> change;
    const char* message;
};

// The pixel row flips one bit in the third run of the second picture, so the check has to read
// beyond the first page and the first strip. The rows are tied to the file built in
// catches_a_tampered_copy: it needs two pages, enough strips, and little-endian order.
const Tampering tamperings[] = {
    {"a pixel byte", [](auto& copy, auto& plan) { copy[std::size_t(plan.pictures[1].runs[2].at) + 5] ^= 1; },
     "differs from its source"},
    {"an out-of-line value",
     [](auto& copy, auto&) {
         const ReadPage p = read_page(copy, 0);
         const TiffEntry& xres = *p.dir.find(x_resolution);
         // XResolution is a RATIONAL of 8 bytes, too long for the 4-byte field of a classic entry,
         // so the field holds an offset. The change is made at that offset, leaving the entry
         // itself untouched.
         copy[std::size_t(read_uint(xres.field, 0, 4, p.header.big_endian))] ^= 1;
     },
     "tag 282 of the copy differs"},
    {"a kept tag renamed to a dropped one",
     [](auto& copy, auto&) {
         const ReadPage p = read_page(copy, 0);
         const std::vector<std::uint16_t> tags = tags_of(p.dir);
         const std::size_t i = std::size_t(std::find(tags.begin(), tags.end(), resolution_unit) - tags.begin());
         // The tag is the first two bytes of an entry. 305 is 0x0131, so they become 31 01, while
         // the type, the count and the value stay those of the ResolutionUnit entry.
         copy[p.entry_at(i)] = char(software & 0xFF);  // 296 -> 305, little-endian
         copy[p.entry_at(i) + 1] = char(software >> 8);
     },
     "still holds the dropped tag 305"},
    {"the chain cut after the first page",
     [](auto& copy, auto&) {
         const ReadPage p = read_page(copy, 0);
         // The four bytes after the last entry are the link to the next directory, and zero there
         // ends the chain. The second page's data is still in the file, so the size does not give
         // the change away.
         copy.replace(p.entry_at(p.dir.entries.size()), 4, std::string(4, '\0'));
     },
     "fewer pages"},
    {"one byte short", [](auto& copy, auto&) { copy.pop_back(); }, "planned size"},
    {"byte order changed", [](auto& copy, auto&) { copy.replace(0, 4, std::string("MM\0*", 4)); }, "header differs"},
};

TEST(tiff_verify, catches_a_tampered_copy) {
    TiffFileBuilder b(false, false);
    add_all_metadata(b, add_image_page(b, 24, 24, 1, false, 8));
    add_image_page(b, 16, 24, 1, false, 9).entries.push_back(b.ascii(page_name, "two"));
    const std::string file = b.bytes();
    MemoryBytes src(file);
    // Planned from the same source and options as the copy below, so the positions in the plan
    // hold for that copy.
    const TiffCleanPlan plan = plan_tiff_clean(src, {});
    const std::string good = clean_bytes(file).bytes;
    // Both checks must accept the untouched copy first, or the failures below would prove nothing.
    ASSERT_NO_THROW(verify_bytes(file, good));
    ASSERT_NO_THROW(verify_planned_bytes(file, good));
    for (const Tampering& t : tamperings) {
        SCOPED_TRACE(t.name);
        // A fresh copy for each row, so changes do not add up and each message comes from one
        // change.
        std::string copy = good;
        t.change(copy, plan);
        EXPECT_THAT([&] { verify_bytes(file, copy); }, ThrowsMessage<format_error>(HasSubstr(t.message)));
        // Both ways of checking must find the same fault with the same message.
        EXPECT_THAT([&] { verify_planned_bytes(file, copy); }, ThrowsMessage<format_error>(HasSubstr(t.message)));
    }
    // The source is not a valid copy of itself: it still holds its metadata and so does not have
    // the planned size.
    EXPECT_THAT([&] { verify_bytes(file, file); }, ThrowsMessage<format_error>(HasSubstr("planned size")));
}

// --- Carrying an Exif ------------------------------------------------------------

TEST(tiff_clean, carries_the_given_exif_into_the_first_page) {
    // The file is little-endian, so one round carries values in its own byte order and the other
    // needs them swapped.
    for (const bool exif_big_endian : {false, true}) {
        SCOPED_TRACE(exif_big_endian ? "MM Exif into II file" : "II Exif into II file");
        TiffFileBuilder b(false, false);
        BuiltPage& page = add_image_page(b, 16, 16, 3, false, 10);
        add_all_metadata(b, page);
        add_image_page(b, 8, 8, 1, false, 11).entries.push_back(b.ascii(software, "x"));
        const std::string file = b.bytes();

        // The Exif: text tags, image tags that must not override the
        // source's, an Exif directory with an Interop one, a GPS directory.
        TiffFileBuilder e(exif_big_endian, false);
        BuiltPage& ifd0 = e.add_page();
        // The width of 999 and the orientation of 8 conflict with the source's 16 and 6, so the
        // checks below can tell whose value reached the copy.
        ifd0.entries = {e.ascii(make, "Kept Maker"), e.ascii(artist, "Kept Artist"), e.shorts(image_width, {999}),
                        e.shorts(orientation_tag, {8})};
        std::vector<BuiltEntry> exif_dir = exif_entries(e);
        ifd0.sub_directories = {{exif_ifd, exif_dir}, {gps_ifd, gps_entries(e)}};
        const CleanOptions options{.exif = e.bytes()};

        const Cleaned c = clean_bytes(file, options);
        ASSERT_TRUE(c.result.changed);
        EXPECT_NO_THROW(verify_bytes(file, c.bytes, options));
        EXPECT_EQ(decode_pages(file), decode_pages(c.bytes));
        EXPECT_EQ(6, decode_pages(c.bytes).at(0).orientation);
        // These kinds come from the carried Exif alone. The source's XMP, IPTC and Photoshop block
        // are absent, which shows that carrying an Exif does not keep the old metadata.
        EXPECT_EQ((std::vector<std::string>{"text tags", "Exif", "GPS"}), survey_bytes(c.bytes).kinds);

        // The values read in the copy's byte order.
        const ReadPage first = read_page(c.bytes, 0);
        MemoryBytes written(c.bytes);
        ValueBudget budget;
        // The explicit length of 11 includes the terminating zero that a TIFF text value counts as
        // part of itself.
        EXPECT_EQ(std::string("Kept Maker\0", 11), read_value(written, first.header, *first.dir.find(make), budget));
        EXPECT_EQ(16u, read_uint(first.dir.find(image_width)->field, 0, 2, false));
        const TiffDirectory exif =
            read_directory(written, first.header, read_uint(first.dir.find(exif_ifd)->field, 0, 4, false));
        ASSERT_EQ(2u, exif.entries.size());
        const std::string exposure = read_value(written, first.header, exif.entries[0], budget);
        // The exposure time is 1/60, stored as two 32-bit numbers, and each half has to be swapped
        // on its own. Without the swap in the big-endian round, the 60 would read as 0x3C000000.
        EXPECT_EQ(1u, read_uint(exposure, 0, 4, false));
        EXPECT_EQ(60u, read_uint(exposure, 4, 4, false));
        // The second page carries nothing.
        EXPECT_EQ(nullptr, read_page(c.bytes, 1).dir.find(make));
        if (exiftool_available()) {
            const std::vector<std::string> tags = exiftool_tags(c.bytes);
            EXPECT_TRUE(holds(tags, "ExifIFD:ExposureTime")) << testing::PrintToString(tags);
            EXPECT_TRUE(holds(tags, "GPS:GPSLatitudeRef")) << testing::PrintToString(tags);
            EXPECT_TRUE(holds(tags, "IFD0:Artist")) << testing::PrintToString(tags);
            // The source had a Software tag and the carried Exif has none, so finding one would
            // mean that the two were merged.
            EXPECT_FALSE(holds(tags, "IFD0:Software")) << testing::PrintToString(tags);
        }
    }
}

TEST(tiff_clean, carries_an_interop_directory_inside_the_exif_one) {
    TiffFileBuilder b(true, true);
    // A big-endian BigTIFF target for a classic Exif: the byte order agrees, but entries and
    // pointers need their larger form.
    add_image_page(b, 16, 16, 1, true, 12);
    const std::string file = b.bytes();
    // Classic, big-endian: IFD0 at 8 -> Exif at 26 -> Interop at 76.
    const std::string carried = std::string("MM\0*\0\0\0\x08", 8) +
                                // IFD0: ExifIFD -> 26
                                std::string(
                                    "\0\x01"
                                    "\x87\x69\0\x04\0\0\0\x01\0\0\0\x1A"
                                    "\0\0\0\0",
                                    18) +
                                // Exif: DateTimeOriginal (20 bytes at 56), InteropIFD -> 76
                                std::string(
                                    "\0\x02"
                                    "\x90\x03\0\x02\0\0\0\x14\0\0\0\x38"
                                    "\xA0\x05\0\x04\0\0\0\x01\0\0\0\x4C"
                                    "\0\0\0\0",
                                    30) +
                                std::string("2020:01:01 00:00:00\0", 20) +
                                // Interop: InteropIndex "R98"
                                std::string(
                                    "\0\x01"
                                    "\0\x01\0\x02\0\0\0\x04R98\0"
                                    "\0\0\0\0",
                                    18);
    // 8 + 18 + 30 + 20 + 18 = 94. A wrong length in one of the pieces would shift those after it
    // and break the offsets written into the directories.
    ASSERT_EQ(94u, carried.size());
    const CleanOptions options{.exif = carried};

    const Cleaned c = clean_bytes(file, options);
    ASSERT_TRUE(c.result.changed);
    EXPECT_NO_THROW(verify_bytes(file, c.bytes, options));
    EXPECT_EQ(decode_pages(file), decode_pages(c.bytes));
    const ReadPage first = read_page(c.bytes, 0);
    const TiffEntry* pointer = first.dir.find(exif_ifd);
    ASSERT_NE(nullptr, pointer);
    // The pointer was a 4-byte LONG in the carried Exif and has to become an 8-byte one here,
    // which is why the reads below take 8 bytes.
    EXPECT_EQ(18, pointer->type);  // IFD8 in BigTIFF
    MemoryBytes written(c.bytes);
    const TiffDirectory exif_dir = read_directory(written, first.header, read_uint(pointer->field, 0, 8, true));
    // The Interop pointer must stay inside the Exif directory, as in the carried structure, and
    // its offset must be the one in the copy.
    ASSERT_NE(nullptr, exif_dir.find(interop_ifd));
    const TiffDirectory interop =
        read_directory(written, first.header, read_uint(exif_dir.find(interop_ifd)->field, 0, 8, true));
    ASSERT_EQ(1u, interop.entries.size());
    EXPECT_EQ(interop_index, interop.entries[0].tag);
}

// The file could be cleaned without the Exif, so this shows that an unusable one stops the work
// instead of being left out silently.
TEST(tiff_clean, refuses_an_exif_to_carry_that_is_not_tiff) {
    const std::string file = one_page([](auto&, auto&) {});
    const CleanOptions options{.exif = std::string("not a TIFF structure")};
    EXPECT_THAT([&] { clean_bytes(file, options); }, ThrowsMessage<format_error>(HasSubstr("not a TIFF structure")));
}

}  // namespace
}  // namespace pixelvane
