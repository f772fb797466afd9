/*
 * Builds small folder trees on disk and compares what expand_paths makes of them with the exact
 * entries expected. Most tests go through listed(), which flattens each entry to one string, so
 * that a single compare covers order, folder, name and error text. The trees hold what a listing
 * has to choose between or survive: links, pipes, backups, hidden folders, locked files and paths
 * past the system's limit. Tests that depend on permission bits skip themselves when the process
 * can read the files regardless.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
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
    // The digits have to be the very end of the name and at least three: "-1234" passes, "-01" is
    // too short, "-00x" ends in a letter, and in "a.backup-000.jpg" an extension follows.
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
    // "sub-2" sits beside "sub" to pin the order: '-' sorts before '/' as a byte, so a plain
    // string compare would put sub-2/w.jpg ahead of sub/y.NEF. The expected list has it last,
    // which needs a compare folder by folder.
    for (const char* sub : {"sub/deeper", "sub-2", ".hidden", "empty"}) fs::create_directories(root + "/" + sub);
    // The extension counts in either case, as a.JPEG and sub/y.NEF show, while notes.txt and the
    // backup are left out. A leading dot hides a folder but not a file: .dot.jpg is expected,
    // .hidden/h.jpg is not. The last name holds a line break and a byte that is not valid UTF-8,
    // and has to come through unchanged.
    for (const char* name :
         {"b.jpg", "a.JPEG", "A.tif", ".dot.jpg", "notes.txt", "c.jpg", "c.jpg.backup-000", "sub/z.jpe", "sub/y.NEF",
          "sub/deeper/x.tiff", "sub-2/w.jpg", ".hidden/h.jpg", "line\nbreak \xff.jpg"})
        test::write_file(root + "/" + name, "x");
    fs::create_directory_symlink(root + "/sub", root + "/link-to-sub");  // not followed
    fs::create_symlink(root + "/b.jpg", root + "/link.jpg");             // taken, like any file
    fs::create_symlink(root + "/gone.jpg", root + "/dangling.jpg");      // leads nowhere: an error
    ASSERT_EQ(0, ::mkfifo((root + "/pipe.jpg").c_str(), 0600));          // not a file: an error
    ASSERT_EQ(0, ::mkfifo((root + "/pipe.txt").c_str(), 0600));          // not an image name: left out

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
        "dangling.jpg: No such file or directory",
        r + "|line\nbreak \xff.jpg",
        r + "|link.jpg",
        "pipe.jpg: not a regular file",
        r + "|sub/deeper/x.tiff",
        r + "|sub/y.NEF",
        r + "|sub/z.jpe",
        r + "|sub-2/w.jpg",
        dir.path() + "/|notes.jpg",
        "missing: No such file or directory",
    };
    // The paths given end in a slash or not: root keeps a single slash in its entries, and
    // "missing/" is reported as "missing".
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

    // The locked folder becomes one entry under its own name, since the a.jpg inside it cannot be
    // seen, and the listing goes on to shut.jpg.
    const std::string d = dir.file("d") + "/";
    EXPECT_EQ((std::vector<std::string>{d + "|b.jpg", "locked: Permission denied", "shut.jpg: Permission denied"}),
              listed({dir.file("d"), dir.file("shut.jpg")}));
    ::chmod(dir.file("d/locked").c_str(), 0700);
}

// A strip run opens each file anyway: without the check, an unreadable file
// is listed, and the run's failed open is its error entry.
TEST(file_list, without_the_readability_check_an_unreadable_file_is_listed) {
    test::TempDir dir;
    fs::create_directories(dir.file("d"));
    test::write_file(dir.file("d/a.jpg"), "x");
    test::write_file(dir.file("shut.jpg"), "x");
    ::chmod(dir.file("d/a.jpg").c_str(), 0);
    ::chmod(dir.file("shut.jpg").c_str(), 0);
    if (::access(dir.file("shut.jpg").c_str(), R_OK) == 0) GTEST_SKIP() << "running with privileges";
    ListingOptions options;
    // Both ways to reach a file are tried with the check off: a.jpg found in a folder and shut.jpg
    // given by its path.
    options.check_readable = false;
    const std::vector<ListedFile> listed = expand_paths({dir.file("d"), dir.file("shut.jpg")}, options);
    // Stops the test here on a wrong count, as the lines below index both entries.
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ("", listed[0].error);
    EXPECT_EQ("a.jpg", listed[0].rec.name);
    EXPECT_EQ("", listed[1].error);
    EXPECT_EQ("shut.jpg", listed[1].rec.name);
}

// Removes the folder name below the open folder parent with all it holds,
// relative to each folder, so that paths past PATH_MAX go too.
void remove_tree_at(int parent, const std::string& name) {
    // O_NOFOLLOW makes the open fail on a link, so the removal never leaves the tree through one.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // The names are gathered before anything is removed: whether readdir still returns entries
    // that are deleted during the scan is unspecified.
    std::vector<std::string> names;
    // The stream takes over fd, which stays usable for the unlinkat calls until closedir closes
    // it. No separate close may follow.
    DIR* dir = ::fdopendir(fd);
    while (const dirent* e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    // unlinkat without AT_REMOVEDIR fails on a folder, and that failure leads into the recursion.
    // One descriptor per level stays open on the way down.
    for (const std::string& n : names)
        if (::unlinkat(fd, n.c_str(), 0) != 0) remove_tree_at(fd, n);
    ::closedir(dir);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

TEST(file_list, files_past_the_path_limit_are_error_entries) {
    test::TempDir dir;
    const std::string root = dir.file("deep");
    fs::create_directory(root);
    test::write_file(root + "/top.jpg", "x");
    // Folders made relative to the one above: their paths pass PATH_MAX,
    // which no call taking a path accepts.
    const std::string level(200, 'd');
    std::string relative;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Goes at least one folder name beyond the limit. With a PATH_MAX of 4096 and 201 characters a
    // level, that takes about twenty levels.
    while (root.size() + relative.size() < PATH_MAX + level.size()) {
        ASSERT_EQ(0, ::mkdirat(fd, level.c_str(), 0700));
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // Moves down one level. The folder above is closed already, as it served only to make and
        // open this one.
        ASSERT_GE(fd = next, 0);
        relative += level + "/";
    }
    const int file = ::openat(fd, "bottom.jpg", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(fd);

    // The error entry carries the whole relative path, and top.jpg is still listed after it: one
    // file out of reach does not end the listing. The folders on the way get no entries of their
    // own.
    EXPECT_EQ((std::vector<std::string>{relative + "bottom.jpg: File name too long", root + "/|top.jpg"}),
              listed({root}));
    // A failed EXPECT lets the test go on, so the deep tree is removed even when the compare above
    // fails.
    remove_tree_at(AT_FDCWD, root);
}

TEST(file_list, the_output_folder_is_left_out_and_a_stop_ends_the_listing) {
    test::TempDir dir;
    const std::string root = dir.file("shots");
    fs::create_directories(root + "/clean");
    fs::create_directories(root + "/sub");
    for (const char* name : {"a.jpg", "b.jpg", "clean/a.jpg", "sub/c.jpg", "sub/d.jpg"})
        test::write_file(root + "/" + name, "x");
    fs::create_directory_symlink(root + "/clean", dir.file("clean-link"));
    const std::string r = root + "/";
    // What is left once clean is out: clean/a.jpg must be missing, though its name matches an
    // image at the top.
    const std::vector<std::string> all = {r + "|a.jpg", r + "|b.jpg", r + "|sub/c.jpg", r + "|sub/d.jpg"};
    // The output folder by any path to it, inside the folder or given.
    for (const std::string& left_out : {root + "/clean", dir.file("clean-link"), root + "/clean/"}) {
        SCOPED_TRACE(left_out);
        std::vector<std::string> names;
        // The clean folder is also given as a path of its own, and that must add nothing either.
        // The link and the trailing slash show that the folder is recognised by more than its
        // spelling.
        for (const ListedFile& l : expand_paths({root, root + "/clean"}, {.left_out = left_out}))
            names.push_back(l.rec.dir + "|" + l.rec.name);
        EXPECT_EQ(all, names);
    }

    int asked = 0;
    std::vector<std::string> names;
    // The stop says yes from the fourth time it is asked. How often the listing asks is left open:
    // the names only have to be fewer than all and match the start of the full list.
    for (const ListedFile& l : expand_paths({root}, {.stop = [&] { return ++asked > 3; }}))
        names.push_back(l.rec.dir + "|" + l.rec.name);
    EXPECT_LT(names.size(), all.size());
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + std::ptrdiff_t(names.size())), names);
}

TEST(file_list, files_in_a_folder_that_cannot_be_read_are_error_entries) {
    test::TempDir dir;
    fs::create_directories(dir.file("d"));
    test::write_file(dir.file("d/a.jpg"), "x");
    // Here the folder itself can be read and only one file in it cannot, so a.jpg is listed as
    // usual beside the error entry.
    test::write_file(dir.file("d/shut.jpg"), "x");
    ::chmod(dir.file("d/shut.jpg").c_str(), 0);
    if (::access(dir.file("d/shut.jpg").c_str(), R_OK) == 0) GTEST_SKIP() << "running with privileges";
    const std::string d = dir.file("d") + "/";
    EXPECT_EQ((std::vector<std::string>{d + "|a.jpg", "shut.jpg: Permission denied"}), listed({dir.file("d")}));
}

}  // namespace
}  // namespace pixelvane
