// Movies stripped of all metadata but the groups kept: which items and times
// stay, the user data and metadata boxes rewritten around them, the chunk
// offsets when the movie box shrinks, the check of the copy, a second strip,
// and what check --all --keep finds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/format_error.h"
#include "byte_builder.h"
#include "format_row_test_support.h"
#include "formats/video/video_format.h"
#include "formats/video/video_movie.h"
#include "metadata/kept_metadata.h"
#include "metadata/metadata_survey.h"
#include "video/movie_builder.h"

namespace pixelvane {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;
using video_test::be32;
using video_test::box;
using video_test::data_box;
using video_test::full_box;
using video_test::keyed_meta;
using video_test::MovieRecipe;
using video_test::text_item;
using video_test::TrackRecipe;

using Entries = std::vector<std::pair<std::string, std::string>>;

const FormatRow& row() { return video_format(); }

// A QuickTime item's type: the copyright sign, then three letters.
std::string qt(const char* name) { return "\xA9" + std::string(name); }
// The same name as the entries give it (the sign in UTF-8).
std::string entry(const char* name) { return "\xC2\xA9" + std::string(name); }

// The tests join these masks with | and take one out with & ~, so each group needs a bit of its
// own.
constexpr KeepGroups date = unsigned(KeepGroup::date);
constexpr KeepGroups location = unsigned(KeepGroup::location);
constexpr KeepGroups camera = unsigned(KeepGroup::camera);
constexpr KeepGroups copyright = unsigned(KeepGroup::copyright);
constexpr KeepGroups all_groups = date | location | camera | copyright;

// Four equal bytes, 0x5A, which are the letter Z. The layout test looks for them in the raw copy
// to see whether the times stayed, so no text or sample in the recipe may hold "ZZZZ".
constexpr std::uint32_t movie_time = 0x5A5A5A5A;

// Only the groups are set; the other options keep their defaults.
CleanOptions keeping(KeepGroups groups) { return {.keep = groups}; }

// Sample i is the name, a hyphen, the number and i letters x: "VIDEO-0", "VIDEO-1x", up to
// "VIDEO-5xxxxx". They differ in both text and length, so a wrong offset, size or order shows when
// the samples are read back.
TrackRecipe track(std::uint32_t id, const std::string& handler, const std::string& format, const std::string& name) {
    TrackRecipe t;
    t.id = id;
    t.handler = handler;
    t.format = format;
    for (int i = 0; i < 6; ++i) t.samples.push_back(name + "-" + std::to_string(i) + std::string(std::size_t(i), 'x'));
    return t;
}

// Nine keys, two of which no group keeps: the first and the fourth. Dropping them moves the
// numbers of the keys after them, so a rewrite that left the items' old numbers would point at the
// wrong keys.
std::string secret_keys_meta() {
    // The accuracy is of type 23, a big-endian float: the bytes 40 A0 00 00 are 5.0, which
    // location_items expects as "5". Its length is given because a C string would end at the first
    // zero byte.
    return keyed_meta({
        {"com.apple.quicktime.content.identifier", data_box(1, "PAIRING-SECRET")},
        {"com.apple.quicktime.creationdate", data_box(1, "2024-05-01T18:03:11+0200")},
        {"com.apple.quicktime.location.ISO6709", data_box(1, "+48.8584+002.2945+035.000/")},
        {"com.apple.quicktime.software", data_box(1, "SOFTWARE-SECRET")},
        {"com.apple.quicktime.location.accuracy.horizontal", data_box(23, std::string("\x40\xA0\x00\x00", 4))},
        {"com.apple.quicktime.make", data_box(1, "Apple")},
        {"com.apple.quicktime.model", data_box(1, "iPhone 14 Pro")},
        {"com.apple.quicktime.copyright", data_box(1, "(c) Jane Doe")},
        {"com.apple.quicktime.artist", data_box(1, "Jane Doe")},
    });
}

// Every item a group keeps, in each place a camera or a phone writes one,
// beside items no group keeps: QuickTime text items in the movie's and the
// video track's user data, an iTunes list in the user data, keys and items
// in the movie's metadata box; a GPS track that always goes.
MovieRecipe rich_movie() {
    MovieRecipe r;
    r.time = movie_time;
    // The third track must go even when the location is kept. Its name is put into each sample, so
    // a search of the copy for GPSDATA-SECRET finds leftover media as well as leftover tables.
    r.tracks = {track(1, "vide", "avc1", "VIDEO"), track(2, "soun", "mp4a", "AUDIO"),
                track(3, "meta", "gpmd", "GPSDATA-SECRET")};
    // The make differs from the movie's "Canon", so the expected lists tell the two places apart.
    // The FIRM box beside it forces a rewrite of the track's user data even when the camera is
    // kept.
    r.tracks[0].trak_extra = box("udta", text_item(qt("mak"), "TrackMake") + box("FIRM", "FIRMWARE-SECRET"));
    // The four zero bytes at the start are the metadata box's version and flags. In the handler
    // box, the 13 zeros after "mdir" are twelve reserved bytes and an empty name. The date is the
    // shorter "2024", to tell it from the one in the plain text item.
    const std::string itunes =
        box("meta", be32(0) + full_box("hdlr", 0, 0, be32(0) + "mdir" + std::string(13, '\0')) +
                        box("ilst", box(qt("day"), data_box(1, "2024")) + box("cprt", data_box(1, "(c) iTunes")) +
                                        box(qt("too"), data_box(1, "ENCODER-SECRET"))));
    // The iTunes list sits inside the user data, while the keyed metadata box follows it as a
    // sibling. The order written here is the order the expected lists follow, so moving an item
    // means changing those too.
    r.movie_extra =
        box("udta", text_item(qt("day"), "2024-05-01") + text_item(qt("xyz"), "+48.8584+002.2945/") +
                        text_item(qt("mak"), "Canon") + text_item(qt("mod"), "EOS R5") +
                        text_item(qt("swr"), "SOFTWARE-SECRET") + text_item(qt("cpy"), "(c) Jane") +
                        text_item(qt("ART"), "Jane") + box("XMP_", "<x:xmpmeta>XMP-SECRET</x:xmpmeta>") + itunes) +
        secret_keys_meta();
    return r;
}

// Takes the QuickTime items in the order the survey reports them and skips blocks of other kinds.
// The lists are compared in order, duplicates included: two makes count as two entries.
Entries entries_of(const std::string& file) {
    Entries out;
    for (const MetadataBlock& b : test::survey_with(row(), file, true).blocks)
        if (b.kind == MetadataBlock::Kind::quicktime) out.emplace_back(b.key, b.bytes);
    return out;
}

// The samples of a track as the copy's own tables place them.
std::string track_bytes(const std::string& file, std::uint32_t id) {
    // Finds the movie box among the top-level boxes and parses it afresh. Chunk positions count
    // from the start of the file, so the bytes are cut from the whole file. A track that is not
    // there gives an empty string, and an offset beyond the end makes substr throw; either fails
    // the test.
    MemoryBytes src(file);
    std::string out;
    isobmff::FileBoxWalker walker(src, "test");
    while (const auto b = walker.next()) {
        if (b->type != isobmff::box::moov) continue;
        const video::Movie m = video::parse_movie(read_bytes(src, b->start, std::size_t(b->size)), src.size());
        for (const video::Track& t : m.tracks)
            if (t.id == id)
                for (const auto& c : t.chunks) out += file.substr(std::size_t(c.from), std::size_t(c.size()));
    }
    return out;
}

// The samples are joined without regard to chunks, so the result matches track_bytes however the
// builder divides them. For the "VIDEO" track it is 7 + 8 + 9 + 10 + 11 + 12 = 57 bytes.
std::string all_samples(const TrackRecipe& t) {
    std::string out;
    for (const std::string& s : t.samples) out += s;
    return out;
}

// One set of groups with the items that must survive it. An empty list is a real expectation:
// nothing may be left.
struct KeepCase {
    const char* name;
    KeepGroups groups;
    Entries kept;  // the copy's items, in order
};

// GoogleTest finds this function through the type's namespace and prints the case's name instead
// of its contents.
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const Entries date_items = {
    {entry("day"), "2024-05-01"}, {entry("day"), "2024"},
    {"com.apple.quicktime.creationdate", "2024-05-01T18:03:11+0200"}};
// The mixed cases below pick entries from these lists by index, so a new entry goes at the end or
// the indexes must be changed.
const Entries location_items = {
    {entry("xyz"), "+48.8584+002.2945/"},
    {"com.apple.quicktime.location.ISO6709", "+48.8584+002.2945+035.000/"},
    {"com.apple.quicktime.location.accuracy.horizontal", "5"}};
// The first make comes from the track's user data; the survey reports it before the items of the
// movie box's own user data.
const Entries camera_items = {
    {entry("mak"), "TrackMake"}, {entry("mak"), "Canon"}, {entry("mod"), "EOS R5"},
    {"com.apple.quicktime.make", "Apple"}, {"com.apple.quicktime.model", "iPhone 14 Pro"}};
const Entries copyright_items = {
    {entry("cpy"), "(c) Jane"}, {entry("ART"), "Jane"}, {"cprt", "(c) iTunes"},
    {"com.apple.quicktime.copyright", "(c) Jane Doe"}, {"com.apple.quicktime.artist", "Jane Doe"}};
// clang-format on

class VideoKeep : public testing::TestWithParam<KeepCase> {};

// Each set of groups runs through three layouts. With the movie after the media, dropping metadata
// need not move the media; with the movie first, a smaller movie box pulls the media forward and
// each kept chunk offset must follow.
TEST_P(VideoKeep, keeps_the_groups_items_and_nothing_else_in_every_layout) {
    const KeepCase& c = GetParam();
    const struct {
        const char* name;
        std::function<void(MovieRecipe&)> change;
    } layouts[] = {
        {"movie after the media", [](MovieRecipe&) {}},
        {"movie first", [](MovieRecipe& r) { r.movie_first = true; }},
        {"movie first, co64 and version 1 headers",
         [](MovieRecipe& r) {
             // The same move with 64-bit chunk offsets and the longer version 1 headers, in the
             // movie and in each track, so the other widths of these fields are read and written
             // too.
             r.movie_first = true;
             r.header_version = 1;
             for (TrackRecipe& t : r.tracks) t.co64 = true, t.header_version = 1;
         }},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // Built anew for each layout, so one layout's changes do not carry over to the next.
        MovieRecipe r = rich_movie();
        layout.change(r);
        const std::string in = video_test::build_movie(r);
        const test::Cleaned copy = test::clean_with(row(), in, keeping(c.groups));
        // This holds even with all groups kept, as the recipe has items and a track that no group
        // covers. Without a copy the checks below would have nothing to read, hence ASSERT.
        ASSERT_TRUE(copy.result.changed);
        EXPECT_NO_THROW(test::verify_with(row(), in, copy.out, keeping(c.groups)));
        EXPECT_EQ(entries_of(copy.out), c.kept);
        // The header times are not in the item lists, so they are looked for as raw bytes. They
        // must be there exactly when the date is kept; one header left with its time is enough to
        // fail the other cases.
        const bool dated = copy.out.find(be32(movie_time)) != std::string::npos;
        EXPECT_EQ(dated, keeps(c.groups, KeepGroup::date));
        // "content.identifier" is part of a key's name, not a value: dropping an item must also
        // drop its entry in the key table.
        for (const char* secret : {"PAIRING-SECRET", "SOFTWARE-SECRET", "ENCODER-SECRET", "FIRMWARE-SECRET",
                                   "XMP-SECRET", "GPSDATA-SECRET", "content.identifier"})
            EXPECT_EQ(copy.out.find(secret), std::string::npos) << secret;
        // The kept tracks find their samples through the copy's chunk offsets,
        // moved when the movie box before the media shrank.
        EXPECT_EQ(track_bytes(copy.out, 1), all_samples(r.tracks[0]));
        EXPECT_EQ(track_bytes(copy.out, 2), all_samples(r.tracks[1]));
        // An unchanged movie gives no output at all, so the second strip must report no change and
        // leave its output empty.
        const test::Cleaned again = test::clean_with(row(), copy.out, keeping(c.groups));
        EXPECT_FALSE(again.result.changed) << "a second strip with the same groups changes the copy";
        EXPECT_TRUE(again.out.empty());
    }
}

// In the mixed cases the groups' items interleave as they do in the file: the camera and location
// case starts with TrackMake, the location text, then Canon. All groups together give 3 + 3 + 5 +
// 5 = 16 items. The function at the end turns a case's name into part of the test's name, so it
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    video, VideoKeep,
    testing::Values(KeepCase{"none", 0, {}}, KeepCase{"date", date, date_items},
                    KeepCase{"location", location, location_items}, KeepCase{"camera", camera, camera_items},
                    KeepCase{"copyright", copyright, copyright_items},
                    KeepCase{"camera_and_location",
                             camera | location,
                             {camera_items[0], location_items[0], camera_items[1], camera_items[2], location_items[1],
                              location_items[2], camera_items[3], camera_items[4]}},
                    KeepCase{"all",
                             all_groups,
                             {camera_items[0], date_items[0], location_items[0], camera_items[1], camera_items[2],
                              copyright_items[0], copyright_items[1], date_items[1], copyright_items[2], date_items[2],
                              location_items[1], location_items[2], camera_items[3], camera_items[4],
                              copyright_items[3], copyright_items[4]}}),
    [](const testing::TestParamInfo<KeepCase>& p) { return p.param.name; });

TEST(video_keep, rewrites_a_metadata_box_around_the_kept_keys_numbered_anew) {
    const auto make = std::pair<std::string, std::string>{"com.apple.quicktime.make", data_box(1, "Apple")};
    const auto model = std::pair<std::string, std::string>{"com.apple.quicktime.model", data_box(1, "iPhone")};
    const auto id = std::pair<std::string, std::string>{"com.apple.quicktime.content.identifier", data_box(1, "ID")};
    const auto software = std::pair<std::string, std::string>{"com.apple.quicktime.software", data_box(1, "17.1")};
    for (const bool mp4_layout : {false, true}) {
        SCOPED_TRACE(mp4_layout ? "MP4 layout" : "QuickTime layout");
        MovieRecipe r;
        // With zero times, the keyed box is the only metadata this recipe asks for.
        r.time = 0;
        r.tracks = {track(1, "vide", "avc1", "VIDEO")};
        // The keys are numbered from 1 in this order, so make is 2 and model is 4. With the camera
        // kept they must become 1 and 2. The expected box is built from just those two and looked
        // for whole, so its sizes, key table and item numbers must all match to the byte.
        r.movie_extra = keyed_meta({id, make, software, model}, mp4_layout);
        const std::string in = video_test::build_movie(r);
        const std::string out = test::clean_with(row(), in, keeping(camera)).out;
        // The kept keys become 1 and 2, their items pointing at them.
        EXPECT_NE(out.find(keyed_meta({make, model}, mp4_layout)), std::string::npos);
        // Kept as it is, the rewrite needs no second one; keeping nothing of
        // it, the box goes.
        EXPECT_FALSE(test::clean_with(row(), out, keeping(camera)).result.changed);
        const std::string bare = test::clean_with(row(), in, keeping(copyright)).out;
        EXPECT_EQ(bare.find("meta"), std::string::npos);
        EXPECT_EQ(bare.find("keys"), std::string::npos);
    }
}

// The movie holds header times, a make, a date item and a location, and nothing outside these
// three groups. The clean must then report no change rather than write an equal copy.
TEST(video_keep, leaves_a_movie_holding_only_what_the_groups_keep_as_it_is) {
    MovieRecipe r;
    r.time = movie_time;
    r.tracks = {track(1, "vide", "avc1", "VIDEO")};
    r.movie_extra = box("udta", text_item(qt("mak"), "Canon") + text_item(qt("day"), "2024")) +
                    keyed_meta({{"com.apple.quicktime.location.ISO6709", data_box(1, "+48.8584+002.2945/")}});
    const std::string in = video_test::build_movie(r);
    EXPECT_FALSE(test::clean_with(row(), in, keeping(all_groups)).result.changed);
    EXPECT_FALSE(test::clean_with(row(), in, keeping(date | camera | location)).result.changed);
    // Each group left out leaves something to drop.
    for (const KeepGroups without : {date, camera, location}) {
        SCOPED_TRACE(keep_group_names(without));
        // Takes one group out of the full mask. Without the date, for example, the header times
        // and the "2024" item must go while the make and the location stay.
        const KeepGroups groups = all_groups & ~without;
        const test::Cleaned c = test::clean_with(row(), in, keeping(groups));
        EXPECT_TRUE(c.result.changed);
        EXPECT_NO_THROW(test::verify_with(row(), in, c.out, keeping(groups)));
    }
}

// The check is given copies that do not fit the groups it is told: some hold too much, one too
// little, and one has an altered value. Each must be refused with a message that names its own
// reason, so a refusal for another cause fails the case.
TEST(video_verify, accepts_exactly_the_items_the_groups_keep) {
    const std::string in = video_test::build_movie(rich_movie());
    const std::string camera_copy = test::clean_with(row(), in, keeping(camera)).out;
    std::string other_make = camera_copy;
    // The new text has the same six letters' length, so box sizes and chunk offsets stay right and
    // only the value is wrong. If "EOS R5" were not in the copy, replace would throw.
    other_make.replace(camera_copy.find("EOS R5"), 6, "EOS R6");
    struct Case {
        const char* name;
        std::string copy;
        KeepGroups groups;
        const char* message;
    };
    // Each row names the groups given to the check, which differ from those its copy was made
    // with, except for the altered value. In the last row the source itself plays the copy.
    const Case cases[] = {
        {"a location beside the camera", test::clean_with(row(), in, keeping(camera | location)).out, camera,
         "still holds the item \xC2\xA9xyz"},
        {"the times kept without the date", test::clean_with(row(), in, keeping(date)).out, 0, "still holds"},
        {"an item's value changed", other_make, camera, "is not the source's"},
        {"the camera's items dropped", test::clean_with(row(), in).out, camera, "not the source's rewrite"},
        {"the user data left whole", in, camera, "still holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { test::verify_with(row(), in, c.copy, keeping(c.groups)); },
                    ThrowsMessage<format_error>(HasSubstr(c.message)));
    }
}

TEST(video_keep, check_keeping_the_groups_passes_the_copy_and_no_fewer_groups) {
    test::TempDir dir;
    const std::string source = dir.file("movie.mov");
    const std::string copy = dir.file("copy.mov");
    const std::string in = video_test::build_movie(rich_movie());
    test::write_file(source, in);
    for (const KeepGroups groups : {date, camera | copyright, all_groups}) {
        SCOPED_TRACE(keep_group_names(groups));
        // Shows that the source does hold something to remove with these groups, so the empty
        // answer for the copy means something.
        EXPECT_FALSE(removed_keeping(source, groups).empty());
        // The check reads a path, so the copy goes to disk. The same file is written again in each
        // turn, before it is read.
        test::write_file(copy, test::clean_with(row(), in, keeping(groups)).out);
        EXPECT_TRUE(removed_keeping(copy, groups).empty());
        // One group fewer: the copy holds what that group kept.
        EXPECT_FALSE(removed_keeping(copy, groups & (groups - 1)).empty());
    }
}

}  // namespace
}  // namespace pixelvane
