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

const std::string corpus = PIXELVANE_CORPUS_VIDEO_DIR;

bool has_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What a command prints on its standard output.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The packets of the video, audio and subtitle streams (the kept kinds of
// track), one line each with its hash.
std::string packets(const std::string& path) {
    return output_of("ffmpeg -v error -i '" + path +
                     "' -map 0:v? -map 0:a? -map 0:s? -c copy -f framemd5 - 2>/dev/null");
}

// The video and audio streams, the durations and the rotation.
std::string streams(const std::string& path) {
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
    const std::optional<nlohmann::json> report = test::exiftool_json({"-G1", "-a", "-u", "-ee", path});
    if (report && !report->empty())
        for (const auto& [key, value] : (*report)[0].items()) tags.push_back(key);
    return tags;
}

std::vector<std::string> corpus_movies() {
    std::vector<std::string> names;
    if (!fs::is_directory(corpus)) return names;
    for (const auto& e : fs::directory_iterator(corpus)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".mov" || ext == ".mp4" || ext == ".m4v" || ext == ".3gp" || ext == ".3g2")
            names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Tags that tell where or with what a movie was made.
constexpr const char* revealing_tags[] = {
    "GPS", "Make", "Model", "ContentIdentifier", "SerialNumber", "Location", "Software", "Author", "XMP-"};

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
        if (name.find("fragmented") != std::string::npos) {
            EXPECT_THAT(
                [&] { test::clean_through_file(video_format(), path); },
                testing::ThrowsMessage<format_error>(testing::HasSubstr("fragmented movies are not supported")));
            continue;
        }
        const std::string copy = test::clean_through_file(video_format(), path);
        ASSERT_FALSE(copy.empty());
        const std::string copy_path = dir.file(name);
        test::write_file(copy_path, copy);
        const std::string before = packets(path);
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(packets(copy_path), before);
        EXPECT_EQ(streams(copy_path), streams(path));
        for (const std::string& tag : exiftool_tags(copy_path))
            for (const char* revealing : revealing_tags) EXPECT_EQ(tag.find(revealing), std::string::npos) << tag;
        EXPECT_FALSE(test::clean_with(video_format(), copy).result.changed) << "a second clean changes something";
        std::cout << name << ": " << fs::file_size(path) << " -> " << copy.size() << " bytes\n";
    }
}

}  // namespace
}  // namespace pixelvane
