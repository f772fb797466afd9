#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "metadata/exif/image_info.h"
#include "metadata/img_data.h"
#include "metadata/iptc/iptc_data.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

// A fuzz target's input as the file a user could drop: its name and bytes.
struct dropped_file {
    std::string name;
    std::string bytes;
};

// How each fuzz target's input arrives in a file (see fuzz/*_fuzzer.cpp).
struct replay_target {
    const char* folder;
    dropped_file (*as_file)(const std::string& input);
};

dropped_file scan_input(const std::string& input) { return {"f.jpg", input}; }

dropped_file exif_input(const std::string& input) {
    if (input.empty()) return {"f.jpg", ""};
    const std::string rest = input.substr(1);
    if (input[0] % 2 == 0) return {"f.jpg", "\xFF\xD8\xFF\xE1" + rest};
    return {"f.tif", rest};
}

dropped_file iptc_input(const std::string& input) { return {"f.jpg", "\xFF\xD8\xFF\xED" + input}; }

const replay_target replay_targets[] = {
    {"segment_scan", scan_input},
    {"exif_decode", exif_input},
    {"iptc_parse", iptc_input},
};

// Every input a fuzz target once failed on goes through the whole read of a
// file holding it, the tag decoders and the in-memory read, which must
// agree with the file's.
TEST(fuzz_findings, replay_through_the_read) {
    const fs::path root = fs::path(PIXELVANE_TEST_DATA_DIR) / "fuzz";
    test::TempDir dir;
    int replayed = 0;
    for (const replay_target& target : replay_targets) {
        if (!fs::is_directory(root / target.folder)) continue;
        for (const auto& item : fs::directory_iterator(root / target.folder)) {
            SCOPED_TRACE(item.path().string());
            const dropped_file file = target.as_file(test::read_file(item.path().string()));
            const std::string path = dir.file(file.name);
            test::write_file(path, file.bytes);

            TimgData from_file(build_traces_and_tags);
            const bool found = from_file.read_metadata(path);
            if (const TImageInfo* exif = from_file.exif()) exif->tag_text("Make");
            iptc_listing(from_file);
            TimgData from_bytes(build_traces_and_tags);
            EXPECT_EQ(found, from_bytes.read_bytes(file.bytes, file_kind_of(path)));
            EXPECT_EQ(from_file.error_text, from_bytes.error_text);
            EXPECT_EQ(from_file.section_count, from_bytes.section_count);
            EXPECT_EQ(from_file.leading_segments(), from_bytes.leading_segments());
            ++replayed;
        }
    }
    std::printf("fuzz findings replayed: %d\n", replayed);
}

}  // namespace
}  // namespace pixelvane
