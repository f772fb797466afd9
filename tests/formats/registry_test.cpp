// The registry the build makes from the format folders: every row has real
// files checked in, names are matched as the rows list them, and raw camera
// names are refused by name.
#include <gtest/gtest.h>

#include <string>

#include "row_contract.h"

namespace pixelvane {
namespace {

TEST(format_registry, every_row_has_checked_in_files_it_recognises) {
    ASSERT_FALSE(format_rows().empty());
    for (const FormatRow* row : format_rows()) {
        SCOPED_TRACE(std::string(row->name));
        const std::string folder(format_folder(*row));
        ASSERT_FALSE(folder.empty());
        const std::vector<std::string> files = test::checked_in_files(folder);
        EXPECT_FALSE(files.empty()) << "no file under tests/data/" << folder;
        for (const std::string& file : files) {
            const std::string head = test::read_file(file).substr(0, recognition_bytes);
            EXPECT_EQ(format_of_content(head), row) << file;
        }
    }
}

TEST(format_registry, names_are_matched_as_the_rows_list_them) {
    struct Case {
        const char* path;
        bool listed;
        bool raw;
    };
    const Case cases[] = {
        {"a/b.JPG", true, false},    {"b.jpeg", true, false},       {"x.Tiff", true, false}, {"x.nef", true, true},
        {"x.NEF", true, true},       {"x.dng", false, true},        {"x.CR2", false, true},  {"x.txt", false, false},
        {"dir.jpg/x", false, false}, {"noextension", false, false}, {".png", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_listed_name(c.path), c.listed);
        EXPECT_EQ(has_raw_camera_name(c.path), c.raw);
    }
    for (const FormatRow* row : format_rows()) {
        for (const std::string_view ext : row->extensions) {
            EXPECT_EQ(format_of_name("photo" + std::string(ext)), row) << ext;
            EXPECT_NE(listed_extensions_text().find(std::string(ext)), std::string::npos) << ext;
        }
    }
}

// The README names every name a folder listing takes, in its sentence on
// folders, so the manual never lags behind a format added as a folder.
TEST(format_registry, the_readme_names_every_listed_extension) {
    const std::string readme = test::read_file(std::string(PIXELVANE_TEST_DATA_DIR) + "/../../README.md");
    const std::size_t start = readme.find("A folder stands for the image and movie files below it");
    ASSERT_NE(start, std::string::npos);
    const std::string sentence = readme.substr(start, readme.find(')', start) - start);
    for (const FormatRow* row : format_rows()) {
        for (const std::string_view ext : row->extensions)
            EXPECT_NE(sentence.find("`" + std::string(ext) + "`"), std::string::npos) << ext;
        for (const std::string_view ext : row->listed_raw_extensions)
            EXPECT_NE(sentence.find("`" + std::string(ext) + "`"), std::string::npos) << ext;
    }
}

}  // namespace
}  // namespace pixelvane
