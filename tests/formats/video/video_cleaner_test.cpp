// The QuickTime/MP4 cleaner on built movies: what goes, what stays byte for
// byte, where the chunk offsets move, and the structures it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "format_row_test_support.h"
#include "formats/common/isobmff/boxes.h"
#include "formats/video/video_format.h"
#include "formats/video/video_movie.h"
#include "piece_bytes.h"
#include "video/movie_builder.h"

namespace pixelvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsSupersetOf;
using testing::ThrowsMessage;
using video_test::be32;
using video_test::box;
using video_test::full_box;
using video_test::MovieRecipe;
using video_test::TrackRecipe;

// Sample i ends in 5 + i letters x, so the sizes differ and a wrong size or offset shows up in the
// comparison. samples("VIDEO", 2) gives VIDEO-0xxxxx, 12 bytes, and VIDEO-1xxxxxx, 13 bytes.
std::vector<std::string> samples(const std::string& name, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(name + "-" + std::to_string(i) + std::string(std::size_t(5 + i), 'x'));
    return out;
}

TrackRecipe track(std::uint32_t id, const std::string& handler, const std::string& format,
                  std::vector<std::string> track_samples) {
    TrackRecipe t;
    t.id = id;
    t.handler = handler;
    t.format = format;
    t.samples = std::move(track_samples);
    return t;
}

// Six samples make three chunks, while the audio and GPS tracks have two each. The third round of
// the interleaving therefore holds video alone, and the media payload ends with a video sample.
TrackRecipe video_track() { return track(1, "vide", "avc1", samples("VIDEO", 6)); }
TrackRecipe audio_track() { return track(2, "soun", "mp4a", samples("AUDIO", 4)); }
TrackRecipe gps_track() {
    TrackRecipe t = track(3, "meta", "gpmd", samples("GPSDATA-SECRET", 4));
    // The GPS track refers to the video track, so its trak box has a tref of its own.
    t.cdsc = {1};
    return t;
}

// A phone's movie: video and audio, a GPS track, user data in the movie and
// in the video track, a Live Photo id in keys.
MovieRecipe phone_movie() {
    // Each piece of metadata carries its own marker text, so a failed search in the copy tells
    // which one was left.
    MovieRecipe r;
    r.tracks = {video_track(), audio_track(), gps_track()};
    r.tracks[0].trak_extra = video_test::user_data("TRACK-MAKE-SECRET");
    r.movie_extra = video_test::user_data("MOVIE-MAKE-SECRET") +
                    video_test::keys_meta("com.apple.quicktime.content.identifier", "PAIRING-ID-SECRET");
    return r;
}

const FormatRow& row() { return video_format(); }

// The kept tracks' samples as the copy's own tables place them.
std::vector<std::string> track_samples(const std::string& file, std::uint32_t id) {
    // Reads the file back through its moov box and returns one string per chunk, not per sample,
    // so results are compared with chunked(). A track that is not in the movie gives an empty
    // list, which is how a dropped track is checked.
    MemoryBytes src(file);
    std::vector<std::string> out;
    isobmff::FileBoxWalker walker(src, "test");
    while (const auto b = walker.next()) {
        if (b->type != isobmff::box::moov) continue;
        const video::Movie m = video::parse_movie(read_bytes(src, b->start, std::size_t(b->size)), src.size());
        for (const video::Track& t : m.tracks)
            if (t.id == id)
                for (const auto& c : t.chunks) out.push_back(file.substr(std::size_t(c.from), std::size_t(c.size())));
    }
    return out;
}

// Joins samples in pairs as the builder's chunks do, with an odd last one on its own: five samples
// give three strings. The step of 2 must stay equal to samples_per_chunk in the builder.
std::vector<std::string> chunked(const std::vector<std::string>& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size(); i += 2) out.push_back(s[i] + (i + 1 < s.size() ? s[i + 1] : ""));
    return out;
}

// The name becomes part of the test's name, so it may hold just letters, digits and underscores.
struct LayoutCase {
    const char* name;
    std::function<void(MovieRecipe&)> change;
};

class VideoLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(VideoLayouts, keeps_every_sample_and_drops_the_metadata) {
    MovieRecipe r = phone_movie();
    GetParam().change(r);
    const std::string in = video_test::build_movie(r);
    const test::Cleaned c = test::clean_with(row(), in);
    // Stops here if nothing changed, because the copy is then empty and the searches for leftover
    // text below would pass without meaning.
    ASSERT_TRUE(c.result.changed);
    EXPECT_NO_THROW(test::verify_with(row(), in, c.out));
    // TRAILING-SECRET is in the input of one layout; for the others that search passes trivially.
    for (const char* secret : {"GPSDATA-SECRET", "TRACK-MAKE-SECRET", "MOVIE-MAKE-SECRET", "PAIRING-ID-SECRET",
                               "content.identifier", "TRAILING-SECRET"})
        EXPECT_EQ(c.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(track_samples(c.out, 1), chunked(samples("VIDEO", 6)));
    EXPECT_EQ(track_samples(c.out, 2), chunked(samples("AUDIO", 4)));
    EXPECT_TRUE(track_samples(c.out, 3).empty());
    // The GPS samples' bytes are cleared where they were: nothing moves.
    if (!r.movie_first) {
        // With the movie box behind the media, the same position in both files shows that the
        // media kept its length, so the kept tracks' offsets can stay as they are.
        EXPECT_EQ(c.out.find("moov"), in.find("moov"));
    }
    // Looks for the four bytes of the recipe's time. This covers version 1 headers too, since the
    // low half of their 64-bit times has the same bytes.
    EXPECT_EQ(c.out.find(std::string(be32(0x5A5A5A5A))), std::string::npos) << "a time is left";
    // A superset, because some layouts add something to drop and may bring further notes.
    EXPECT_THAT(c.result.notes,
                IsSupersetOf({"dropped: GPS track", "dropped: Live Photo pairing id", "dropped: user data"}));
    // The copy must count as having nothing left to drop, including whatever the first clean put
    // in place of the removed data.
    EXPECT_FALSE(test::clean_with(row(), c.out).result.changed) << "a second clean changes something";
}

INSTANTIATE_TEST_SUITE_P(
    video, VideoLayouts,
    testing::Values(LayoutCase{"movie_after_media", [](MovieRecipe&) {}},
                    LayoutCase{"movie_first", [](MovieRecipe& r) { r.movie_first = true; }},
                    LayoutCase{"co64_and_version_1_headers",
                               [](MovieRecipe& r) {
                                   // Version 1 widens the times and durations in mvhd, tkhd and
                                   // mdhd, so the fields behind them sit at other positions than
                                   // in version 0.
                                   r.header_version = 1;
                                   for (TrackRecipe& each : r.tracks) each.co64 = true, each.header_version = 1;
                               }},
                    LayoutCase{"media_with_a_64_bit_size", [](MovieRecipe& r) { r.large_media_header = true; }},
                    LayoutCase{"media_last_with_size_0",
                               [](MovieRecipe& r) {
                                   // A size of 0 makes mdat run to the end of the file, so a movie
                                   // box placed after it would count as media.
                                   r.movie_first = true;
                                   r.media_to_end = true;
                               }},
                    LayoutCase{"no_ftyp", [](MovieRecipe& r) { r.ftyp.clear(); }},
                    LayoutCase{"trailing_data", [](MovieRecipe& r) { r.after_all = "\x01\x02TRAILING-SECRET"; }},
                    LayoutCase{"xmp_box_before_the_media",
                               [](MovieRecipe& r) {
                                   // The uuid box stands between moov and mdat, so the chunk
                                   // offsets in the input include its size as well as the movie
                                   // box's.
                                   r.movie_first = true;
                                   r.before_media = box("uuid", std::string(video::xmp_uuid) + "<x:xmpmeta/>");
                               }}),
    [](const testing::TestParamInfo<LayoutCase>& p) { return p.param.name; });

TEST(video_clean, names_each_kind_it_finds) {
    struct Case {
        const char* name;
        std::function<void(MovieRecipe&)> change;
        std::vector<std::string> kinds;
    };
    // The kinds are compared as whole lists, so order matters and an extra kind fails the case.
    // Cases other than the first set time to 0, since the recipe's default time would add "dates".
    const Case cases[] = {
        {"dates only", [](MovieRecipe& r) { r.tracks = {video_track()}; }, {"dates"}},
        {"user data in a track",
         [](MovieRecipe& r) {
             r.tracks = {video_track()};
             r.time = 0;
             // user_data writes a location item next to the make, hence the second kind,
             // "location".
             r.tracks[0].trak_extra = video_test::user_data("x");
         },
         {"user data", "location"}},
        {"XMP in user data",
         [](MovieRecipe& r) {
             r.tracks = {video_track()};
             r.time = 0;
             r.movie_extra = box("udta", box("XMP_", "<x:xmpmeta/>"));
         },
         {"user data", "XMP"}},
        {"a Live Photo track",
         [](MovieRecipe& r) {
             r.time = 0;
             // Two samples fill a single chunk, enough for a track that is to be dropped.
             TrackRecipe live = track(5, "meta", "mebx", samples("L", 2));
             live.sample_entry_extra = box("keys", "mdtacom.apple.quicktime.live-photo-info");
             r.tracks = {video_track(), live};
         },
         {"Live Photo track"}},
        {"data after the last box",
         [](MovieRecipe& r) {
             r.tracks = {video_track()};
             r.time = 0;
             // Five bytes are fewer than the eight of a box header, so they can't be read as a box
             // and count as trailing data.
             r.after_all = std::string(5, '\xFF');
         },
         {"data after the image"}},
        {"vendor XML",
         [](MovieRecipe& r) {
             r.tracks = {video_track()};
             r.time = 0;
             // The content after the 16-byte id starts with two spaces, so the XML has to be
             // recognised behind leading blanks.
             r.after_all = box("uuid", std::string(16, '\x42') + "  <NonRealTimeMeta/>");
         },
         {"vendor XML"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieRecipe r;
        c.change(r);
        const std::string in = video_test::build_movie(r);
        EXPECT_EQ(test::survey_with(row(), in).kinds, c.kinds);
        const test::Cleaned out = test::clean_with(row(), in);
        EXPECT_NO_THROW(test::verify_with(row(), in, out.out));
        // The copy is surveyed afresh and must report no kinds at all, so what replaced the
        // metadata must not be taken for metadata itself.
        EXPECT_TRUE(test::survey_with(row(), out.out).kinds.empty());
    }
}

TEST(video_clean, hands_over_the_xmp_packets) {
    MovieRecipe r;
    r.tracks = {video_track()};
    r.movie_extra = box("udta", box("XMP_", "<x:xmpmeta>in udta</x:xmpmeta>"));
    r.after_all = box("uuid", std::string(video::xmp_uuid) + "<x:xmpmeta>in uuid</x:xmpmeta>");
    const FormatSurvey s = test::survey_with(row(), video_test::build_movie(r), true);
    // An assertion that ends the test, since the lines below index both blocks.
    ASSERT_EQ(s.blocks.size(), 2U);
    EXPECT_EQ(s.blocks[0].kind, MetadataBlock::Kind::xmp);
    // The packet comes without the box header, and in the uuid case also without the 16-byte id
    // before it. The blocks follow the order in the file: the movie box, then the uuid box behind
    // it.
    EXPECT_EQ(s.blocks[0].bytes, "<x:xmpmeta>in udta</x:xmpmeta>");
    EXPECT_EQ(s.blocks[1].bytes, "<x:xmpmeta>in uuid</x:xmpmeta>");
}

TEST(video_clean, keeps_a_movie_with_nothing_to_drop_as_it_is) {
    MovieRecipe r;
    r.tracks = {video_track(), audio_track()};
    // The default time would count as dates to drop and make the movie change.
    r.time = 0;
    const test::Cleaned c = test::clean_with(row(), video_test::build_movie(r));
    EXPECT_FALSE(c.result.changed);
    // An unchanged movie leaves the output empty instead of a copy of the input, so callers have
    // to look at changed first.
    EXPECT_TRUE(c.out.empty());
}

TEST(video_clean, takes_the_dropped_track_out_of_references_and_keeps_the_others) {
    MovieRecipe r = phone_movie();
    // The dropped id comes first in the list, so the remaining one has to move up into its place.
    r.tracks[1].cdsc = {3, 1};  // the audio track refers to the GPS track and the video
    const std::string in = video_test::build_movie(r);
    const test::Cleaned c = test::clean_with(row(), in);
    // Compares the whole tref box with its sizes, 20 bytes for one id, so both size fields must
    // have shrunk along with the list. The GPS track's own tref has these same bytes, so the next
    // check, that the two-id list is gone, is needed as well.
    EXPECT_NE(c.out.find(box("tref", box("cdsc", be32(1)))), std::string::npos);
    EXPECT_EQ(c.out.find(box("tref", box("cdsc", be32(3) + be32(1)))), std::string::npos);
}

TEST(video_clean, moves_the_chunk_offsets_when_the_movie_before_the_media_shrinks) {
    MovieRecipe r = phone_movie();
    r.movie_first = true;
    const std::string in = video_test::build_movie(r);
    const std::string out = test::clean_with(row(), in).out;
    // The checks below tell something about moved offsets just when the movie box in front of the
    // media really got smaller.
    ASSERT_LT(out.size(), in.size());
    // The media data moved up by what the movie box lost, and the kept
    // tracks still find their samples (checked through their own tables).
    EXPECT_EQ(in.size() - in.find("mdat"), out.size() - out.find("mdat"));
    EXPECT_EQ(track_samples(out, 1), chunked(samples("VIDEO", 6)));
}

TEST(video_clean, refuses_what_it_cannot_follow) {
    const std::string good = video_test::build_movie(phone_movie());
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    // A second input with the media at the end. Cutting the tail of good damages the movie box,
    // while cutting ten bytes off this one takes exactly the ten letters x of the last video
    // sample, VIDEO-5.
    MovieRecipe first = phone_movie();
    first.movie_first = true;
    const std::string fast = video_test::build_movie(first);
    // Box types are found by text, and a box starts 4 bytes before its type because the size comes
    // first. That is why the second movie box is copied from find("moov") - 4.
    const Case cases[] = {
        {"cut in the movie box", good.substr(0, good.size() - 10), "runs past the end of the file"},
        {"cut in the media data", fast.substr(0, fast.size() - 10), "samples lie outside the file"},
        {"no movie box", box("ftyp", "qt  " + be32(0)) + box("mdat", "abc"), "holds no movie box"},
        {"two movie boxes", good + good.substr(good.find("moov") - 4), "a second movie box"},
        {"a fragment", good + box("moof", ""), "fragmented movies are not supported"},
        {"movie extends",
         [] {
             MovieRecipe r = phone_movie();
             // An empty mvex inside moov is enough to mark the movie as fragmented, even with no
             // moof box in the file.
             r.movie_extra = box("mvex", "");
             return video_test::build_movie(r);
         }(),
         "fragmented movies are not supported"},
        {"samples outside the file",
         [] {
             MovieRecipe r;
             r.tracks = {video_track()};
             std::string f = video_test::build_movie(r);
             // From the type, 12 bytes on is the first offset: 4 of type, 4 of version and flags,
             // 4 of the entry count.
             const std::size_t at = f.find("stco") + 12;
             f.replace(at, 4, be32(0x7FFFFFF0));
             return f;
         }(),
         "samples lie outside the file"},
        {"a dropped track's samples over the media box's header",
         [] {
             MovieRecipe r = phone_movie();
             std::string f = video_test::build_movie(r);
             // Starting the search at gpmd finds the GPS track's table, because the sample
             // description comes before the offsets within stbl.
             const std::size_t gps_stco = f.find("stco", f.find("gpmd"));
             // Four bytes before the type is the start of the mdat box, so the track's first chunk
             // now covers the box's size and type. Clearing those samples would wipe the header.
             f.replace(gps_stco + 12, 4, be32(std::uint32_t(f.find("mdat") - 4)));
             return f;
         }(),
         "overlap the header of the 'mdat' box"},
        {"a damaged box inside the movie",
         [&] {
             std::string f = good;
             // Replaces the size of the first mdia box, the video track's, with 65535, more than
             // the trak box around it holds.
             f.replace(f.find("mdia") - 4, 4, be32(0xFFFF));
             return f;
         }(),
         "runs past the end of its box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { test::survey_with(row(), c.file); },
                    ThrowsMessage<format_error>(
                        testing::AllOf(testing::StartsWith("QuickTime structure error: "), HasSubstr(c.message))));
        // Cleaning must refuse the same input as the survey does, with the same exception type.
        EXPECT_THROW(test::clean_with(row(), c.file), format_error);
    }
}

TEST(video_clean, refuses_a_dropped_track_sharing_samples_with_a_kept_one) {
    MovieRecipe r;
    r.time = 0;
    r.tracks = {video_track(), gps_track()};
    std::string f = video_test::build_movie(r);
    // Point the GPS track's first chunk at the video's first chunk.
    const std::size_t video_stco = f.find("stco");
    // Continues behind the first match, so this is the table of the second track, the GPS track.
    const std::size_t gps_stco = f.find("stco", video_stco + 4);
    // Copies the four bytes of the offset as they are. Both tracks now start at the same media
    // byte, and clearing the GPS samples would destroy VIDEO-0 and VIDEO-1.
    f.replace(gps_stco + 12, 4, f.substr(video_stco + 12, 4));
    EXPECT_THAT([&] { test::clean_with(row(), f); },
                ThrowsMessage<format_error>(HasSubstr("share bytes with a track that stays")));
}

TEST(video_verify, finds_a_copy_that_differs) {
    const std::string in = video_test::build_movie(phone_movie());
    const std::string good = test::clean_with(row(), in).out;
    struct Case {
        const char* name;
        std::string copy;
        const char* message;
    };
    std::string sample_changed = good;
    // VIDEO-2 is the third sample and so opens the second chunk, which is the chunk the message
    // has to name.
    sample_changed[good.find("VIDEO-2")] = 'v';
    std::string gps_kept = good;
    // The position is taken from the input but used in the copy. That works because the movie box
    // is behind the media here, so the media bytes stay where they were.
    const std::size_t gps_at = in.find("GPSDATA-SECRET");
    // Replaces 14 bytes, the length of the marker, with as many, so the copy keeps its size and
    // the uncleared samples are the one difference.
    gps_kept.replace(gps_at, 14, "GPSDATA-SECRET");
    const Case cases[] = {
        {"a sample changed", sample_changed, "track 1's chunk 2 differs"},
        {"the GPS samples left", gps_kept, "dropped samples cleared"},
        {"user data left", in, "still holds"},
        {"trailing data", good + "\xFF\xFF", "still holds data after the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { test::verify_with(row(), in, c.copy); }, ThrowsMessage<format_error>(HasSubstr(c.message)));
    }
}

// A long movie's tables span many of the pieces they are read in; read
// through a source that hands out only what is asked for, every chunk
// offset still moves with the media when the movie box before it shrinks,
// in the table's own width.
TEST(video_clean, moves_every_offset_of_tables_read_in_pieces) {
    // Very short samples keep the media small while the tables grow long: 40000 samples make 20000
    // offsets, which is 80000 bytes in stco and 160000 in co64.
    const auto short_samples = [](const std::string& name, int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(name + std::to_string(i));
        return out;
    };
    for (const bool co64 : {false, true}) {
        SCOPED_TRACE(co64 ? "co64" : "stco");
        MovieRecipe r = phone_movie();
        r.movie_first = true;
        r.tracks[0].samples = short_samples("V", 40000);
        r.tracks[1].samples = short_samples("A", 30000);
        r.tracks[2].samples = short_samples("GPSDATA-SECRET", 3000);
        for (TrackRecipe& t : r.tracks) t.co64 = co64;
        const std::string in = video_test::build_movie(r);
        test::PieceBytes src(in);
        StringSink sink(src);
        // Calls the row directly so that the source can be a PieceBytes, and keeps the result
        // because verify_planned needs it below.
        const CleanResult made = row().clean(src, sink, {});
        ASSERT_TRUE(made.changed);
        const std::string& out = sink.out;
        ASSERT_LT(out.size(), in.size());
        EXPECT_EQ(out.find("GPSDATA-SECRET"), std::string::npos);
        // The other table type must not turn up, so offsets are neither widened nor narrowed on
        // the way.
        EXPECT_EQ(out.find(co64 ? "stco" : "co64"), std::string::npos);
        EXPECT_EQ(track_samples(out, 1), chunked(short_samples("V", 40000)));
        EXPECT_EQ(track_samples(out, 2), chunked(short_samples("A", 30000)));
        test::PieceBytes source_again(in);
        test::PieceBytes written(out);
        EXPECT_NO_THROW(row().verify(source_again, written, {}));
        // Takes the result of the clean in addition to the two files, and must accept the same
        // copy as verify.
        EXPECT_NO_THROW(row().verify_planned(source_again, written, made));
        // One offset of the audio track's table changed.
        std::string moved = out;
        // The first table after mp4a belongs to the audio track, since its sample description
        // comes before its own offsets.
        const std::size_t table = moved.find(co64 ? "co64" : "stco", moved.find("mp4a"));
        const std::size_t width = co64 ? 8 : 4;
        // The first offset starts at table + 12, so this is the last byte of the 10001st one, the
        // low byte of a big-endian number. Flipping its lowest bit moves the chunk by one byte.
        // The audio track has 15000 chunks, so the entry exists, and it lies deep in the table,
        // far from the first piece.
        moved[table + 12 + width * 10001 - 1] ^= 1;
        test::PieceBytes wrong(moved);
        EXPECT_THAT([&] { row().verify_planned(source_again, wrong, made); },
                    ThrowsMessage<format_error>(HasSubstr("track 2's chunk")));
    }
}

TEST(video_row, recognises_movies_by_their_brands) {
    const auto ftyp = [](const std::string& major, const std::string& compatible) {
        return box("ftyp", major + be32(0) + compatible);
    };
    struct Case {
        std::string head;
        bool movie;
    };
    // The major brand can rule a file out even if its compatible brands would fit: "M4A " with
    // mp42 and isom is no movie. An unknown major brand such as "abcd" is accepted through a
    // compatible one, here mp42. Files without ftyp count as movies when they start with moov,
    // mdat or wide, but not with an unknown box.
    const Case cases[] = {
        {ftyp("qt  ", "qt  "), true},
        {ftyp("isom", "isomiso2avc1mp41"), true},
        {ftyp("mp42", "isommp42"), true},
        {ftyp("M4V ", "M4V M4A mp42isom"), true},
        {ftyp("3gp5", "isom"), true},
        {ftyp("3g2a", "3g2amp42"), true},
        {ftyp("XAVC", "XAVCmp42iso2"), true},
        {ftyp("iso5", "iso6mp41"), true},
        {ftyp("abcd", "mp42"), true},
        {ftyp("M4A ", "M4A mp42isom"), false},
        {ftyp("heic", "mif1heic"), false},
        {ftyp("avif", "avifmif1miafiso8"), false},
        {ftyp("crx ", "crx isom"), false},
        {ftyp("jxl ", "jxl "), false},
        {box("moov", ""), true},
        {box("mdat", "x"), true},
        {box("wide", "") + box("mdat", ""), true},
        {box("abcd", ""), false},
    };
    // The failure message shows the first box's type and what follows its 8-byte header. The
    // shortest heads are exactly 8 bytes long, so substr(8) is in range and gives an empty string.
    for (const Case& c : cases)
        EXPECT_EQ(is_movie_head(c.head), c.movie)
            << isobmff::fourcc_text(isobmff::be32(c.head, 4)) << " " << c.head.substr(8);
    // Checks the whole list in its order, so adding or moving an extension has to be done here
    // too.
    EXPECT_THAT(std::vector<std::string_view>(row().extensions.begin(), row().extensions.end()),
                ElementsAre(".mov", ".qt", ".mp4", ".m4v", ".3gp", ".3g2"));
}

}  // namespace
}  // namespace pixelvane
