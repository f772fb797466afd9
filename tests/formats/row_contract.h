#pragma once

// The contract every row of the registry keeps on the real files checked in
// under tests/data/<format folder>/ (a test program that uses it links
// pixelvane_formats and defines PIXELVANE_TEST_DATA_DIR).

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format_row_test_support.h"
#include "formats/clean_file.h"
#include "formats/registry.h"

namespace pixelvane::test {

// The real files checked in for a format folder (tests/data/<folder>/), in
// name order; empty when there are none.
inline std::vector<std::string> checked_in_files(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    const fs::path dir = fs::path(PIXELVANE_TEST_DATA_DIR) / folder;
    if (!fs::is_directory(dir)) return files;
    for (const auto& item : fs::directory_iterator(dir))
        if (item.is_regular_file()) files.push_back(item.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The pictures of a file decoded by its format's own library, every frame
// and page in file order, as comparable bytes; nothing when it cannot decode
// them.
using PictureDecoder = std::optional<std::string> (*)(const std::string& bytes);

// Tag names (exiftool's "Group:Tag" keys end so) that no clean copy may hold.
inline bool names_dropped_metadata(const std::string& key) {
    static const char* const dropped[] = {":Make",    ":Model",   ":SerialNumber", ":GPSLatitude",      ":Artist",
                                          ":Creator", ":Comment", ":City",         ":DateTimeOriginal", ":Description"};
    return std::any_of(std::begin(dropped), std::end(dropped), [&](const char* tail) {
        const std::string t(tail);
        return key.size() >= t.size() && key.compare(key.size() - t.size(), t.size(), t) == 0;
    });
}

// What every row does with a real file of its format that holds metadata:
// the registry recognises it by content as the folder's row, its name is one
// of the row's, the survey finds the metadata; the clean copy verifies, holds
// nothing the survey or exiftool names, decodes to the same pictures, and a
// second clean leaves it as it is.
inline void check_row_contract(const std::string& path, const std::string& folder, PictureDecoder decode) {
    SCOPED_TRACE(path);
    const std::string bytes = read_file(path);
    const FormatRow* row = format_of_content(std::string_view(bytes).substr(0, recognition_bytes));
    ASSERT_NE(row, nullptr) << "no row recognises the file";
    EXPECT_EQ(format_folder(*row), folder);
    EXPECT_EQ(format_of_name(path), row) << "the row does not list the file's extension";

    const FormatSurvey before = survey_with(*row, bytes, true);
    EXPECT_FALSE(before.kinds.empty()) << "a checked-in file should hold metadata";
    const std::optional<std::string> copy = clean_bytes(*row, bytes);
    ASSERT_TRUE(copy.has_value()) << "the clean changed nothing";
    EXPECT_LT(copy->size(), bytes.size());
    EXPECT_TRUE(survey_with(*row, *copy).kinds.empty());
    EXPECT_FALSE(clean_bytes(*row, *copy).has_value()) << "a second clean changes the copy";

    const std::optional<std::string> pictures = decode(bytes);
    ASSERT_TRUE(pictures.has_value() && !pictures->empty()) << "the format's library cannot decode the source";
    EXPECT_TRUE(decode(*copy) == pictures) << "the copy decodes to other pictures";

    if (const auto keys = exiftool_keys(*copy)) {
        for (const std::string& key : *keys) EXPECT_FALSE(names_dropped_metadata(key)) << key << " left in the copy";
    }
}

// A test's name for a checked-in file: its name with every character that
// is not a letter or digit as '_'.
inline std::string checked_in_test_name(const ::testing::TestParamInfo<std::string>& param) {
    std::string name = std::filesystem::path(param.param).filename().string();
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// A test of the contract for every file checked in for folder, named after
// the file.
#define PIXELVANE_ROW_CONTRACT_TEST(suite, folder, decoder)                                                       \
    class suite : public ::testing::TestWithParam<std::string> {};                                                \
    TEST_P(suite, keeps_the_row_contract) { ::pixelvane::test::check_row_contract(GetParam(), folder, decoder); } \
    INSTANTIATE_TEST_SUITE_P(checked_in, suite, ::testing::ValuesIn(::pixelvane::test::checked_in_files(folder)), \
                             ::pixelvane::test::checked_in_test_name)

}  // namespace pixelvane::test
