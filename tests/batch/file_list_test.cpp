#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include "batch/file_list.h"
#include "byte_builder.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

TEST(file_list, backup_names_end_in_three_or_more_digits) {
    struct Case {
        bool expected;
        const char* name;
    };
    for (const Case& c :
         {Case{true, "a.jpg.backup-000"}, Case{true, "a.jpg.backup-1234"}, Case{false, "a.jpg.backup-01"},
          Case{false, "a.jpg.backup-00x"}, Case{false, "a.jpg"}, Case{false, "a.backup-000.jpg"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, is_backup_name(c.name));
    }
}

// Each listed file as "dir|name", or "name: error" for an error entry.
std::vector<std::string> listed(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const ListedFile& l : expand_paths(paths))
        out.push_back(l.error.empty() ? l.rec.dir + "|" + l.rec.name : l.rec.name + ": " + l.error);
    return out;
}

TEST(file_list, a_folder_stands_for_its_images_in_path_order_named_relative_to_it) {
    test::TempDir dir;
    const std::string root = dir.file("shots");
    for (const char* sub : {"sub/deeper", "sub-2", ".hidden", "empty"}) fs::create_directories(root + "/" + sub);
    for (const char* name :
         {"b.jpg", "a.JPEG", "A.tif", ".dot.jpg", "notes.txt", "c.jpg", "c.jpg.backup-000", "sub/z.jpe", "sub/y.NEF",
          "sub/deeper/x.tiff", "sub-2/w.jpg", ".hidden/h.jpg", "line\nbreak \xff.jpg"})
        test::write_file(root + "/" + name, "x");
    fs::create_directory_symlink(root + "/sub", root + "/link-to-sub");  // not followed
    fs::create_symlink(root + "/b.jpg", root + "/link.jpg");             // taken, like any file
    fs::create_symlink(root + "/gone.jpg", root + "/dangling.jpg");      // leads nowhere
    ASSERT_EQ(0, ::mkfifo((root + "/pipe.jpg").c_str(), 0600));          // not a file

    test::write_file(dir.file("notes.jpg"), "x");
    const std::string r = root + "/";
    // Given paths keep their order; a folder's files take its place.
    const std::vector<std::string> expected = {
        "first.jpg: No such file or directory",
        r + "|.dot.jpg",
        r + "|A.tif",
        r + "|a.JPEG",
        r + "|b.jpg",
        r + "|c.jpg",
        r + "|line\nbreak \xff.jpg",
        r + "|link.jpg",
        r + "|sub/deeper/x.tiff",
        r + "|sub/y.NEF",
        r + "|sub/z.jpe",
        r + "|sub-2/w.jpg",
        dir.path() + "/|notes.jpg",
        "missing: No such file or directory",
    };
    EXPECT_EQ(expected, listed({dir.file("first.jpg"), root + "/", dir.file("notes.jpg"), "missing/"}));
}

TEST(file_list, unreadable_files_and_folders_are_error_entries) {
    test::TempDir dir;
    fs::create_directories(dir.file("d/locked"));
    test::write_file(dir.file("d/locked/a.jpg"), "x");
    test::write_file(dir.file("d/b.jpg"), "x");
    test::write_file(dir.file("shut.jpg"), "x");
    ::chmod(dir.file("d/locked").c_str(), 0);
    ::chmod(dir.file("shut.jpg").c_str(), 0);
    // A privileged process reads them all the same.
    if (::access(dir.file("shut.jpg").c_str(), R_OK) == 0) GTEST_SKIP() << "running with privileges";

    const std::string d = dir.file("d") + "/";
    EXPECT_EQ((std::vector<std::string>{d + "|b.jpg", "locked: Permission denied", "shut.jpg: Permission denied"}),
              listed({dir.file("d"), dir.file("shut.jpg")}));
    ::chmod(dir.file("d/locked").c_str(), 0700);
}

}  // namespace
}  // namespace pixelvane
