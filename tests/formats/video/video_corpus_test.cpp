// The real movies of the video corpus: each cleaned through a file, its
// video, audio and subtitle packets compared with ffmpeg before and after,
// its streams with ffprobe, and what exiftool still finds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "byte_builder.h"
#include "corpus.h"
#include "exiftool.h"
#include "format_row_test_support.h"
#include "formats/video/video_format.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

// The path comes from a macro, so it is fixed when the test is built. The helpers and tests below
// add a slash and a bare file name to it.
const std::string corpus = PIXELVANE_CORPUS_VIDEO_DIR;

// The shell's command -v exits with zero when it finds the name. What it prints is thrown away,
// since only that status counts.
bool has_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What a command prints on its standard output.
std::string output_of(const std::string& command) {
    // The command's exit status is not looked at: a pipe that cannot be opened and a command that
    // prints nothing both give an empty string. A caller that must know the tool read something
    // has to check for text itself.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        // The loop ends when fread returns 0. Each piece is appended with its length, so a short
        // last read adds no leftover bytes of the buffer.
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The packets of the video, audio and subtitle streams (the kept kinds of
// track), one line each with its hash.
std::string packets(const std::string& path) {
    // The question marks make each kind of stream optional, so a movie without sound or subtitles
    // still gives its other packets. With -c copy the hashes are of the stored packets, not of
    // decoded data. The path stands in single quotes: spaces are fine, a single quote in it is
    // not.
    return output_of("ffmpeg -v error -i '" + path +
                     "' -map 0:v? -map 0:a? -map 0:s? -c copy -f framemd5 - 2>/dev/null");
}

// The video and audio streams, the durations and the rotation.
std::string streams(const std::string& path) {
    // Two probes run one after the other and their outputs are joined. The capital V selects video
    // streams but leaves out attached pictures and thumbnails. Only technical fields are asked
    // for, so a dropped title or date makes no difference between source and copy.
    return output_of(
        "ffprobe -v error -show_entries "
        "stream=codec_type,codec_name,width,height,sample_rate,channels,duration,nb_frames:"
        "stream_side_data=rotation:format=duration -select_streams V -of compact '" +
        path +
        "'; ffprobe -v error -show_entries stream=codec_name,sample_rate,duration,nb_frames "
        "-select_streams a -of compact '" +
        path + "'");
}

// The "Group:Tag" keys exiftool reads, embedded samples included.
std::vector<std::string> exiftool_tags(const std::string& path) {
    std::vector<std::string> tags;
    // The report is a JSON array with one object for each file, hence the first element below.
    // Without a report the list stays empty, and a loop over it checks nothing.
    const std::optional<nlohmann::json> report = test::exiftool_json({"-G1", "-a", "-u", "-ee", path});
    if (report && !report->empty())
        for (const auto& [key, value] : (*report)[0].items()) tags.push_back(key);
    return tags;
}

std::vector<std::string> corpus_movies() {
    std::vector<std::string> names;
    // The iterator below throws on a directory that does not exist; this return turns a missing
    // corpus into an empty list.
    if (!fs::is_directory(corpus)) return names;
    for (const auto& e : fs::directory_iterator(corpus)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".mov" || ext == ".mp4" || ext == ".m4v" || ext == ".3gp" || ext == ".3g2")
            names.push_back(e.path().filename().string());
    }
    // A directory is listed in no set order; sorting makes the runs and their output comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Tags that tell where or with what a movie was made.
constexpr const char* revealing_tags[] = {
    "GPS", "Make", "Model", "ContentIdentifier", "SerialNumber", "Location", "Software", "Author", "XMP-"};

// The outside tools read paths, so each copy is written to a temporary file before it is compared.
// EXPECT lets the other movies run after a difference, while ASSERT ends the whole test.
TEST(video_corpus, cleans_every_movie_to_the_same_streams) {
    const std::vector<std::string> names = corpus_movies();
    PIXELVANE_SKIP_WITHOUT_CORPUS(corpus);
    ASSERT_FALSE(names.empty()) << "no movies in " << corpus;
    PIXELVANE_SKIP_WITHOUT_TOOL(has_tool("ffmpeg") && has_tool("ffprobe") && has_tool("exiftool"),
                                "ffmpeg, ffprobe or exiftool");
    test::TempDir dir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = corpus + "/" + name;
        // The file name alone decides which movies must be refused. Both the exception's type and
        // its message are checked, and there is no copy to compare afterwards.
        if (name.find("fragmented") != std::string::npos) {
            EXPECT_THAT(
                [&] { test::clean_through_file(video_format(), path); },
                testing::ThrowsMessage<format_error>(testing::HasSubstr("fragmented movies are not supported")));
            continue;
        }
        const std::string copy = test::clean_through_file(video_format(), path);
        // An empty string would mean there was nothing to drop, so each movie put in the corpus
        // must hold something the clean removes.
        ASSERT_FALSE(copy.empty());
        const std::string copy_path = dir.file(name);
        test::write_file(copy_path, copy);
        const std::string before = packets(path);
        // Two failed ffmpeg runs would give two empty strings, which compare equal; this line
        // keeps that from passing.
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(packets(copy_path), before);
        EXPECT_EQ(streams(copy_path), streams(path));
        // The search is for a part of the key, so "GPS" also catches "Keys:GPSCoordinates", and
        // "XMP-" catches groups such as XMP-dc.
        for (const std::string& tag : exiftool_tags(copy_path))
            for (const char* revealing : revealing_tags) EXPECT_EQ(tag.find(revealing), std::string::npos) << tag;
        // Cleaning must settle in one pass: the copy, cleaned again in memory, has nothing left to
        // change.
        EXPECT_FALSE(test::clean_with(video_format(), copy).result.changed) << "a second clean changes something";
        std::cout << name << ": " << fs::file_size(path) << " -> " << copy.size() << " bytes\n";
    }
}

// The checked-in movies and those of the corpus that are not fragmented.
std::vector<std::string> movies_to_keep_from() {
    // The checked-in movies come first and do not depend on the corpus, so the keep test has input
    // even without it.
    std::vector<std::string> paths;
    for (const char* name : {"clip.mov", "clip.mp4"})
        paths.push_back(std::string(PIXELVANE_TEST_DATA_DIR) + "/video/" + name);
    for (const std::string& name : corpus_movies())
        if (name.find("fragmented") == std::string::npos) paths.push_back(corpus + "/" + name);
    return paths;
}

// What exiftool reads of the movie's own items and its header times (the
// tracks' numbers shift when a track goes, so their tags are left out):
// the tags of the kept groups by exiftool's names, locale suffixes aside.
test::ExiftoolTags kept_tags_read(const std::string& path) {
    // Unlike exiftool_tags, this call has no -ee, so tags inside embedded samples are not read.
    // Output that cannot be parsed gives an empty result, which the test notices through its count
    // of compared tags.
    const std::optional<test::ExiftoolTags> all =
        test::parse_exiftool_json(output_of("exiftool -j -G1 -a -u '" + path + "' 2>/dev/null"));
    test::ExiftoolTags kept;
    if (!all) return kept;
    static const std::vector<std::string> groups = {"QuickTime", "UserData", "Keys", "ItemList"};
    static const std::vector<std::string> names = {"CreateDate",
                                                   "ModifyDate",
                                                   "ContentCreateDate",
                                                   "CreationDate",
                                                   "DateTimeOriginal",
                                                   "GPSCoordinates",
                                                   "Location",
                                                   "LocationAccuracyHorizontal",
                                                   "LocationInformation",
                                                   "Make",
                                                   "Model",
                                                   "Copyright",
                                                   "Artist",
                                                   "Author"};
    for (const auto& [key, value] : *all) {
        const std::size_t colon = key.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = key.substr(colon + 1, key.find('-', colon) - colon - 1);
        if (std::find(groups.begin(), groups.end(), key.substr(0, colon)) != groups.end() &&
            std::find(names.begin(), names.end(), name) != names.end())
            kept.emplace(key, value);
    }
    return kept;
}

TEST(video_corpus, keeping_every_group_keeps_their_values_and_the_same_packets) {
    PIXELVANE_SKIP_WITHOUT_TOOL(has_tool("ffmpeg") && has_tool("exiftool"), "ffmpeg or exiftool");
    // A missing corpus does not skip this test, it only shortens the list of movies.
    if (corpus_movies().empty())
        std::cout << "the video corpus " << corpus << " is not there: the checked-in movies only\n";
    const CleanOptions options{.keep = KeepGroups(KeepGroup::date) | KeepGroups(KeepGroup::location) |
                                       KeepGroups(KeepGroup::camera) | KeepGroups(KeepGroup::copyright)};
    test::TempDir dir;
    // Counts the source's tags over all movies. If exiftool read none, the loops below would
    // compare nothing and pass; the check at the end prevents that.
    std::size_t compared = 0;
    for (const std::string& path : movies_to_keep_from()) {
        SCOPED_TRACE(path);
        const std::string copy = test::clean_through_file(video_format(), path, options);
        if (copy.empty()) continue;  // nothing beyond the groups to drop
        // Only the file name is used, so two sources may share one. That does no harm, as each
        // copy is read within its own turn.
        const std::string copy_path = dir.file(fs::path(path).filename().string());
        test::write_file(copy_path, copy);
        EXPECT_EQ(packets(copy_path), packets(path));
        const test::ExiftoolTags before = kept_tags_read(path);
        const test::ExiftoolTags after = kept_tags_read(copy_path);
        compared += before.size();
        // The walk goes over the source's tags, so a lost or altered value fails under its own
        // key.
        for (const auto& [key, value] : before) {
            const auto kept = after.find(key);
            if (kept == after.end())
                ADD_FAILURE() << key << " is gone";
            else
                EXPECT_EQ(kept->second.text, value.text) << key;
        }
        // No group covers these tags, so they must be gone even with all four kept. GPS and Make
        // are not in the list, because here they are meant to stay.
        for (const std::string& tag : exiftool_tags(copy_path))
            for (const char* never : {"Software", "ContentIdentifier", "SerialNumber", "XMP-", "Encoder"})
                EXPECT_EQ(tag.find(never), std::string::npos) << tag;
        EXPECT_FALSE(test::clean_with(video_format(), copy, options).result.changed)
            << "a second strip with the same groups changes something";
    }
    EXPECT_GT(compared, 0U) << "exiftool read none of the kept tags";
    std::cout << compared << " kept tags read back alike\n";
}

}  // namespace
}  // namespace pixelvane
