/*
 * Builds small HEIF files from recipes, runs them through the survey, clean and verify steps of
 * heif_format(), and checks the copies. Most tests fill a HeifRecipe, build it, clean it and hand
 * source and copy to expect_clean_copy, which reads both with the builder's own reader and so does
 * not lean on the parser under test. Refusals are checked by a fragment of the format_error
 * message. One test calls clean_heif directly with a made-up source of just over 4 GiB, and the
 * last covers recognition by ftyp brands.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "format_row_test_support.h"
#include "formats/common/exif_orientation.h"
#include "formats/heif/heif_cleaner.h"
#include "formats/heif/heif_format.h"
#include "heif_builder.h"

namespace pixelvane {
namespace {

using heif_test::be16;
using heif_test::be32;
using heif_test::be64;
using heif_test::box;
using heif_test::full_box;
using heif_test::HeifRecipe;
using heif_test::Item;
using heif_test::Ref;
using heif_test::Store;
using testing::HasSubstr;
using testing::ThrowsMessage;

// expect_clean_copy searches the whole copy for such texts, so they are long enough not to turn up
// there by chance.
const std::string xmp_text = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>XMP of the test picture</x:xmpmeta>";
const std::string other_mime = "a text note that is not XMP";

// The data is plain text, not coded video: the tests compare bytes and do not decode pictures.
Item image(std::uint32_t id, std::string data, int extents = 1) {
    return {.id = id, .type = "hvc1", .data = std::move(data), .extents = extents};
}
// Orientation 6 is the default; tests that need to tell two Exif blocks apart use another value.
Item exif(std::uint32_t id, int orientation = 6) {
    return {.id = id, .type = "Exif", .data = heif_test::exif_item_data(orientation)};
}
Item xmp(std::uint32_t id) {
    return {.id = id, .type = "mime", .data = xmp_text, .content_type = "application/rdf+xml"};
}
Item note(std::uint32_t id) { return {.id = id, .type = "mime", .data = other_mime, .content_type = "text/plain"}; }
Item uri(std::uint32_t id) { return {.id = id, .type = "uri ", .data = "data named by a URI"}; }

using test::Cleaned;

// The bytes are in out and the outcome in result. When there is nothing to change, out is empty,
// so the result has to be looked at first.
Cleaned clean(const std::string& in, const CleanOptions& options = {}) {
    return test::clean_with(heif_format(), in, options);
}

FormatSurvey survey(const std::string& in, bool want_blocks = false) {
    return test::survey_with(heif_format(), in, want_blocks);
}

// The options must be those the copy was made with: a copy that was given a new Exif fails the
// check without them, since its Exif item then counts as metadata left behind.
void verify(const std::string& in, const std::string& out, const CleanOptions& options = {}) {
    test::verify_with(heif_format(), in, out, options);
}

void verify_planned(const std::string& in, const std::string& out, const CleanOptions& options = {}) {
    test::verify_planned_with(heif_format(), in, out, options);
}

// Treats these types as metadata that has to go. A recipe whose XMP item is meant to stay, as in
// the gain map test, therefore cannot use expect_clean_copy.
bool is_metadata_type(const std::string& type) { return type == "Exif" || type == "mime" || type == "uri "; }

// The copy holds every kept item with its bytes, no metadata item and none
// of the metadata's bytes; it passes its own check and its survey is empty.
void expect_clean_copy(const HeifRecipe& recipe, const std::string& in, const std::string& out) {
    // The expected items come from reading the source file, so ids, order and rejoined extents are
    // compared as both files really hold them.
    std::vector<heif_test::FoundItem> kept = heif_test::read_items(in);
    std::erase_if(kept, [](const heif_test::FoundItem& i) { return is_metadata_type(i.type); });
    const std::vector<heif_test::FoundItem> found = heif_test::read_items(out);
    // The loop below indexes found by the positions of kept, so a difference in number must end
    // the helper here. ASSERT returns from this function, not from the test that called it.
    ASSERT_EQ(kept.size(), found.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].id, found[i].id);
        EXPECT_EQ(kept[i].type, found[i].type);
        EXPECT_EQ(kept[i].data, found[i].data) << "item " << kept[i].id;
    }
    for (const Item& it : recipe.items) {
        if (!is_metadata_type(it.type)) continue;
        // Searches the whole file and not just the items, so bytes that stay in mdat without a
        // table entry are caught too. An item with empty data would be found at position 0 and
        // fail.
        EXPECT_EQ(std::string::npos, out.find(it.data)) << "item " << it.id;
    }
    // The property container has to be byte for byte the shared one. Recipes with an aux_type have
    // a larger ipco and do not fit this helper.
    EXPECT_NE(std::string::npos, out.find(box("ipco", heif_test::properties())));
    EXPECT_TRUE(survey(out).kinds.empty());
    EXPECT_NO_THROW(verify(in, out));
    EXPECT_NO_THROW(verify_planned(in, out));
}

HeifRecipe two_images_with_metadata() {
    HeifRecipe s;
    // Item 1 is split in three, so its extents have to be moved one by one. Each metadata type is
    // there once, with ids after the images.
    s.items = {image(1, "first image, coded, in three extents", 3), image(2, "second image"), exif(3), xmp(4), uri(5)};
    // Every reference starts at a metadata item, so none may be left in the copy.
    s.refs = {{"cdsc", 3, {1}}, {"cdsc", 4, {1, 2}}, {"cdsc", 5, {2}}};
    return s;
}

// The same five items in five layouts: what changes is how far each image has to move and whether
// the metadata sits in mdat or idat.
TEST(heif_cleaner, drops_metadata_items_wherever_their_bytes_sit) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> mdat_order;
        bool metadata_in_idat = false;
        bool meta_after_mdat = false;
    };
    // With the metadata in idat the mdat order names just the two images; the builder writes idat
    // items on its own, in item order.
    const Case cases[] = {
        {"metadata before the images", {3, 4, 5, 1, 2}},       {"metadata between the images", {1, 3, 4, 2, 5}},
        {"metadata after the images", {1, 2, 3, 4, 5}},        {"metadata in idat", {1, 2}, true},
        {"meta box after mdat", {3, 1, 4, 2, 5}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeifRecipe s = two_images_with_metadata();
        s.mdat_order = c.mdat_order;
        s.meta_after_mdat = c.meta_after_mdat;
        if (c.metadata_in_idat) {
            for (Item& it : s.items)
                if (is_metadata_type(it.type)) it.store = Store::idat;
        }
        const std::string in = heif_test::build_heif(s);
        // The uri item has no kind of its own and is reported among the other metadata items.
        EXPECT_EQ((std::vector<std::string>{"Exif", "XMP", "other metadata items"}), survey(in).kinds);
        const Cleaned out = clean(in);
        EXPECT_TRUE(out.result.changed);
        EXPECT_TRUE(out.result.notes.empty());
        expect_clean_copy(s, in, out.out);
        // Only the primary image keeps its properties' associations.
        const std::string ipma = full_box("ipma", 0, 0, be32(2) + be16(1) + "\x03\x01\x02\x83" + be16(2) + "\x01\x01");
        // Compares the whole iprp box: the association table must count 2 entries, and the entries
        // of items 3, 4 and 5 must be gone without a change to the others.
        EXPECT_EQ(box("iprp", box("ipco", heif_test::properties()) + ipma), heif_test::meta_child(out.out, "iprp"));
        EXPECT_TRUE(heif_test::read_refs(out.out).empty());
        if (c.metadata_in_idat) {
            // The idat box itself stays, emptied down to its 8 header bytes.
            EXPECT_EQ(box("idat", ""), heif_test::meta_child(out.out, "idat"));
        }
    }
}

TEST(heif_cleaner, rewrites_item_locations_of_every_version_and_width) {
    struct Case {
        int version;
        unsigned offset_size, length_size, base_offset_size;
    };
    // Version, then the widths of offset, length and base offset. Where the offset width is 0 the
    // base width is not, as the position has to be written somewhere.
    const Case cases[] = {
        {0, 4, 4, 0}, {0, 8, 8, 0}, {0, 4, 4, 8}, {1, 4, 4, 4}, {1, 8, 4, 8},
        {1, 0, 4, 4}, {2, 4, 4, 0}, {2, 8, 8, 8}, {2, 0, 8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "iloc v" << c.version << " offset " << c.offset_size << " length "
                                        << c.length_size << " base " << c.base_offset_size);
        HeifRecipe s;
        // Without offsets every extent of an item would start at its base, so the image cannot be
        // split in two here.
        const int extents = c.offset_size == 0 ? 1 : 2;
        // The Exif item comes first, so both images have to move when it goes, and the primary
        // item is not the first one.
        s.items = {exif(1), image(2, "the picture's coded bytes", extents), xmp(3), image(4, "a second picture")};
        s.primary = 2;
        s.iloc_version = c.version;
        s.offset_size = c.offset_size;
        s.length_size = c.length_size;
        s.base_offset_size = c.base_offset_size;
        const std::string in = heif_test::build_heif(s);
        const Cleaned out = clean(in);
        expect_clean_copy(s, in, out.out);
        // The fields keep their version and widths.
        const std::string iloc = heif_test::meta_child(out.out, "iloc");
        // In the whole box, bytes 0 to 7 are size and type, 8 is the version, 9 to 11 are flags,
        // and 12 and 13 hold the widths. The size check makes those reads valid.
        ASSERT_GE(iloc.size(), 14u);
        EXPECT_EQ(c.version, iloc[8]);
        // Offset and length widths share one byte: 8 and 4 read as 0x84.
        EXPECT_EQ(int(c.offset_size << 4 | c.length_size), std::uint8_t(iloc[12]));
        EXPECT_EQ(int(c.base_offset_size), std::uint8_t(iloc[13]) >> 4);
    }
}

// Ids above 65535 make the builder write infe version 3 and the 32-bit forms of iref and ipma, so
// the cleaner meets the wide layout in each of these tables.
TEST(heif_cleaner, handles_item_ids_beyond_16_bits) {
    HeifRecipe s;
    s.items = {image(70000, "an image with a 32-bit id"), exif(70001), image(70002, "its thumbnail")};
    s.primary = 70000;
    // Version 2 is the first iloc version with 32-bit item ids; an older one would cut 70000 down
    // to 16 bits.
    s.iloc_version = 2;
    // One reference goes with the Exif item and one has to survive, which shows that the wide ids
    // are both read and written back.
    s.refs = {{"cdsc", 70001, {70000}}, {"thmb", 70002, {70000}}};
    const std::string in = heif_test::build_heif(s);
    const Cleaned out = clean(in);
    expect_clean_copy(s, in, out.out);
    const std::vector<Ref> refs = heif_test::read_refs(out.out);
    ASSERT_EQ(1u, refs.size());
    EXPECT_EQ("thmb", refs[0].type);
    EXPECT_EQ(70002u, refs[0].from);
    EXPECT_EQ(std::vector<std::uint32_t>{70000}, refs[0].to);
}

TEST(heif_cleaner, writes_out_lengths_that_ran_to_the_end) {
    // With a length size of 0 every extent runs to the end of its space: the
    // image to the end of the file, the Exif item to the end of idat. The
    // copy gives the image's length, in a field wide enough for it.
    HeifRecipe s;
    s.items = {image(1, "the only image, up to the end of the file"), exif(2)};
    // In idat the Exif item has an end of its own, so the image can be the last thing in mdat and
    // run to the end of the file.
    s.items[1].store = Store::idat;
    s.length_size = 0;
    const std::string in = heif_test::build_heif(s);
    const Cleaned out = clean(in);
    const std::string iloc = heif_test::meta_child(out.out, "iloc");
    // The source has 0 in this half byte. A copy that kept it would leave the length open instead
    // of stating it.
    EXPECT_EQ(4, std::uint8_t(iloc[12]) & 0x0F);
    const std::vector<heif_test::FoundItem> items = heif_test::read_items(out.out);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("the only image, up to the end of the file", items[0].data);
    EXPECT_NO_THROW(verify(in, out.out));
}

TEST(heif_cleaner, keeps_grids_thumbnails_auxiliary_images_and_their_references) {
    HeifRecipe s;
    // A grid of 2 by 2 tiles: version and flags 0, rows and columns each stored less one, then an
    // output size of 64 by 48. It lives in idat, so its offset must not be moved along with those
    // of the tiles in mdat.
    Item grid{.id = 10, .type = "grid", .data = std::string("\0\0\x01\x01\0\x40\0\x30", 8), .store = Store::idat};
    s.items = {image(1, "tile one"),
               image(2, "tile two"),
               image(3, "tile three"),
               image(4, "tile four"),
               grid,
               image(5, "thumbnail"),
               image(6, "alpha plane"),
               exif(7),
               xmp(8)};
    s.primary = 10;
    // Metadata items 8 and 7 are strewn among the images, so the distances differ: item 5 has no
    // metadata ahead of it in mdat, tiles 1 and 2 have the XMP, and items 3, 4 and 6 have both.
    s.mdat_order = {5, 8, 1, 2, 7, 3, 4, 6};
    // Four ways a reference can end: the ones from items 7 and 8 go with their source, the one
    // from 5 goes because its sole target is the Exif item, the one from 6 loses target 7 and
    // keeps 10, and the rest stay.
    s.refs = {{"dimg", 10, {1, 2, 3, 4}}, {"thmb", 5, {10}}, {"auxl", 6, {10}},   {"cdsc", 7, {10}},
              {"cdsc", 8, {10, 5}},       {"cdsc", 5, {7}},  {"cdsc", 6, {7, 10}}};
    const std::string in = heif_test::build_heif(s);
    const Cleaned out = clean(in);
    expect_clean_copy(s, in, out.out);
    const std::vector<Ref> refs = heif_test::read_refs(out.out);
    // The loop uses the same index for expected, which has four entries, so any other number has
    // to stop the test here.
    ASSERT_EQ(4u, refs.size());
    const Ref expected[] = {{"dimg", 10, {1, 2, 3, 4}}, {"thmb", 5, {10}}, {"auxl", 6, {10}}, {"cdsc", 6, {10}}};
    for (std::size_t i = 0; i < refs.size(); ++i) {
        SCOPED_TRACE(expected[i].type);
        EXPECT_EQ(expected[i].type, refs[i].type);
        EXPECT_EQ(expected[i].from, refs[i].from);
        EXPECT_EQ(expected[i].to, refs[i].to);
    }
}

// The file with its (last) mdat box's size grown past the end of the file.
std::string grown_mdat(std::string file) {
    const std::size_t type = file.rfind("mdat");
    // The box starts 4 bytes before its type, so file.size() - type + 4 is its real length up to
    // the end of the file; 100 more takes it past that end.
    const std::string grown = be32(std::uint32_t(file.size() - type + 4 + 100));
    return file.replace(type - 4, 4, grown);
}

TEST(heif_cleaner, refuses_what_it_cannot_follow_or_rewrite_safely) {
    // Starts from one plain file and lets each row change a single thing. Unchanged, the mdat
    // payload holds the image in bytes 0 to 99 and the 48-byte Exif item from 100 on.
    const auto with = [](auto change) {
        HeifRecipe s;
        s.items = {image(1, std::string(100, 'P')), exif(2)};
        change(s);
        return heif_test::build_heif(s);
    };
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {"metadata overlapping an image", with([](HeifRecipe& s) {
             // Bytes 10 to 29 of the payload lie inside the image. Dropping them would damage it
             // and keeping them would leave the metadata item's bytes in place, so the file is
             // refused.
             s.items[1].forced = {{10, 20}};
         }),
         "shares its bytes with an item or track that stays"},
        {"metadata outside the file", with([](HeifRecipe& s) {
             // This extent starts beyond the end, while the next row starts inside the file and
             // runs out of it; the two have messages of their own.
             s.items[1].forced = {{1000000, 10}};
         }),
         "item 2 starts outside the file"},
        {"metadata past the end", with([](HeifRecipe& s) {
             s.items[1].forced = {{0, 1000000}};
         }),
         "item 2 runs past the end of the file"},
        {"image past the end", with([](HeifRecipe& s) {
             s.items[0].forced = {{0, 1000000}};
         }),
         "item 1 runs past the end of the file"},
        {"bytes built from another item", with([](HeifRecipe& s) { s.items[1].construction = 2; }),
         "item 2 is built from another item's bytes"},
        {"metadata as the primary item", with([](HeifRecipe& s) { s.primary = 2; }),
         "the primary item is a metadata item"},
        {"a derived image made of metadata", with([](HeifRecipe& s) {
             s.refs = {{"dimg", 1, {2}}};
         }),
         "a 'dimg' reference names a metadata item"},
        {"an entity group naming metadata", with([](HeifRecipe& s) {
             // The group has id 9 and two members, items 1 and 2. Item 2 is the Exif item, which
             // cannot go while the group still lists it.
             s.meta_extra = box("grpl", full_box("altr", 0, 0, be32(9) + be32(2) + be32(1) + be32(2)));
         }),
         "an entity group names metadata item 2"},
        {"data in another file", with([](HeifRecipe& s) {
             // A url entry with flags 0 names another file; flag 1 would say that the data is in
             // this one.
             s.meta_extra = box("dinf", full_box("dref", 0, 0, be32(1) + full_box("url ", 0, 0, "other.heic")));
         }),
         "data in another file is named"},
        // Bytes after the last box that an item uses are a box that cannot
        // be read, not data after the image.
        {"an image in a box past the end of the file", with([](HeifRecipe& s) {
             s.after = be32(100) + "junk" + std::string(40, 'j');
             // The image's own bytes are not written, so mdat holds just the 48 Exif bytes. Offset
             // 48 is the end of mdat and 8 more skip the header of the junk box: the image is
             // exactly its 40 bytes.
             s.items[0].forced = {{heif_test::exif_item_data(6).size() + 8, 40}};
         }),
         "the 'junk' box at offset"},
        {"an image in a box smaller than its header", with([](HeifRecipe& s) {
             // A size of 4 cannot even cover the 8 bytes of size and type.
             s.after = be32(4) + "junk" + std::string(40, 'j');
             s.items[0].forced = {{heif_test::exif_item_data(6).size() + 8, 40}};
         }),
         "has an impossible size"},
        {"an image in bytes that start no box", with([](HeifRecipe& s) {
             s.after = std::string(48, '\0');
             s.items[0].forced = {{heif_test::exif_item_data(6).size() + 8, 40}};
         }),
         "an item or track uses the bytes at offset"},
        {"an mdat past the end of the file", grown_mdat(with([](HeifRecipe&) {})), "'mdat' box at offset"},
        {"two meta boxes", with([](HeifRecipe& s) { s.after = full_box("meta", 0, 0, ""); }), "two meta boxes"},
        {"metadata in a box that stays", with([](HeifRecipe& s) {
             // The forced Exif item leaves the 100 image bytes alone in mdat, so 100 + 8 from the
             // payload start is the payload of the 'abcd' box.
             s.after = box("abcd", heif_test::exif_item_data(1));
             s.items[1].forced = {{100 + 8, heif_test::exif_item_data(1).size()}};
         }),
         "a metadata item's bytes lie in a 'abcd' box, outside the media data"},
        {"an image in the motion photo video", with([](HeifRecipe& s) {
             s.after = box("mpvd", std::string(64, 'v'));
             // Again 48 bytes of Exif and an 8-byte header, so the image is the whole payload of
             // the video box. Dropping that box as usual would take the image with it.
             s.items[0].forced = {{heif_test::exif_item_data(6).size() + 8, 64}};
         }),
         "the 'mpvd' box holds bytes of an item that stays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both parts must match: the common prefix says what kind of error it is, the fragment
        // shows that it was this row's reason and not an earlier one.
        EXPECT_THAT([&] { clean(c.file); }, ThrowsMessage<format_error>(testing::AllOf(
                                                testing::StartsWith("HEIF structure error: "), HasSubstr(c.message))));
    }
}

// A file whose meta box holds only hdlr and the given iloc payload (after
// its version and flags).
std::string with_iloc(int version, const std::string& iloc_payload) {
    // There is no iinf or pitm here; the test expects the error about the extents in iloc, so that
    // box has to be examined before their absence matters.
    return box("ftyp", std::string("heic") + be32(0) + "mif1heic") +
           full_box("meta", 0, 0,
                    full_box("hdlr", 0, 0, be32(0) + "pict" + std::string(13, '\0')) +
                        full_box("iloc", version, 0, iloc_payload)) +
           box("mdat", "picture");
}

// One iloc item entry of version 0 or 1 (construction method 0, data
// reference 0, no base offset) declaring `extents` extents, followed by
// `extent_bytes`.
std::string iloc_item(int version, std::uint16_t id, std::uint16_t extents, const std::string& extent_bytes) {
    // The construction method field exists from version 1 on. In version 0 an entry without
    // extents is 6 bytes: id, data reference and extent count.
    return be16(id) + (version >= 1 ? be16(0) : "") + be16(0) + be16(extents) + extent_bytes;
}

// Extents of width 0 take up no bytes, so a short box could declare a huge number of them. The
// rows test two limits: one against the bytes that follow in the box, and one on the total over
// all items.
TEST(heif_cleaner, refuses_an_iloc_declaring_more_extents_than_it_can_hold) {
    // Field widths: offset and length (4 bits each), base offset and index.
    const std::string zero_widths("\0\0", 2);
    // Offsets and lengths of 8 bytes each make an extent 16 bytes long.
    const std::string widths_8_8("\x88\0", 2);
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    // In the second row 200 extents have just the 6 bytes of the next entry behind them; in the
    // third, three extents need 48 bytes and find 32. In the last, 65536 padding bytes let each
    // item pass with its 65535 extents, so the total of 131070 is what goes over the limit.
    const Case cases[] = {
        {"extents of width 0, no bytes behind them", with_iloc(0, zero_widths + be16(1) + iloc_item(0, 1, 0xFFFF, "")),
         "item 1 declares more extents than its item location box holds"},
        {"extents of width 0, fewer bytes behind them than extents",
         with_iloc(0, zero_widths + be16(2) + iloc_item(0, 1, 200, "") + iloc_item(0, 2, 1, "")),
         "item 1 declares more extents than its item location box holds"},
        {"extents of 16 bytes, room for two of three",
         with_iloc(1, widths_8_8 + be16(1) + iloc_item(1, 1, 3, std::string(32, '\0'))),
         "item 1 declares more extents than its item location box holds"},
        {"extents of width 0 past the ceiling over two items",
         with_iloc(0, zero_widths + be16(2) + iloc_item(0, 1, 0xFFFF, "") + iloc_item(0, 2, 0xFFFF, "") +
                          std::string(0x1'0000, '\0')),
         "an item location box of more than 65536 extents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Survey and clean are checked separately, since either may be the first to see a file.
        EXPECT_THAT([&] { survey(c.file); }, ThrowsMessage<format_error>(HasSubstr(c.message)));
        EXPECT_THAT([&] { clean(c.file); }, ThrowsMessage<format_error>(HasSubstr(c.message)));
    }
}

TEST(heif_cleaner, refuses_a_file_that_does_not_start_with_ftyp) {
    HeifRecipe s;
    s.items = {image(1, "picture"), exif(2)};
    const std::string in = heif_test::build_heif(s);
    // Cuts off everything ahead of the mdat box; the 4 bytes before the type are its size field.
    // The file then starts with a valid box of the wrong type.
    const std::string moved = in.substr(in.find("mdat") - 4);
    // Even an empty free box of 8 bytes in front is refused, although ftyp follows right after it.
    EXPECT_THAT([&] { survey(box("free", "") + in); },
                ThrowsMessage<format_error>(HasSubstr("does not start with an ftyp box")));
    EXPECT_THAT([&] { clean(moved); }, ThrowsMessage<format_error>(HasSubstr("does not start with an ftyp box")));
}

TEST(heif_cleaner, writes_nothing_when_there_is_nothing_to_drop) {
    HeifRecipe s;
    s.items = {image(1, "picture"), image(2, "thumbnail")};
    s.refs = {{"thmb", 2, {1}}};
    // A free box between meta and mdat is no reason by itself to write a new copy.
    s.before_mdat = box("free", std::string(32, '\0'));
    const std::string in = heif_test::build_heif(s);
    EXPECT_TRUE(survey(in).kinds.empty());
    const Cleaned out = clean(in);
    EXPECT_FALSE(out.result.changed);
    // With nothing to drop no bytes are written at all, not even an unchanged copy; the caller has
    // to look at changed.
    EXPECT_TRUE(out.out.empty());
}

TEST(heif_cleaner, drops_the_motion_photo_video_and_the_samsung_trailer) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<std::string> kinds;
    };
    // The free box in front belongs to no kind in the survey, yet it goes as well: the copy ends
    // with mdat.
    const std::string trailer = box("free", std::string(16, '\0')) + box("mpvd", "the video of a motion photo") +
                                box("sefd", "SEFH samsung trailer SEFT");
    // The second row has no metadata item, so the boxes at the end have to be enough to make the
    // cleaner write a copy.
    const Case cases[] = {
        {"with Exif", {image(1, "picture"), exif(2)}, {"Exif", "motion photo video", "Samsung trailer"}},
        {"alone", {image(1, "picture")}, {"motion photo video", "Samsung trailer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeifRecipe s;
        s.items = c.items;
        s.after = trailer;
        const std::string in = heif_test::build_heif(s);
        EXPECT_EQ(c.kinds, survey(in).kinds);
        const Cleaned out = clean(in);
        EXPECT_TRUE(out.result.changed);
        // The video is worth a note to the user; the Samsung trailer is dropped without one.
        EXPECT_EQ(std::vector<std::string>{"dropped: motion photo video"}, out.result.notes);
        EXPECT_EQ((std::vector<std::string>{"ftyp", "meta", "mdat"}), heif_test::top_level_types(out.out));
        expect_clean_copy(s, in, out.out);
    }
}

// Both boxes have the type uuid and differ in the 16 bytes that begin their payload, so the choice
// has to be made by those bytes and not by the box type.
TEST(heif_cleaner, drops_an_xmp_uuid_box_and_keeps_other_uuid_boxes) {
    const std::string xmp_uuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
    const std::string other_uuid(16, '\x11');
    HeifRecipe s;
    s.items = {image(1, "picture")};
    s.after = box("uuid", other_uuid + "vendor data") + box("uuid", xmp_uuid + xmp_text);
    const std::string in = heif_test::build_heif(s);
    EXPECT_EQ(std::vector<std::string>{"XMP"}, survey(in).kinds);
    const Cleaned out = clean(in);
    // One uuid box is left, and the vendor text below shows that it is the right one.
    EXPECT_EQ((std::vector<std::string>{"ftyp", "meta", "mdat", "uuid"}), heif_test::top_level_types(out.out));
    EXPECT_NE(std::string::npos, out.out.find("vendor data"));
    // This XMP is no item of the recipe, so the text search in the helper does not cover it; its
    // check that the survey is empty does.
    expect_clean_copy(s, in, out.out);
}

// The bytes an editor left behind: an old Exif that no table names any more.
Item stale_exif(std::uint32_t id, Store store = Store::mdat) {
    // Orientation 3 and the added text make these bytes differ from a normal exif() item, so
    // finding one is not mistaken for the other.
    Item stale = exif(id, 3);
    stale.data += "old Exif left behind";
    stale.store = store;
    // The builder still writes the bytes to mdat or idat, but no table mentions them.
    stale.listed = false;
    return stale;
}

// A copy keeps what it should and nothing else, checks against its source,
// surveys empty, and a second clean leaves it as it is.
void expect_final_copy(const HeifRecipe& recipe, const std::string& in, const Cleaned& out) {
    expect_clean_copy(recipe, in, out.out);
    for (const Item& it : recipe.items) {
        if (!it.listed) {
            EXPECT_EQ(std::string::npos, out.out.find(it.data)) << "item " << it.id << " left behind";
        }
    }
    // Cleaning must settle after one pass: if the first copy still held something to drop, the
    // second would report a change.
    const Cleaned again = clean(out.out);
    EXPECT_FALSE(again.result.changed);
    EXPECT_TRUE(again.out.empty());
}

TEST(heif_cleaner, leaves_out_bytes_that_no_item_or_track_uses) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<std::uint32_t> mdat_order;
        std::vector<std::string> kinds;
    };
    // The 48 bytes become two extents of 24, both of which have to go with the item.
    Item split_exif = exif(3);
    split_exif.extents = 2;
    // clang-format off
    const Case cases[] = {
        {"an old Exif before the image",     {image(1, "picture"), stale_exif(9)},           {9, 1},    {"unreferenced data"}},
        {"an old Exif between two images",   {image(1, "picture"), image(2, "thumbnail"), stale_exif(9)},
                                                                                            {1, 9, 2}, {"unreferenced data"}},
        {"an old Exif at the end of mdat",   {image(1, "picture"), stale_exif(9)},           {1, 9},    {"unreferenced data"}},
        {"an old Exif in idat",              {image(1, "picture"), stale_exif(9, Store::idat)}, {},     {"unreferenced data"}},
        {"beside an Exif that goes",         {image(1, "picture"), exif(3), stale_exif(9)},  {3, 1, 9}, {"Exif", "unreferenced data"}},
        {"a dropped item's extents around an image",
                                             {image(1, "picture", 2), split_exif, image(2, "thumbnail")},
                                                                                            {1, 3, 2}, {"Exif"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeifRecipe s;
        s.items = c.items;
        s.mdat_order = c.mdat_order;
        const std::string in = heif_test::build_heif(s);
        EXPECT_EQ(c.kinds, survey(in).kinds);
        // Holds for the rows where the leftover bytes are the sole finding. With a listed Exif
        // item as well, the source holds a metadata item too, and the check may name that instead.
        if (c.kinds.front() == "unreferenced data") {
            // A copy that kept them does not pass the check.
            EXPECT_THAT([&] { verify(in, in); },
                        ThrowsMessage<format_error>(HasSubstr("data that no item or track uses is still there")));
        }
        const Cleaned out = clean(in);
        EXPECT_TRUE(out.result.changed);
        // Dropping unused bytes gives no note, unlike data after the last box.
        EXPECT_TRUE(out.result.notes.empty());
        expect_final_copy(s, in, out);
    }
}

TEST(heif_cleaner, drops_data_after_the_last_box) {
    struct Case {
        const char* name;
        std::string after;
    };
    // Rows differ in why the tail is no box: 100 bytes claimed with 8 present, a size below the
    // header, 3 bytes where 8 are needed, zeros, or foreign data. In the last row a real box comes
    // first, so the odd bytes start after it.
    const Case cases[] = {
        {"a size past the end of the file", be32(100) + "junk"},
        {"a size smaller than a header", be32(4) + "junk"},
        {"a header cut short", std::string(3, '\0')},
        {"zeros", std::string(64, '\0')},
        {"an appended JPEG", std::string("\xFF\xD8\xFF\xE1\0\x10") + "Exif of another picture" + "\xFF\xD9"},
        {"after a Samsung trailer", box("sefd", "SEFH samsung trailer SEFT") + "trailing text"},
    };
    // Runs each tail with and without another reason to rewrite the file. Without Exif the tail
    // alone must be enough to trigger a copy.
    for (const bool with_exif : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (with_exif ? ", with Exif" : ""));
            HeifRecipe s;
            s.items = {image(1, "picture")};
            if (with_exif) s.items.push_back(exif(2));
            s.after = c.after;
            const std::string in = heif_test::build_heif(s);
            std::vector<std::string> kinds;
            if (with_exif) kinds.emplace_back("Exif");
            // Position 4 is where the type of the first box stands, right after its 4-byte size,
            // so this picks out the row that begins with a Samsung trailer.
            if (c.after.find("sefd") == 4) kinds.emplace_back("Samsung trailer");
            kinds.emplace_back("data after the image");
            EXPECT_EQ(kinds, survey(in).kinds);
            const Cleaned out = clean(in);
            EXPECT_TRUE(out.result.changed);
            EXPECT_EQ(std::vector<std::string>{"dropped: data after the image"}, out.result.notes);
            // The copy is the one of the file without those bytes: the file
            // itself when it holds nothing else to drop.
            const std::string before_them = in.substr(0, in.size() - c.after.size());
            // Without Exif the shortened file has nothing to drop and cleaning it would give no
            // bytes, so that file itself is the expected copy.
            EXPECT_TRUE(out.out == (with_exif ? clean(before_them).out : before_them));
            EXPECT_NO_THROW(verify(in, out.out));
            // Five zeros are too few for a box header; the check must still notice them.
            EXPECT_THAT([&] { verify(in, out.out + std::string(5, '\0')); },
                        ThrowsMessage<format_error>(HasSubstr("data after the last box is still there")));
            EXPECT_FALSE(clean(out.out).result.changed);
        }
    }
}

TEST(heif_cleaner, survey_reads_the_exif_tiff_and_the_xmp_text) {
    // Skips the 4-byte offset and the 6 bytes of Exif marker, which leaves the 38 bytes of TIFF.
    const std::string tiff = heif_test::exif_item_data(8).substr(10);
    struct Case {
        const char* name;
        std::string payload;
    };
    // The leading number counts from the end of its own 4 bytes. All rows must lead to the same
    // TIFF, including the third, where offset 0 points at the marker and not at the TIFF header.
    const Case cases[] = {
        {"offset 6 past Exif 00 00", be32(6) + std::string("Exif\0\0", 6) + tiff},
        {"offset 0", be32(0) + tiff},
        {"offset 0 before Exif 00 00", be32(0) + std::string("Exif\0\0", 6) + tiff},
        {"offset 2 past other bytes", be32(2) + "xx" + tiff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeifRecipe s;
        s.items = {image(1, "picture"), {.id = 2, .type = "Exif", .data = c.payload}, xmp(3)};
        const std::string in = heif_test::build_heif(s);
        // With blocks wanted, each metadata block is returned without its wrapping: the bare TIFF
        // and the bare XMP text.
        const FormatSurvey with = survey(in, true);
        ASSERT_EQ(2u, with.blocks.size());
        EXPECT_EQ(MetadataBlock::Kind::exif, with.blocks[0].kind);
        EXPECT_EQ(tiff, with.blocks[0].bytes);
        EXPECT_EQ(MetadataBlock::Kind::xmp, with.blocks[1].kind);
        EXPECT_EQ(xmp_text, with.blocks[1].bytes);
        EXPECT_EQ(8, with.orientation);
        // Not asking for blocks saves handing out the bytes, but the orientation must be read all
        // the same.
        const FormatSurvey without = survey(in, false);
        EXPECT_TRUE(without.blocks.empty());
        EXPECT_EQ(8, without.orientation);
    }
}

TEST(heif_cleaner, names_mime_items_by_their_content_type) {
    struct Case {
        const char* content_type;
        const char* kind;
    };
    // The type is matched without regard to case or to parameters after the semicolon, and an
    // empty one counts as unknown.
    const Case cases[] = {
        {"application/rdf+xml", "XMP"},
        {"Application/RDF+XML; charset=utf-8", "XMP"},
        {"text/plain", "other metadata items"},
        {"", "other metadata items"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content_type);
        HeifRecipe s;
        // Every row holds the same note text, so the kind can come from the content type alone and
        // not from the bytes.
        Item m = note(2);
        m.content_type = c.content_type;
        s.items = {image(1, "picture"), m};
        EXPECT_EQ(std::vector<std::string>{c.kind}, survey(heif_test::build_heif(s)).kinds);
    }
}

TEST(heif_cleaner, writes_the_exif_it_is_given_as_a_new_item_in_the_media_data) {
    // The members with defaults let a row state just what it varies. The expected box list
    // defaults to the plain layout, where the new bytes join the existing mdat.
    struct Case {
        const char* name;
        int iloc_version;
        bool idat_and_refs;
        std::string meta_tail = {};  // boxes at the end of meta
        bool meta_after_mdat = false;
        std::string after = {};
        unsigned offset_size = 4;
        std::vector<std::string> boxes = {"ftyp", "meta", "mdat"};
    };
    // The new bytes go at the end of the file. If mdat is the last box they extend it; if meta or
    // a uuid box comes last, a second mdat is added behind it. Version 0 cannot point into idat,
    // so it too needs the bytes in mdat.
    const Case cases[] = {
        {"iloc v1 with idat and iref", 1, true},
        {"iloc v0, no idat, no iref", 0, false},
        // A box whose size 0 runs to the end of meta: the boxes added after
        // it must not fall inside it.
        {"a last box that runs to the end of meta", 1, false, be32(0) + "free" + "the rest of meta"},
        {"meta after mdat", 1, false, {}, true, {}, 4, {"ftyp", "mdat", "meta", "mdat"}},
        {"a box of its own after the last box",
         0,
         false,
         {},
         false,
         box("uuid", std::string(16, '\x11') + "vendor"),
         4,
         {"ftyp", "meta", "mdat", "uuid", "mdat"}},
        {"offsets of width 0", 1, false, {}, false, {}, 0},
    };
    // Make and Orientation, for exiftool to read back.
    const std::string tiff = heif_test::exif_item_data(3).substr(10);
    // An Exif item starts with a 4-byte offset to the TIFF. The new one uses 0, with no Exif
    // marker in between.
    const std::string payload = std::string(4, '\0') + tiff;
    const CleanOptions options{.exif = tiff};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeifRecipe s;
        s.items = {image(1, "picture"), exif(2), image(3, "thumbnail")};
        s.iloc_version = c.iloc_version;
        s.meta_extra = c.meta_tail;
        s.meta_after_mdat = c.meta_after_mdat;
        s.after = c.after;
        s.offset_size = c.offset_size;
        // With no offset field the base offset has to carry the positions, or the source itself
        // could not be read.
        s.base_offset_size = c.offset_size == 0 ? 4 : 0;
        if (c.idat_and_refs) {
            s.items[1].store = Store::idat;
            s.refs = {{"cdsc", 2, {1}}, {"thmb", 3, {1}}};
        }
        const std::string in = heif_test::build_heif(s);
        const Cleaned out = clean(in, options);
        EXPECT_TRUE(out.result.changed);
        // The old block has orientation 6 and the new one 3, so this finds the old one alone.
        EXPECT_EQ(std::string::npos, out.out.find(heif_test::exif_item_data(6)));
        const std::vector<heif_test::FoundItem> items = heif_test::read_items(out.out);
        ASSERT_EQ(3u, items.size());
        EXPECT_EQ("Exif", items[2].type);
        // The new id is one above the highest in the source, which is 3; the id 2 of the dropped
        // Exif item is not used again.
        EXPECT_EQ(4u, items[2].id);
        EXPECT_EQ(payload, items[2].data);
        // Counted from the start of the file, at the end of the last box, an
        // mdat box.
        EXPECT_EQ(c.boxes, heif_test::top_level_types(out.out));
        for (const heif_test::FoundExtent& x : heif_test::read_extents(out.out)) {
            if (x.id != 4) continue;
            EXPECT_EQ(0u, x.method);
            // The item must end exactly where the file ends, so its start is the file size less
            // its length.
            EXPECT_EQ(out.out.size() - payload.size(), x.start);
        }
        // Either there is no idat box, size 0, or an empty one of 8 bytes.
        EXPECT_TRUE(heif_test::meta_child(out.out, "idat").size() <= 8) << "idat holds bytes";
        const std::vector<Ref> refs = heif_test::read_refs(out.out);
        ASSERT_FALSE(refs.empty());
        // The new item is tied to the primary image by a reference after the existing ones, also
        // when the source had no iref box.
        EXPECT_EQ("cdsc", refs.back().type);
        EXPECT_EQ(4u, refs.back().from);
        EXPECT_EQ(std::vector<std::uint32_t>{1}, refs.back().to);
        const FormatSurvey again = survey(out.out, true);
        EXPECT_EQ(std::vector<std::string>{"Exif"}, again.kinds);
        ASSERT_EQ(1u, again.blocks.size());
        EXPECT_EQ(tiff, again.blocks[0].bytes);
        EXPECT_EQ(3, again.orientation);
        EXPECT_NO_THROW(verify(in, out.out, options));
        // Without the options the check does not expect an Exif item and has to report the new
        // one, id 4.
        EXPECT_THAT([&] { verify(in, out.out); },
                    ThrowsMessage<format_error>(HasSubstr("metadata item 4 is still there")));
        // exiftool reads the tags; it warns of nothing but what it finds in
        // the source (the built ICC profile).
        if (const auto keys = test::exiftool_keys(out.out)) {
            EXPECT_THAT(*keys, testing::Contains("EXIF:Make"));
            EXPECT_THAT(*keys, testing::Contains("EXIF:Orientation"));
            const auto source_keys = test::exiftool_keys(in);
            const auto warns = [](const std::vector<std::string>& k) {
                return std::count(k.begin(), k.end(), "ExifTool:Warning");
            };
            EXPECT_LE(warns(*keys), warns(source_keys.value_or(std::vector<std::string>{})));
        }
        // Cleaned again with the same tags, the copy comes out the same;
        // without them, the Exif goes and nothing of it is left.
        EXPECT_TRUE(clean(out.out, options).out == out.out);
        const Cleaned bare = clean(out.out);
        EXPECT_TRUE(survey(bare.out).kinds.empty());
        EXPECT_EQ(std::string::npos, bare.out.find(tiff));
        EXPECT_NO_THROW(verify(out.out, bare.out));
    }
}

// An empty idat item's extent (length 0 at the end of idat) would read as
// "to the end of idat" once the copy's idat holds the new Exif after it.
TEST(heif_cleaner, keeps_an_empty_item_empty_when_the_exif_goes_after_it) {
    // Length 0 has two meanings, empty and up to the end, and the difference shows once bytes
    // follow the item.
    struct Case {
        const char* name;
        std::vector<Item> idat_items;
    };
    // In the first row the builder has no idat bytes and so writes no idat box, though item 3
    // points there. In the second, item 3 starts at offset 4, right behind "tile" and at the very
    // end of idat.
    const Case cases[] = {
        {"no idat in the source", {{.id = 3, .type = "hvc1", .store = Store::idat}}},
        {"at the end of the source's idat",
         {{.id = 4, .type = "hvc1", .data = "tile", .store = Store::idat},
          {.id = 3, .type = "hvc1", .store = Store::idat}}},
    };
    const CleanOptions options{.exif = orientation_tiff(6)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeifRecipe s;
        s.items = {image(1, "picture"), exif(2)};
        s.items.insert(s.items.end(), c.idat_items.begin(), c.idat_items.end());
        const std::string in = heif_test::build_heif(s);
        const Cleaned out = clean(in, options);
        EXPECT_NO_THROW(verify(in, out.out, options));
        for (const heif_test::FoundItem& item : heif_test::read_items(out.out)) {
            if (item.id != 3) continue;
            // The reader takes length 0 as up to the end, so an empty result means that no bytes
            // follow the item where it now points.
            EXPECT_EQ("", item.data);
        }
        EXPECT_EQ(std::vector<std::string>{"Exif"}, survey(out.out).kinds);
    }
}

TEST(heif_cleaner, writes_the_exif_it_is_given_even_with_nothing_to_drop) {
    HeifRecipe s;
    s.items = {image(1, "picture")};
    const std::string in = heif_test::build_heif(s);
    const CleanOptions options{.exif = orientation_tiff(6)};
    const Cleaned out = clean(in, options);
    // A given Exif is a reason to write a copy by itself, unlike the case where nothing is dropped
    // and nothing is added.
    EXPECT_TRUE(out.result.changed);
    EXPECT_NO_THROW(verify(in, out.out, options));
    EXPECT_EQ(6, survey(out.out).orientation);
}

// A source of `size` bytes: head, then zeros. Stands for a file too large
// to build in memory.
class SparseBytes : public ByteSource {
public:
    SparseBytes(std::string head, std::int64_t size) : head_(std::move(head)), size_(size) {}
    std::int64_t size() const override { return size_; }
    // The view points into piece_, which the next call overwrites, so a caller may hold one piece
    // at a time.
    std::string_view bytes_at(std::int64_t offset, std::size_t want) override {
        if (offset < 0 || offset >= size_) return {};
        // Gives at least one byte even for want 0, and fewer than wanted near the end.
        const std::size_t n =
            std::size_t(std::min<std::int64_t>(std::int64_t(std::max<std::size_t>(want, 1)), size_ - offset));
        // Fills with zeros and then lays the part of head that falls in the range over them: with
        // a 100-byte head, 20 bytes from offset 90 are 10 of head and 10 zeros.
        piece_.assign(n, '\0');
        if (offset < std::int64_t(head_.size()))
            head_.copy(piece_.data(), std::min(n, head_.size() - std::size_t(offset)), std::size_t(offset));
        return piece_;
    }

private:
    std::string head_;
    std::int64_t size_;
    std::string piece_;
};

// Keeps what a copy writes of its own, and only the ranges of what it copies.
struct RecordingSink : ByteSink {
    // Copies the bytes, since the view may not outlive the call. The order between writes and
    // copied ranges is not recorded.
    void write(std::string_view bytes) override { writes.emplace_back(bytes); }
    void copy_source(std::int64_t from, std::int64_t to) override { copies.push_back({from, to}); }
    std::vector<std::string> writes;
    std::vector<std::pair<std::int64_t, std::int64_t>> copies;
};

TEST(heif_cleaner, widens_offsets_that_no_longer_fit_32_bits) {
    // A picture from the start of an mdat that runs to the end of a file
    // just over 4 GiB, then a second one 8 bytes short of 4 GiB, with 4-byte
    // offsets; the rest of mdat is used by nothing. The Exif item the copy
    // gets makes meta larger and pushes the second picture past 4 GiB, and
    // its own bytes go after it.
    constexpr std::uint64_t four_gib = std::uint64_t(1) << 32;
    const auto build = [](std::uint64_t second_offset) {
        HeifRecipe s;
        s.items = {image(1, ""), image(2, "")};
        // The items have no bytes of their own; their forced extents alone describe the layout, so
        // the builder never has to hold 4 GiB.
        s.items[0].forced = {{0, second_offset}};
        s.items[1].forced = {{second_offset, 16}};
        std::string file = heif_test::build_heif(s);
        // The empty mdat box is the last 8 bytes of the file. Its header is replaced by one with
        // size 0, so the box takes in everything the sparse source adds.
        return file.substr(0, file.size() - 8) + be32(0) + "mdat";  // mdat to the end
    };
    // The file ends with the mdat header, so its size is where the payload starts. The value
    // passed in does not matter for that, as offsets are of fixed width.
    const std::uint64_t payload = build(0).size();
    const std::uint64_t image_at = four_gib - 8;
    // Offsets given to build count from the payload, so subtracting it puts the second picture at
    // image_at in the file.
    const std::string head = build(image_at - payload);
    SparseBytes src(head, std::int64_t(four_gib + 4096));
    RecordingSink sink;
    const std::string tiff = orientation_tiff(6);
    // Called directly because the clean helper takes the whole file as a string.
    const CleanResult r = clean_heif(src, sink, {.exif = tiff});
    ASSERT_TRUE(r.changed);
    ASSERT_EQ(3u, sink.writes.size());  // meta, the mdat header, the Exif item
    // From the size field of meta up to the mdat header, which takes the last 8 bytes before the
    // payload.
    const std::string old_meta = head.substr(head.find("meta") - 4, payload - 8 - (head.find("meta") - 4));
    const std::string& new_meta = sink.writes[0];
    EXPECT_EQ(8u, sink.writes[1].size());  // mdat itself stays below 4 GiB
    EXPECT_EQ(std::string(4, '\0') + tiff, sink.writes[2]);
    ASSERT_FALSE(sink.copies.empty());
    EXPECT_EQ(std::int64_t(image_at + 16), sink.copies.back().second);  // the unused rest is left out
    // ftyp and the new meta are enough here: read_extents reports what iloc says and does not
    // follow it.
    const std::string prefix = head.substr(0, head.find("meta") - 4) + new_meta;
    const std::string iloc = heif_test::meta_child(prefix, "iloc");
    EXPECT_EQ(8, std::uint8_t(iloc[12]) >> 4);
    // What lies after meta moves by as much as meta grew. The picture started 8 bytes short of 4
    // GiB, so growth of more than 8 bytes takes its offset out of 32 bits.
    const std::uint64_t moved = image_at + (new_meta.size() - old_meta.size());
    ASSERT_GT(moved, four_gib);
    std::vector<std::uint32_t> found;
    for (const heif_test::FoundExtent& x : heif_test::read_extents(prefix)) {
        found.push_back(x.id);
        if (x.id == 2) {
            EXPECT_EQ(moved, x.start);
            EXPECT_EQ(16u, x.length);
        } else if (x.id == 3) {
            // The new item starts right after the 16 bytes of the second picture, where the unused
            // rest of the source mdat began.
            EXPECT_EQ(moved + 16, x.start);
            EXPECT_EQ(4 + tiff.size(), x.length);
        }
    }
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3}), found);
}

// --- Image sequences -------------------------------------------------------------

// A track of four samples (5, 7, 6 and 3 bytes) in two chunks of two,
// with a gap between the chunks.
const std::string chunk_one = "AAAAABBBBBBB";
const std::string chunk_two = "CCCCCCDDD";
// The chunks are 12 and 9 bytes with 4 between them, so the second one starts 16 bytes after the
// first.
const std::string samples = chunk_one + "gap!" + chunk_two;

struct Sequence {
    std::string file;
    std::uint64_t exif_at = 0;
};

// ftyp, meta, moov (a track whose meta box names the file's Exif item too),
// mdat (the items), mdat (the track's samples).
Sequence build_sequence(bool co64, bool chunk_on_exif = false) {
    HeifRecipe s;
    s.items = {image(1, "the still picture"), exif(2), xmp(3)};
    // The Exif item comes first in mdat, so the still picture and the samples all have to move
    // forward when it goes.
    s.mdat_order = {2, 1, 3};
    // Called twice: first with zeros to give the movie box its final size, then with the real
    // positions. Both results have the same length, as all numbers in it are of fixed width.
    const auto movie = [&](std::uint64_t samples_at, std::uint64_t exif_at, std::uint64_t exif_size) {
        // Points the track's first chunk at the Exif bytes, so that the same bytes belong to
        // something that goes and something that stays.
        const std::uint64_t first = chunk_on_exif ? exif_at : samples_at;
        const std::uint64_t second = samples_at + chunk_one.size() + 4;
        const std::string offsets =
            co64 ? full_box("co64", 0, 0, be32(2) + be64(first) + be64(second))
                 : full_box("stco", 0, 0, be32(2) + be32(std::uint32_t(first)) + be32(std::uint32_t(second)));
        // stsc says two samples in each chunk from chunk 1 on. stsz has no common size, so the
        // four sizes 5, 7, 6 and 3 follow; together they give chunks of 12 and 9 bytes.
        const std::string stbl = box(
            "stbl", full_box("stsc", 0, 0, be32(1) + be32(1) + be32(2) + be32(1)) +
                        full_box("stsz", 0, 0, be32(0) + be32(4) + be32(5) + be32(7) + be32(6) + be32(3)) + offsets);
        // The track names item 2 in tables of its own, with an absolute file offset. The cleaner
        // has to clear these as well as the ones in the top-level meta box.
        const std::string track_meta =
            full_box("meta", 0, 0,
                     full_box("hdlr", 0, 0, be32(0) + "pict" + std::string(13, '\0')) +
                         full_box("iloc", 0, 0,
                                  std::string("\x44\0", 2) + be16(1) + be16(2) + be16(0) + be16(1) +
                                      be32(std::uint32_t(exif_at)) + be32(std::uint32_t(exif_size))) +
                         full_box("iinf", 0, 0,
                                  be16(1) + full_box("infe", 2, 1, be16(2) + be16(0) + "Exif" + std::string(1, '\0'))));
        const std::string tkhd = full_box("tkhd", 0, 1, be32(0) + be32(0) + be32(7) + std::string(72, '\0'));
        return box("moov", box("trak", tkhd + track_meta + box("mdia", box("minf", stbl))));
    };
    s.before_mdat = movie(0, 0, 0);
    s.after = box("mdat", samples);
    std::string file = heif_test::build_heif(s);
    std::uint64_t exif_at = 0;
    for (const heif_test::FoundExtent& x : heif_test::read_extents(file))
        if (x.id == 2) exif_at = x.start;
    // The samples are the last bytes of the file, so their position follows from the size.
    const std::uint64_t samples_at = file.size() - samples.size();
    s.before_mdat = movie(samples_at, exif_at, heif_test::exif_item_data(6).size());
    // The second build has the same layout as the first, so the positions measured there hold
    // here.
    return {heif_test::build_heif(s), exif_at};
}

std::vector<std::uint64_t> chunk_offsets(const std::string& file, bool co64) {
    // Finds the first table by its type; the offsets begin 12 bytes on, after type, version with
    // flags, and entry count, 4 bytes each.
    const std::size_t at = file.find(co64 ? "co64" : "stco");
    std::vector<std::uint64_t> out;
    const unsigned width = co64 ? 8 : 4;
    for (std::size_t i = 0; i < 2; ++i) {
        std::uint64_t v = 0;
        for (unsigned b = 0; b < width; ++b) v = v << 8 | std::uint8_t(file[at + 12 + i * width + b]);
        out.push_back(v);
    }
    return out;
}

TEST(heif_cleaner, moves_the_chunk_offsets_of_image_sequences) {
    for (const bool co64 : {false, true}) {
        SCOPED_TRACE(co64 ? "co64" : "stco");
        const Sequence seq = build_sequence(co64);
        const std::string& in = seq.file;
        // The gap between the two chunks is what shows up as unreferenced data: it lies in mdat,
        // but no sample covers it.
        EXPECT_EQ((std::vector<std::string>{"Exif", "XMP", "unreferenced data"}), survey(in).kinds);
        const Cleaned out = clean(in);
        EXPECT_NO_THROW(verify(in, out.out));
        EXPECT_TRUE(survey(out.out).kinds.empty());
        const std::vector<std::uint64_t> offsets = chunk_offsets(out.out, co64);
        EXPECT_EQ(chunk_one, out.out.substr(std::size_t(offsets[0]), chunk_one.size()));
        EXPECT_EQ(chunk_two, out.out.substr(std::size_t(offsets[1]), chunk_two.size()));
        // The gap between the chunks, which no sample uses, is left out.
        EXPECT_EQ(offsets[0] + chunk_one.size(), offsets[1]);
        EXPECT_EQ(std::string::npos, out.out.find("gap!"));
        EXPECT_FALSE(clean(out.out).result.changed);
        // Metadata ahead of the samples is gone, so they must have moved towards the start. An
        // equal offset would mean that the table was left alone.
        EXPECT_LT(offsets[0], chunk_offsets(in, co64)[0]);
        // The track's meta box held only the Exif item: it is gone.
        const std::size_t moov = out.out.find("moov");
        // The search starts at moov because the top-level meta box in front of it still has an
        // iinf for the still picture.
        EXPECT_EQ(std::string::npos, out.out.find("iinf", moov));
        EXPECT_EQ("the still picture", heif_test::read_items(out.out).at(0).data);
    }
}

TEST(heif_cleaner, refuses_a_chunk_on_the_bytes_of_a_metadata_item) {
    // The 12 bytes of the first chunk fall on the Exif item; dropping them would break the track,
    // so the file is refused.
    const Sequence seq = build_sequence(false, true);
    EXPECT_THAT([&] { clean(seq.file); },
                ThrowsMessage<format_error>(HasSubstr("shares its bytes with an item or track that stays")));
}

// --- Box headers -----------------------------------------------------------------

TEST(heif_cleaner, follows_64_bit_box_sizes_and_an_mdat_that_runs_to_the_end) {
    HeifRecipe s;
    s.items = {image(1, "picture data"), exif(2), image(3, "more picture data")};
    // Exif lies between the two images, so mdat has to be written anew and not merely copied
    // whole.
    s.mdat_order = {1, 2, 3};
    HeifRecipe large = s;
    large.large_mdat = true;
    const std::string in = heif_test::build_heif(s);
    const std::size_t mdat = in.rfind("mdat") - 4;
    struct Case {
        const char* name;
        std::string file;
    };
    // The same content under two other mdat headers: a 16-byte one with a 64-bit size, and one
    // whose size field is 0. The second works because mdat is the last box of this file.
    const Case cases[] = {
        {"64-bit size", heif_test::build_heif(large)},
        {"size 0: to the end", in.substr(0, mdat) + be32(0) + in.substr(mdat + 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cleaned out = clean(c.file);
        expect_clean_copy(s, c.file, out.out);
        EXPECT_EQ((std::vector<std::string>{"ftyp", "meta", "mdat"}), heif_test::top_level_types(out.out));
    }
}

// --- The check -------------------------------------------------------------------

TEST(heif_cleaner, check_finds_what_a_copy_lost) {
    HeifRecipe s = two_images_with_metadata();
    const std::string in = heif_test::build_heif(s);
    const std::string good = clean(in).out;
    ASSERT_NO_THROW(verify_planned(in, good));
    // Overwrites one byte at the first place where the text occurs. The length stays the same, so
    // the box structure is intact and the check must notice the content itself.
    const auto changed = [&](const std::string& what, char to) {
        std::string bad = good;
        bad[bad.find(what)] = to;
        return bad;
    };
    struct Case {
        const char* name;
        std::string copy;
        const char* message;
    };
    // The last row loses 4 bytes of mdat, so that box claims more than the file has and the copy
    // fails as a structure, before any item is compared.
    const Case cases[] = {
        {"image bytes", changed("second image", 'S'), "item 2 does not hold its bytes"},
        {"a property", changed("ICC profile", 'i'), "the item properties changed"},
        {"the source itself", in, "metadata item 3 is still there"},
        {"cut short", good.substr(0, good.size() - 4), "HEIF structure error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { verify(in, c.copy); }, ThrowsMessage<format_error>(HasSubstr(c.message)));
        // Both ways of checking must find the same fault in the same words.
        EXPECT_THAT([&] { verify_planned(in, c.copy); }, ThrowsMessage<format_error>(HasSubstr(c.message)));
    }
}

// --- Recognition -----------------------------------------------------------------

// An XMP item that describes an auxiliary HDR gain-map image and holds only
// its parameters stays, byte for byte; any other XMP item goes.
TEST(heif_cleaner, keeps_the_parameters_of_an_auxiliary_gain_map) {
    // The dc namespace is declared in every packet, so a declaration alone must not cost an XMP
    // item its place; what counts are the properties that are used.
    const auto packet = [](const std::string& properties) {
        return "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='XMP Core'><rdf:RDF "
               "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
               "xmlns:HDRGainMap='http://ns.apple.com/HDRGainMap/1.0/' "
               "xmlns:hdrgm='http://ns.adobe.com/hdr-gain-map/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/' " +
               properties + "/></rdf:RDF></x:xmpmeta>";
    };
    const std::string apple_urn = "urn:com:apple:photo:2020:aux:hdrgainmap";
    // A row is kept when three things hold together: the auxiliary type is a gain map, the
    // properties are gain map parameters and nothing more, and the XMP describes the auxiliary
    // image. Each of the last three rows breaks one of them.
    struct Case {
        const char* name;
        std::string aux_type;
        std::string properties;
        std::uint32_t describes;  // the item the XMP's cdsc points at
        bool kept;
    };
    // clang-format off
    const Case cases[] = {
        {"Apple gain map",          apple_urn,                      "HDRGainMap:HDRGainMapVersion='65536'",            2, true},
        {"hdrgm gain map",          "urn:com:photo:aux:hdrgainmap", "hdrgm:Version='1.0' hdrgm:GainMapMax='2.5'",      2, true},
        {"depth map",               "urn:mpeg:hevc:2015:auxid:2",   "HDRGainMap:HDRGainMapVersion='65536'",            2, false},
        {"parameters and a name",   apple_urn,                      "HDRGainMap:HDRGainMapVersion='65536' dc:creator='Jane'", 2, false},
        {"describes the primary",   apple_urn,                      "HDRGainMap:HDRGainMapVersion='65536'",            1, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The aux_type gives this item an auxC property, by which it can be told from an ordinary
        // second image.
        Item aux = image(2, "gain map pixels");
        aux.aux_type = c.aux_type;
        Item map_xmp = xmp(3);
        map_xmp.data = packet(c.properties);
        HeifRecipe recipe;
        recipe.items = {image(1, "primary pixels"), aux, map_xmp, exif(4)};
        recipe.refs = {{"auxl", 2, {1}}, {"cdsc", 3, {c.describes}}, {"cdsc", 4, {1}}};
        const std::string in = heif_test::build_heif(recipe);
        // An XMP item that stays is not reported. The plain Exif item is there in each row so that
        // a copy is always written.
        const std::vector<std::string> kinds_before =
            c.kept ? std::vector<std::string>{"Exif"} : std::vector<std::string>{"XMP", "Exif"};
        EXPECT_EQ(kinds_before, survey(in).kinds);
        const Cleaned copy = clean(in);
        ASSERT_TRUE(copy.result.changed);
        EXPECT_NO_THROW(verify(in, copy.out));
        std::vector<std::uint32_t> ids;
        for (const heif_test::FoundItem& item : heif_test::read_items(copy.out)) {
            ids.push_back(item.id);
            if (item.id == 3) {
                EXPECT_EQ(map_xmp.data, item.data);
            }
        }
        // Item 2, the gain map picture, stays in every row; the rows differ in whether its XMP,
        // item 3, stays with it.
        const std::vector<std::uint32_t> kept_ids =
            c.kept ? std::vector<std::uint32_t>{1, 2, 3} : std::vector<std::uint32_t>{1, 2};
        EXPECT_EQ(kept_ids, ids);
        // Also holds where XMP item 3 is still in the copy: the survey must pass over it just as
        // clean does.
        EXPECT_TRUE(survey(copy.out).kinds.empty());
        EXPECT_FALSE(clean(copy.out).result.changed);
    }
}

TEST(heif_format, recognises_heif_brands_in_ftyp) {
    // The brands string is the whole payload: major brand, 4 bytes of minor version, then any
    // compatible brands.
    const auto ftyp = [](std::string brands) { return box("ftyp", brands); };
    struct Case {
        bool expected;
        const char* name;
        std::string head;
    };
    // A HEIF brand counts as major or compatible, but must lie inside the ftyp box: in the last
    // row the size 0x10 covers 16 bytes and heic stands at 16. Those two literals are split so
    // that the f of ftyp is not read as another hex digit of the escape before it.
    const Case cases[] = {
        {true, "heic major", ftyp(std::string("heic") + be32(0) + "mif1heic")},
        {true, "avif major", ftyp(std::string("avif") + be32(0) + "avifmif1miaf")},
        {true, "avis major", ftyp(std::string("avis") + be32(0))},
        {true, "mif1 compatible", ftyp(std::string("isom") + be32(0) + "isommif1")},
        {true, "msf1 compatible", ftyp(std::string("mp42") + be32(0) + "msf1")},
        {false, "mp4 only", ftyp(std::string("isom") + be32(0) + "isomiso2mp41")},
        {false, "jpeg xl", ftyp(std::string("jxl ") + be32(0) + "jxl ")},
        {false, "no ftyp", box("free", std::string("heic") + be32(0))},
        {false, "cut short",
         std::string("\0\0\0\x18"
                     "ftyphe",
                     10)},
        {false, "brand past the box",
         std::string("\0\0\0\x10"
                     "ftypisom\0\0\0\0heic",
                     20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, heif_format().recognise(c.head));
    }
    const std::vector<std::string_view> extensions(heif_format().extensions.begin(), heif_format().extensions.end());
    // Compares the order as well as the names.
    EXPECT_EQ((std::vector<std::string_view>{".heic", ".heif", ".hif", ".avif"}), extensions);
}

}  // namespace
}  // namespace pixelvane
