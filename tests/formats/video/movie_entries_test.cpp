// The items of a movie's user data and metadata boxes, and its timed-metadata
// tracks, as the survey hands them to info.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "format_row_test_support.h"
#include "formats/video/movie_entries.h"
#include "formats/video/video_format.h"
#include "video/movie_builder.h"

namespace pixelvane {
namespace {

using testing::ElementsAre;
using testing::Pair;
using video_test::be32;
using video_test::box;
using video_test::data_box;
using video_test::full_box;
using video_test::keyed_meta;
using video_test::text_item;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Blocks of other kinds, such as XMP packets, are left out, so a test that lists entries says
// nothing about them.
Entries entries_of(const std::vector<MetadataBlock>& blocks) {
    Entries out;
    for (const MetadataBlock& b : blocks)
        if (b.kind == MetadataBlock::Kind::quicktime) out.emplace_back(b.key, b.bytes);
    return out;
}

// Takes the boxes inside udta, without udta's own header.
Entries user_data_entries(const std::string& items) {
    std::vector<MetadataBlock> blocks;
    video::add_user_data_entries(items, blocks);
    return entries_of(blocks);
}

TEST(movie_entries, decodes_the_values_of_metadata_items_by_type) {
    struct Case {
        std::uint32_t type;
        std::string value;
        std::string text;
    };
    // Strings with zero bytes inside need an explicit length, or they would end at the first one.
    // Type 2 is big-endian UTF-16, where the pair D83D DE00 becomes one four-byte UTF-8 character.
    // Types 21 and 22 are integers of varying width: FF FE is -2 when signed, and eight bytes
    // starting with 01 are 2 to the power of 56. A five-byte integer and a type without a text
    // form give just their byte count.
    const Case cases[] = {
        {1, "Apple", "Apple"},
        {1, std::string("iPhone\0", 7), "iPhone"},
        {2, std::string("\0i\0P\xD8\x3D\xDE\x00", 8), "iP\xF0\x9F\x98\x80"},
        {21, "\xFF\xFE", "-2"},
        {21, std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8), "72057594037927936"},
        {22, "\xFF", "255"},
        {23, "\x40\x49\x0F\xDB", "3.14159274"},
        {24, "\x40\x09\x21\xFB\x54\x44\x2D\x18", "3.14159265"},
        {67, "\xFF\xFF\xFF\xFF", "-1"},
        {77, "\xFF\xFF\xFF\xFF", "4294967295"},
        {22, "\x01\x02\x03\x04\x05", "(5 bytes)"},
        {13, std::string(10, '\xFF'), "(10 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The input is a data box's content without its header: type, a locale of 0, then the
        // value.
        EXPECT_EQ(video::data_value_text(be32(c.type) + be32(0) + c.value), c.text);
    }
}

TEST(movie_entries, names_keyed_items_by_their_keys_in_either_meta_layout) {
    const std::vector<std::pair<std::string, std::string>> items = {
        {"com.apple.quicktime.make", data_box(1, "Apple")},
        {"com.apple.quicktime.location.ISO6709", data_box(1, "+48.8584+002.2945+035.000/")},
        {"com.apple.quicktime.live-photo.auto", data_box(75, "\x01")},
    };
    // The same items must come out whether or not four bytes of version and flags stand before the
    // first inner box.
    for (const bool full : {false, true}) {
        std::vector<MetadataBlock> blocks;
        const std::string meta = keyed_meta(items, full);
        // Skips the size and type of the meta box, since the function takes what is inside it.
        video::add_metadata_entries(meta.substr(8), blocks);
        EXPECT_THAT(entries_of(blocks),
                    ElementsAre(Pair("com.apple.quicktime.make", "Apple"),
                                Pair("com.apple.quicktime.location.ISO6709", "+48.8584+002.2945+035.000/"),
                                Pair("com.apple.quicktime.live-photo.auto", "1")));
    }
}

TEST(movie_entries, reads_user_data_items_of_each_layout) {
    // After the language come the name, a role byte, then longitude, latitude and altitude in
    // 16.16 fixed point. 0x00024B64 is 2 + 19300/65536, or 2.2945. Longitude is stored first, but
    // the expected text starts with the latitude, 48.8584.
    const std::string loci =
        box("loci", be32(0) + "\x15\xC7" + std::string("Home\0", 5) + std::string(1, '\0') + be32(0x00024B64) +
                        be32(0x0030DBC0) + be32(0x00230000) + std::string("earth\0\0", 7));
    // This ilst has no keys box, so its items go by their own types. A "----" item takes its name
    // from the name box inside it, here iTunSMPB.
    const std::string itunes =
        box("meta", be32(0) + box("ilst", box("\xA9nam", data_box(1, "Title")) +
                                              box("----", box("mean", be32(0) + "com.apple.iTunes") +
                                                              box("name", be32(0) + "iTunSMPB") + data_box(1, " 0"))));
    // The auth text starts with the byte order mark FE FF, so it is read as UTF-16. CAME holds
    // unprintable bytes and is shown by its count. XMP_ and free add no entry to the expected
    // list, and the single byte A9 in a type becomes the two UTF-8 bytes C2 A9.
    const Entries got = user_data_entries(
        text_item("\xA9xyz", "+48.8584+002.2945/") + text_item("\xA9mak", "Canon") +
        box("auth", be32(0) + "\x15\xC7" + std::string("\xFE\xFF\x00J\x00o", 6) + std::string(2, '\0')) + loci +
        box("FIRM", "H19.01") + box("CAME", std::string("\x01\x02\x00\x03", 4)) + box("XMP_", "<x/>") +
        box("free", std::string(8, '\0')) + itunes);
    EXPECT_THAT(
        got, ElementsAre(Pair("\xC2\xA9xyz", "+48.8584+002.2945/"), Pair("\xC2\xA9mak", "Canon"), Pair("auth", "Jo"),
                         Pair("loci", "+48.8584+002.2945+35.000/"), Pair("loci name", "Home"), Pair("FIRM", "H19.01"),
                         Pair("CAME", "(4 bytes)"), Pair("\xC2\xA9nam", "Title"), Pair("iTunSMPB", " 0")));
}

TEST(movie_entries, stops_at_a_damaged_box_keeping_what_came_before) {
    // The second item claims more bytes than there are; the keys box claims
    // more keys than it holds.
    EXPECT_THAT(user_data_entries(text_item("\xA9mak", "Canon") + be32(400) + "\xA9mod" + "short"),
                ElementsAre(Pair("\xC2\xA9mak", "Canon")));
    // The item claims 0x40, or 64, bytes of text where three follow, so all 7 bytes of its content
    // are reported as a count. The literal is split because the c of "cut" would otherwise be read
    // as a further hex digit of \xC7.
    EXPECT_THAT(user_data_entries(box("\xA9mod", std::string("\x00\x40\x15\xC7"
                                                             "cut",
                                                             7))),
                ElementsAre(Pair("\xC2\xA9mod", "(7 bytes)")));
    std::vector<MetadataBlock> blocks;
    // Item 2 points past the one key that could be read, so it is named by its number and its
    // value is kept.
    const std::string meta = box("keys", be32(0) + be32(3) + box("mdta", "only.key")) +
                             box("ilst", box(be32(1), data_box(1, "one")) + box(be32(2), data_box(1, "two")));
    video::add_metadata_entries(be32(0) + meta, blocks);
    EXPECT_THAT(entries_of(blocks), ElementsAre(Pair("only.key", "one"), Pair("key 2", "two")));
}

TEST(movie_entries, the_survey_hands_over_items_and_timed_metadata_tracks) {
    video_test::MovieRecipe r;
    video_test::TrackRecipe v;
    v.samples = {"frame-1", "frame-2"};
    video_test::TrackRecipe gps;
    gps.id = 2;
    gps.handler = "meta";
    gps.format = "gpmd";
    gps.samples = {"GPS-1", "GPS-2"};
    video_test::TrackRecipe live;
    live.id = 3;
    live.handler = "meta";
    live.format = "mebx";
    live.sample_entry_extra = "com.apple.quicktime.live-photo-info";
    live.samples = {"LIVE-1", "LIVE-2"};
    r.tracks = {v, gps, live};
    r.movie_extra = video_test::user_data("Apple") +
                    video_test::keys_meta("com.apple.quicktime.content.identifier", "9B539AB8-A668");
    const FormatSurvey s = test::survey_with(video_format(), video_test::build_movie(r), true);
    // The order is part of the check: the movie's user data, its keyed items, then the metadata
    // tracks by id. The video track adds no entry.
    EXPECT_THAT(entries_of(s.blocks),
                ElementsAre(Pair("\xC2\xA9xyz", "+51.5000-000.1200/"), Pair("\xC2\xA9mak", "Apple"),
                            Pair("com.apple.quicktime.content.identifier", "9B539AB8-A668"),
                            Pair("Track 2", "GPS track (gpmd)"), Pair("Track 3", "Live Photo track (mebx)")));
    // With the last argument false the survey collects no blocks, though the movie is the same.
    EXPECT_TRUE(test::survey_with(video_format(), video_test::build_movie(r), false).blocks.empty());
}

}  // namespace
}  // namespace pixelvane
