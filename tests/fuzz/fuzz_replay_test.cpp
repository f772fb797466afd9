#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "fuzz_entry_points.h"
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

// Each fuzz target's body, as the fuzzer runs it, by the name of its folder.
struct FuzzEntry {
    const char* folder;
    int (*entry)(const std::uint8_t* data, std::size_t size);
};

// clang-format off
constexpr FuzzEntry fuzz_entries[] = {
    {.folder = "segment_scan", .entry = fuzz_segment_scan},
    {.folder = "exif_decode",  .entry = fuzz_exif_decode},
    {.folder = "iptc_parse",   .entry = fuzz_iptc_parse},
    {.folder = "full_strip",   .entry = fuzz_full_strip},
    {.folder = "xmp_read",     .entry = fuzz_xmp_read},
    {.folder = "png_clean",    .entry = fuzz_png_clean},
    {.folder = "webp_clean",   .entry = fuzz_webp_clean},
    {.folder = "jxl_clean",    .entry = fuzz_jxl_clean},
    {.folder = "tiff_clean",   .entry = fuzz_tiff_clean},
    {.folder = "heif_clean",   .entry = fuzz_heif_clean},
    {.folder = "registry_clean", .entry = fuzz_registry_clean},
    {.folder = "video_clean",  .entry = fuzz_video_clean},
    {.folder = "keep_clean",   .entry = fuzz_keep_clean},
};
// clang-format on

// The Exif decode's budget as the fuzzer sets it, for the length of a test.
class FuzzDecodeBudget {
public:
    FuzzDecodeBudget() : saved_(decode_budget) { decode_budget = fuzz_exif_decode_budget; }
    ~FuzzDecodeBudget() { decode_budget = saved_; }
    FuzzDecodeBudget(const FuzzDecodeBudget&) = delete;
    FuzzDecodeBudget& operator=(const FuzzDecodeBudget&) = delete;

private:
    std::int64_t saved_;
};

// Every target has a folder of inputs (a seed at least, and each input it
// once failed on), and each input goes through the target's body without a
// check failing or anything escaping.
TEST(fuzz_findings, replay_through_the_fuzz_targets) {
    const fs::path root = fs::path(PIXELVANE_TEST_DATA_DIR) / "fuzz";
    const FuzzDecodeBudget budget;
    for (const FuzzEntry& target : fuzz_entries) {
        SCOPED_TRACE(target.folder);
        ASSERT_TRUE(fs::is_directory(root / target.folder));
        int replayed = 0;
        for (const auto& item : fs::directory_iterator(root / target.folder)) {
            SCOPED_TRACE(item.path().filename().string());
            const std::string input = test::read_file(item.path().string());
            try {
                EXPECT_EQ(0, target.entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            ++replayed;
        }
        EXPECT_LT(0, replayed);
    }
}

// Every input any target once failed on also goes through the row of the
// registry that claims it.
TEST(fuzz_findings, replay_every_input_through_the_registry) {
    const fs::path root = fs::path(PIXELVANE_TEST_DATA_DIR) / "fuzz";
    const FuzzDecodeBudget budget;
    for (const FuzzEntry& target : fuzz_entries) {
        if (!fs::is_directory(root / target.folder)) continue;
        for (const auto& item : fs::directory_iterator(root / target.folder)) {
            SCOPED_TRACE(item.path().string());
            const std::string input = test::read_file(item.path().string());
            try {
                EXPECT_EQ(0, fuzz_registry_clean(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace pixelvane
