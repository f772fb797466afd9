#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "child_process.h"
#include "cli/spooled_input.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

// The checked-in files of every format folder.
std::vector<std::string> data_files() {
    std::vector<std::string> files;
    for (const auto& folder : fs::directory_iterator(PIXELVANE_TEST_DATA_DIR)) {
        if (!folder.is_directory() || folder.path().filename() == "fuzz") continue;
        for (const auto& file : fs::directory_iterator(folder.path()))
            if (file.is_regular_file()) files.push_back(file.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// pixelvane-cli with TMPDIR set to tmpdir and its standard input piped from
// the file input ("" for none).
test::ChildResult run_cli(const std::vector<std::string>& args, const std::string& input, const std::string& tmpdir) {
    std::vector<std::string> sh_args = {
        "-c", input.empty() ? R"(exec "$0" "$@" < /dev/null)" : R"(f=$1; shift; /bin/cat "$f" | exec "$0" "$@")",
        PIXELVANE_CLI_PATH};
    if (!input.empty()) sh_args.push_back(input);
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    return test::run_program("/bin/sh", sh_args, {"TMPDIR=" + tmpdir});
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A copy of the file in a folder of its own.
std::string copy_of(const std::string& file, const test::TempDir& dir) {
    const std::string copy = dir.file(fs::path(file).filename().string());
    fs::copy_file(file, copy);
    return copy;
}

bool folder_empty(const std::string& folder) { return fs::is_empty(folder); }

struct FilterCase {
    std::vector<std::string> keep;  // the --keep option, or none
};

class FilterOnDataFiles : public ::testing::TestWithParam<FilterCase> {};

// The filter writes what a strip of all metadata makes of a copy of the
// file, byte for byte, logs the same entries under the name "-", and leaves
// nothing in the temporary folder; the copy it wrote then checks clean.
TEST_P(FilterOnDataFiles, WritesWhatAStripOfTheFileWrites) {
    const std::vector<std::string>& keep = GetParam().keep;
    for (const std::string& file : data_files()) {
        SCOPED_TRACE(file);
        test::TempDir dir, tmp;
        const std::string copy = copy_of(file, dir);
        std::vector<std::string> strip_args = {"strip", "--all"};
        strip_args.insert(strip_args.end(), keep.begin(), keep.end());
        std::vector<std::string> file_args = strip_args;
        file_args.push_back(copy);
        const test::ChildResult stripped = run_cli(file_args, "", tmp.path());
        ASSERT_EQ(0, stripped.status) << stripped.out << stripped.err;

        strip_args.push_back("-");
        const test::ChildResult filtered = run_cli(strip_args, file, tmp.path());
        EXPECT_EQ(0, filtered.status) << filtered.err;
        EXPECT_TRUE(filtered.out == test::read_file(copy)) << "the bytes differ";
        EXPECT_EQ(replaced(stripped.out, fs::path(copy).filename().string(), "-"), filtered.err);
        EXPECT_TRUE(folder_empty(tmp.path()));

        const std::string written = dir.file("written");
        test::write_file(written, filtered.out);
        std::vector<std::string> check_args = {"check", "--all"};
        check_args.insert(check_args.end(), keep.begin(), keep.end());
        check_args.push_back("-");
        const test::ChildResult checked = run_cli(check_args, written, tmp.path());
        EXPECT_EQ(0, checked.status) << checked.out;
        EXPECT_EQ("", checked.out);
    }
}

INSTANTIATE_TEST_SUITE_P(KeepGroups, FilterOnDataFiles,
                         ::testing::Values(FilterCase{}, FilterCase{{"--keep", "date,camera,copyright,location"}}));

// check --all - and info --json - say of the input what they say of a copy
// of the file, under the name "-".
TEST(Filter, CheckAndInfoReadTheInputAsTheFile) {
    for (const std::string& file : data_files()) {
        SCOPED_TRACE(file);
        test::TempDir dir, tmp;
        const std::string copy = copy_of(file, dir);
        const std::string name = fs::path(copy).filename().string();

        const test::ChildResult check_file = run_cli({"check", "--all", copy}, "", tmp.path());
        const test::ChildResult check_input = run_cli({"check", "--all", "-"}, file, tmp.path());
        EXPECT_EQ(check_file.status, check_input.status);
        EXPECT_EQ(replaced(check_file.out, name, "-"), check_input.out);

        const test::ChildResult info_file = run_cli({"info", "--json", copy}, "", tmp.path());
        const test::ChildResult info_input = run_cli({"info", "--json", "-"}, file, tmp.path());
        EXPECT_EQ(info_file.status, info_input.status);
        nlohmann::json expected = nlohmann::json::parse(info_file.out);
        ASSERT_EQ(1u, expected.size());
        expected[0]["path"] = "-";
        EXPECT_EQ(expected, nlohmann::json::parse(info_input.out));
        EXPECT_TRUE(folder_empty(tmp.path()));
    }
}

struct RefusedInput {
    const char* what;
    std::string bytes;
    int strip_status;
    std::string strip_entry;
    int check_status;
};

// Input that cannot be cleaned gives nothing on standard output, never the
// input as it came: a pipeline's next step sees no picture rather than one
// that still holds its metadata.
TEST(Filter, InputThatCannotBeCleanedWritesNothing) {
    const std::string photo = test::read_file(std::string(PIXELVANE_TEST_DATA_DIR) + "/jpeg/photo.jpg");
    const RefusedInput cases[] = {
        {"garbage", "this is not a picture at all", 2, "- -> Error: not a format Pixelvane reads", 2},
        {"nothing", "", 2, "- -> Error: not a format Pixelvane reads", 2},
        {"a JPEG cut short", photo.substr(0, photo.size() / 2), 1, "- -> Error: ", 2},
    };
    for (const RefusedInput& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir, tmp;
        const std::string input = dir.file("input");
        test::write_file(input, c.bytes);
        const test::ChildResult strip = run_cli({"strip", "--all", "-"}, input, tmp.path());
        EXPECT_EQ(c.strip_status, strip.status);
        EXPECT_EQ("", strip.out);
        EXPECT_EQ(0u, strip.err.find(c.strip_entry)) << strip.err;
        EXPECT_NE(std::string::npos, strip.err.find("Files processed: 0")) << strip.err;
        const test::ChildResult check = run_cli({"check", "--all", "-"}, input, tmp.path());
        EXPECT_EQ(c.check_status, check.status);
        EXPECT_EQ(0u, check.out.find("- -> Error: ")) << check.out;
        EXPECT_TRUE(folder_empty(tmp.path()));
    }
}

struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(Filter, OnlyTheAllMetadataModeIsAFilter) {
    const UsageCase cases[] = {
        {{"strip", "-"}, "strip - needs --all"},
        {{"check", "-"}, "check - needs --all"},
        {{"restore", "-"}, "restore cannot read standard input"},
        {{"strip", "--all", "-", "photo.jpg"}, "- (standard input) must be the only path"},
        {{"strip", "--all", "--dry-run", "-"}, "option --dry-run cannot be used with -"},
        {{"strip", "--all", "--output", "/tmp", "-"}, "option --output cannot be used with -"},
    };
    test::TempDir tmp;
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const test::ChildResult result = run_cli(c.args, "", tmp.path());
        EXPECT_EQ(2, result.status);
        EXPECT_EQ("", result.out);
        EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
    }
}

// A stream longer than the memory bound moves to an unnamed file in the
// temporary folder and keeps every byte; a shorter one stays in memory.
TEST(SpooledInput, MovesToTheTemporaryFolderPastTheBound) {
    std::string bytes;
    for (int i = 0; bytes.size() < 300000; ++i) bytes += std::to_string(i) + ',';
    for (const std::int64_t limit : {std::int64_t(1000), memory_spool_limit}) {
        SCOPED_TRACE(limit);
        test::TempDir tmp;
        test::TmpdirOverride in_tmp(tmp.path());
        std::size_t at = 0;
        const SpooledInput input = spool_stream(
            [&](char* p, std::size_t n) {
                const std::size_t count = std::min<std::size_t>({n, 777, bytes.size() - at});
                std::copy_n(bytes.data() + at, count, p);
                at += count;
                return count;
            },
            limit);
        EXPECT_EQ(std::int64_t(bytes.size()), input.size());
        EXPECT_EQ(bytes.substr(0, spool_head_size), input.head());
        EXPECT_TRUE(bytes == test::read_file(input.reopen_path()));
        const std::string target = fs::read_symlink(input.reopen_path()).string();
        EXPECT_EQ(limit == memory_spool_limit, target.starts_with("/memfd:")) << target;
        EXPECT_TRUE(in_tmp.empty());
    }
}

}  // namespace
}  // namespace pixelvane
