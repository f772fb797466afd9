/*
 * Runs strip_batch on real files in a test folder and compares the log, the progress, the returned
 * counts and the bytes left on disk. The fixture's run turns names into file records, starts the
 * batch and checks what holds after each run: the list is emptied, the run flag is cleared and the
 * progress is hidden. Failures and awkward timing come from subclasses of FileOps that refuse,
 * delay or hold single steps and pass the rest to the real operations. The parallel tests take a
 * run with one job as the model, or hold the workers at a known point, so their results do not
 * hang on scheduling luck.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/strip_batch.h"
#include "byte_builder.h"

namespace pixelvane {
namespace {

using test::segment;

// Counts calls made on a thread other than the one that made the object.
class ThreadCheck {
public:
    int foreign_calls = 0;
    void called() {
        if (std::this_thread::get_id() != owner_) ++foreign_calls;
    }

private:
    // Set while the object is constructed, so a recorder has to be made on the thread that is
    // meant to call it.
    std::thread::id owner_ = std::this_thread::get_id();
};

// Keeps only the entries of the latest run, since a run clears the log first. That is why tests
// can run several batches on one log and still index entries from 0.
class RecordingLog : public StripLog, public ThreadCheck {
public:
    std::vector<std::string> entries;
    int clears = 0;
    void clear() override {
        called();
        entries.clear();
        ++clears;
    }
    void append(const std::string& entry) override {
        called();
        entries.push_back(entry);
    }
};

class RecordingProgress : public StripProgress, public ThreadCheck {
public:
    // The start values lie outside what a run sets, so a call that was never made is not mistaken
    // for a 0.
    int minimum = -5, maximum = -5, position = -5;
    bool visible = false;
    // Unlike the log's entries, positions pile up over several runs; after more than one run only
    // the last one is easy to place.
    std::vector<int> positions;
    void set_range(int lo, int hi) override {
        called();
        minimum = lo, maximum = hi;
    }
    void set_position(int p) override {
        called();
        position = p;
        positions.push_back(p);
    }
    void set_visible(bool v) override {
        called();
        visible = v;
    }
};

// 2 bytes of marker, 2 of length and 300 of text make 304 bytes. A strip that removes it and adds
// an 18-byte JFIF header saves 286.
const std::string com = segment(0xFE, std::string(300, 'c'));
// The 14 bytes of payload make an 18-byte segment, a JFIF header of version 1.1 without a
// thumbnail. A file that holds only this has nothing to strip.
const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));

// Runs with TMPDIR pointing into the test's own folder, so the test sees
// the run's private folder and can check nothing is left behind.
class StripBatch : public ::testing::Test {
protected:
    // Must stay ahead of tmp, whose initial value calls dir.file; members are initialized in the
    // order of declaration.
    test::TempDir dir;
    std::string tmp = dir.file("tmp");
    RecordingLog log;
    RecordingProgress progress;
    RunFlags flags;
    // Empty stands for a variable that was not set, and TearDown then unsets it again.
    std::string saved_tmpdir;

    void SetUp() override {
        // dir.file only names a path, so the folder has to be made before a run can put its
        // private folder inside.
        std::filesystem::create_directory(tmp);
        if (const char* t = std::getenv("TMPDIR")) saved_tmpdir = t;
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        if (saved_tmpdir.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        // Checked after every test, so each failure path also has to clean up its temporary files.
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the run left temporary files";
    }
    // Returns the full path, while run expects names relative to the test folder; callers that
    // pass the result on cut off the folder and its slash.
    std::string put(const std::string& name, const std::string& bytes) {
        test::write_file(dir.file(name), bytes);
        return dir.file(name);
    }
    // Only the names are required: by default the run uses real file operations, no pump and one
    // job. The names are relative to dir and may contain a subfolder, as in "ro/a.jpg".
    StripOutcome run(std::vector<std::string> names, FileOps& ops = real_file_ops(), std::function<void()> pump = {},
                     unsigned jobs = 1) {
        std::vector<FileRec> files;
        for (const auto& n : names) files.push_back(file_rec_of(dir.file(n)));
        StripOptions options;
        options.jobs = jobs;
        const StripOutcome out = strip_batch(files, log, progress, pump, flags, options, ops);
        // The batch takes the list by reference and uses it up, also when a stop request leaves
        // files unstripped.
        EXPECT_TRUE(files.empty());
        EXPECT_FALSE(flags.run_active);
        EXPECT_FALSE(progress.visible);
        return out;
    }
};

TEST(strip_entries, percent_rounds_half_to_even_and_total_relates_to_before) {
    // The remaining share is rounded and then taken from 100: 500 of 800 is 62.5, the even
    // neighbour is 62, and 38 is left. Rounding halves up would give 63 and so 37.
    EXPECT_EQ("a.jpg -> Shrunk 38% (300 bytes).", shrunk_entry("a.jpg", 800, 500));   // 62.5 -> 62
    EXPECT_EQ("a.jpg -> Shrunk 12% (100 bytes).", shrunk_entry("a.jpg", 800, 700));   // 87.5 -> 88
    // A small saving can show as 0% although bytes were saved; the byte count still tells it.
    EXPECT_EQ("a.jpg -> Shrunk 0% (4 bytes).", shrunk_entry("a.jpg", 1000, 996));     // 99.6 -> 100
    // Both sizes need more than 31 bits, so a 32-bit int anywhere in the sum would spoil the
    // entry.
    EXPECT_EQ("a.jpg -> Shrunk 50% (3000000000 bytes).", shrunk_entry("a.jpg", 6000000000, 3000000000));
    // 150 of the 350 bytes before are saved, which is 42.857% and prints with two decimals.
    // Measured against the 200 bytes after, it would be 75%.
    EXPECT_EQ("Total size reduction: \r\n150 bytes (42.86%)", total_entry(350, 200));
}

TEST(strip_entries, file_rec_splits_like_a_drop) {
    struct Case {
        const char* path;
        const char* name;
        const char* dir;
    };
    // The folder keeps its closing slash, so dir and name joined give the path again. A path that
    // ends in a slash has an empty name.
    for (const Case& c : {Case{"/home/a b/x.jpg", "x.jpg", "/home/a b/"}, Case{"/x.jpg", "x.jpg", "/"},
                          Case{"x.jpg", "x.jpg", ""}, Case{"/d/sub/", "", "/d/sub/"}}) {
        SCOPED_TRACE(c.path);
        const FileRec rec = file_rec_of(c.path);
        EXPECT_EQ(c.name, rec.name);
        EXPECT_EQ(c.dir, rec.dir);
    }
}

TEST_F(StripBatch, strips_replaces_keeps_backups_and_reports) {
    const std::string a_bytes = test::jpeg_with({app0, test::exif_app1(), com});
    put("a.jpg", a_bytes);
    put("plain.jpg", test::jpeg_with({app0}));
    put("notes.txt", "text");
    // Takes the first backup name, so the strip of b.jpg must move on to 001 and leave this file
    // as it is.
    put("b.jpg.backup-000", "older backup");
    const std::string b_bytes = test::jpeg_with({com});
    put("b.jpg", b_bytes);
    ::chmod(dir.file("a.jpg").c_str(), 0640);
    // Two days back is far enough that a copy stamped with the current time cannot match by
    // chance.
    const auto a_time = std::filesystem::last_write_time(dir.file("a.jpg")) - std::chrono::hours(48);
    std::filesystem::last_write_time(dir.file("a.jpg"), a_time);

    const StripOutcome out = run({"a.jpg", "plain.jpg", "notes.txt", "b.jpg"});

    const std::int64_t a_after = std::int64_t(std::filesystem::file_size(dir.file("a.jpg")));
    const std::int64_t b_after = std::int64_t(std::filesystem::file_size(dir.file("b.jpg")));
    const std::vector<std::string> expected = {
        shrunk_entry("a.jpg", std::int64_t(a_bytes.size()), a_after),
        "plain.jpg -> No EXIF data!",
        "notes.txt -> No EXIF data!",
        shrunk_entry("b.jpg", std::int64_t(b_bytes.size()), b_after),
        "\r\nFiles processed: 2",
        total_entry(std::int64_t(a_bytes.size() + b_bytes.size()), a_after + b_after),
    };
    EXPECT_EQ(expected, log.entries);
    EXPECT_EQ(1, log.clears);
    EXPECT_EQ(2, out.processed);
    EXPECT_EQ(0, out.errors);
    EXPECT_EQ(a_bytes, test::read_file(dir.file("a.jpg.backup-000")));
    EXPECT_EQ("older backup", test::read_file(dir.file("b.jpg.backup-000")));
    EXPECT_EQ(b_bytes, test::read_file(dir.file("b.jpg.backup-001")));
    // The stripped file opens with the start marker and a JFIF segment whose length field is
    // 0x0010: 2 bytes for the field itself and 14 of payload.
    EXPECT_EQ(0, test::read_file(dir.file("a.jpg")).find(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)));

    struct stat st;
    ASSERT_EQ(0, ::stat(dir.file("a.jpg").c_str(), &st));
    // The mask drops the file type bits that st_mode also holds, leaving the permissions to
    // compare with 0640.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(a_time, std::filesystem::last_write_time(dir.file("a.jpg")));

    EXPECT_EQ(0, progress.minimum);
    EXPECT_EQ(3, progress.maximum);
    // Four files give a range of 0 to 3 and five positions: 0 comes twice, and then the position
    // rises by one up to the maximum.
    EXPECT_EQ((std::vector<int>{0, 0, 1, 2, 3}), progress.positions);

    // A stripped file has nothing left to strip.
    run({"a.jpg"});
    EXPECT_EQ("a.jpg -> No EXIF data!", log.entries.at(0));
    // With no file processed the closing total is left out, so the count is the last entry.
    EXPECT_EQ((std::vector<std::string>{"a.jpg -> No EXIF data!", "\r\nFiles processed: 0"}), log.entries);
}

TEST_F(StripBatch, copy_not_smaller_is_not_saved) {
    // A 5-byte comment against the 18-byte header the copy gains: larger.
    // A comment of exactly 18 bytes: the same size, which is not smaller.
    const std::string larger = test::jpeg_with({segment(0xFE, "x")});
    const std::string same = test::jpeg_with({segment(0xFE, std::string(14, 'y'))});
    put("larger.jpg", larger);
    put("same.jpg", same);
    // The first copy would grow by 18 - 5 = 13 bytes. In the second, 4 bytes of marker and length
    // plus 14 of text equal the 18 gained, which pins the comparison as strict.
    run({"larger.jpg", "same.jpg"});
    EXPECT_EQ((std::vector<std::string>{"larger.jpg -> Size error (not saved).", "same.jpg -> Size error (not saved).",
                                        "\r\nFiles processed: 0"}),
              log.entries);
    // An unsaved copy leaves the original in place, byte for byte, and no backup appears next to
    // it.
    EXPECT_EQ(larger, test::read_file(dir.file("larger.jpg")));
    EXPECT_EQ(same, test::read_file(dir.file("same.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("same.jpg.backup-000")));
}

TEST_F(StripBatch, an_error_costs_only_its_file) {
    std::string tiff = std::string("II\x2A\0\x08\0\0\0", 8);
    tiff.resize(64, '\0');
    put("scan.tif", tiff);
    // The comment announces 0x40 = 64 bytes, 62 of them text, but the file ends after 3. The
    // explicit length keeps the zero byte in the string.
    put("cut.jpg", std::string("\xFF\xD8\xFF\xFE\x00\x40hel", 9));
    const std::string good = test::jpeg_with({com});
    put("good.jpg", good);
    std::filesystem::create_directory(dir.file("folder.jpg"));

    const StripOutcome out = run({"scan.tif", "cut.jpg", "folder.jpg", "good.jpg"});
    // Four files and two closing entries. The folder is listed like a file without metadata and is
    // not among the two errors, and the good file after the failures is still stripped.
    ASSERT_EQ(6u, log.entries.size());
    EXPECT_EQ(0, log.entries[0].rfind("scan.tif -> Error: JPEG error #", 0)) << log.entries[0];
    EXPECT_EQ(0, log.entries[1].rfind("cut.jpg -> Error: JPEG error #", 0)) << log.entries[1];
    EXPECT_EQ("folder.jpg -> No EXIF data!", log.entries[2]);
    EXPECT_EQ(0, log.entries[3].rfind("good.jpg -> Shrunk ", 0));
    EXPECT_EQ("\r\nFiles processed: 1", log.entries[4]);
    EXPECT_EQ(2, out.errors);
    EXPECT_EQ(tiff, test::read_file(dir.file("scan.tif")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("scan.tif.backup-000")));
}

TEST_F(StripBatch, names_with_spaces_quotes_and_other_bytes) {
    const std::string bytes = test::jpeg_with({com});
    // The third name is valid UTF-8 and the last is not. Both must come back in the log and in the
    // backup's name with their bytes unchanged.
    for (const std::string name : {"with space.jpg", "quote\"d'.jpg", "caf\xC3\xA9.jpg", "raw\xFF.jpg"}) {
        SCOPED_TRACE(name);
        put(name, bytes);
        run({name});
        EXPECT_EQ(0, log.entries.at(0).rfind(name + " -> Shrunk ", 0));
        EXPECT_EQ(bytes, test::read_file(dir.file(name + ".backup-000")));
    }
}

TEST_F(StripBatch, stop_request_ends_after_the_current_file) {
    const std::string bytes = test::jpeg_with({com});
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) names.push_back(put("f" + std::to_string(i) + ".jpg", bytes).substr(dir.path().size() + 1));
    int pumped = 0;
    // The request arrives in the third pump and f3.jpg is still completed, so the log holds three
    // files and two closing entries. f4.jpg keeps its bytes.
    run(names, real_file_ops(), [&] {
        EXPECT_TRUE(flags.run_active);
        if (++pumped == 3) flags.stop_requested = true;
    });
    ASSERT_EQ(5u, log.entries.size());
    EXPECT_EQ(0, log.entries[2].rfind("f3.jpg -> Shrunk", 0));
    EXPECT_EQ("\r\nFiles processed: 3", log.entries[3]);
    EXPECT_EQ(bytes, test::read_file(dir.file("f4.jpg")));
}

TEST_F(StripBatch, empty_list_reports_zero) {
    run({});
    EXPECT_EQ((std::vector<std::string>{"\r\nFiles processed: 0"}), log.entries);
}

TEST_F(StripBatch, folder_without_write_permission_keeps_the_file) {
    // Root is not held back by the folder's mode, so the rename would succeed and the expected
    // error would never come.
    if (::geteuid() == 0) GTEST_SKIP() << "root may rename in any folder";
    std::filesystem::create_directory(dir.file("ro"));
    const std::string bytes = test::jpeg_with({com});
    put("ro/a.jpg", bytes);
    ::chmod(dir.file("ro").c_str(), 0555);
    const StripOutcome out = run({"ro/a.jpg"});
    // Renaming needs write permission on the folder, not on the file. The backup is the first
    // change made to the original, so a refusal here leaves it as it was.
    EXPECT_EQ(0, log.entries.at(0).rfind("a.jpg -> Error: cannot rename the file to its backup name", 0));
    EXPECT_EQ(0, out.processed);
    EXPECT_EQ(bytes, test::read_file(dir.file("ro/a.jpg")));
}

// File operations that fail at one chosen step.
class FailingOps : public FileOps {
public:
    // The two cross_device steps both refuse the move with EXDEV. They differ in whether the copy
    // that takes its place works.
    enum class Step { none, backup_rename, move_into_place, cross_device, cross_device_copy };
    Step fail = Step::none;
    int rename_no_replace(const std::string& from, const std::string& to) override {
        // A rename from the backup name back to the original has ".backup-" in from, so it does
        // not count as a backup and is let through. Without that second test the way back could
        // not be told from the way there.
        const bool is_backup = to.find(".backup-") != std::string::npos && from.find(".backup-") == std::string::npos;
        // Matches the temporary name that a run with one job uses; further workers write to names
        // such as pixelvane-2.tmp, which this does not catch.
        const bool is_move = from.find("pixelvane.tmp") != std::string::npos;
        if (fail == Step::backup_rename && is_backup) return EACCES;
        if (fail == Step::move_into_place && is_move) return EIO;
        if ((fail == Step::cross_device || fail == Step::cross_device_copy) && is_move) return EXDEV;
        return FileOps::rename_no_replace(from, to);
    }
    // A copy chosen to fail ends with the target path free, so the original can return to its
    // name.
    int copy_new_file(const std::string& from, const std::string& to) override {
        if (fail == Step::cross_device_copy) {
            // Leave a partial file as a real failed copy could.
            test::write_file(to, "partial");
            ::unlink(to.c_str());
            return ENOSPC;
        }
        return FileOps::copy_new_file(from, to);
    }
};

TEST_F(StripBatch, failed_replacement_steps_lose_nothing_and_say_so) {
    struct Case {
        const char* what;
        FailingOps::Step step;
        bool replaced;
        const char* reason;
    };
    // Only the refused move across file systems still ends in a replaced file, because a copy
    // stands in for the rename. Each other case must name the step that failed.
    const Case cases[] = {
        {"backup rename fails", FailingOps::Step::backup_rename, false, "cannot rename the file to its backup name"},
        {"move into place fails", FailingOps::Step::move_into_place, false, "cannot move the stripped file into place"},
        {"other file system", FailingOps::Step::cross_device, true, ""},
        {"other file system, copy fails", FailingOps::Step::cross_device_copy, false,
         "cannot copy the stripped file into place"},
    };
    const std::string bytes = test::jpeg_with({test::exif_app1(), com});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that a backup left by one case cannot change the backup
        // name in the next.
        test::TempDir case_dir;
        const std::string path = case_dir.file("a.jpg");
        test::write_file(path, bytes);
        ::chmod(path.c_str(), 0604);
        FailingOps ops;
        ops.fail = c.step;
        std::vector<FileRec> files = {file_rec_of(path)};
        const StripOutcome out = strip_batch(files, log, progress, {}, flags, ops);
        EXPECT_EQ(c.replaced ? 1 : 0, out.processed);
        EXPECT_EQ(c.replaced ? 0 : 1, out.errors);
        if (c.replaced) {
            EXPECT_EQ(0, log.entries.at(0).rfind("a.jpg -> Shrunk ", 0));
            EXPECT_EQ(bytes, test::read_file(path + ".backup-000"));
            EXPECT_NE(bytes, test::read_file(path));
            struct stat st;
            ASSERT_EQ(0, ::stat(path.c_str(), &st));
            // 0604 is a mode that a new file would hardly get by default, so finding it shows that
            // the mode was carried over, also when the file was copied instead of moved.
            EXPECT_EQ(0604u, st.st_mode & 07777);
        } else {
            // "a.jpg -> Error: " is 16 characters long. The comparison stops where the reason
            // ends, so text that follows it does not matter.
            EXPECT_EQ("a.jpg -> Error: " + std::string(c.reason), log.entries.at(0).substr(0, 16 + std::strlen(c.reason)));
            EXPECT_EQ(bytes, test::read_file(path));
            // After a failed move or copy the backup is gone again and its bytes are back under
            // the original name.
            EXPECT_FALSE(std::filesystem::exists(path + ".backup-000"));
            EXPECT_EQ("\r\nFiles processed: 0", log.entries.at(1));
            EXPECT_EQ(2u, log.entries.size());
        }
    }
}

// Every file of a folder with its bytes, backups and stripped files included.
std::map<std::string, std::string> folder_contents(const std::string& folder) {
    // The map sorts by name, so two folders compare equal whatever order the directory is read in.
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The link test has to come first: is_regular_file follows links, so a link to a JPEG
        // would otherwise be recorded as the bytes of its target.
        contents[name] = entry.is_symlink()        ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                         : entry.is_regular_file() ? test::read_file(entry.path().string())
                                                   : "(folder)";
    }
    return contents;
}

// Real file operations that take their time over each backup, so that two
// strips of one file would overlap if the run let them.
class SlowBackupOps : public FileOps {
public:
    int rename_no_replace(const std::string& from, const std::string& to) override {
        if (to.find(".backup-") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return FileOps::rename_no_replace(from, to);
    }
};

// Strips the same set of files with different numbers of workers and asks for the same log, totals
// and folder as with one job. Repeated names and a link to a listed file make the order count:
// whichever entry comes first in the list has to do the strip.
TEST_F(StripBatch, workers_log_and_change_the_same_as_one_job) {
    struct Sample {
        const char* name;
        std::string bytes;  // empty: a link to the file named in target
        const char* target = "";
    };
    std::string tiff = std::string("II\x2A\0\x08\0\0\0", 8);
    tiff.resize(64, '\0');
    const std::vector<Sample> samples = {
        {"link.jpg", "", "b.jpg"},                                   // a link, before its target
        {"a.jpg", test::jpeg_with({app0, test::exif_app1(), com})},  // Shrunk
        {"plain.jpg", test::jpeg_with({app0})},                      // No EXIF data!
        {"larger.jpg", test::jpeg_with({segment(0xFE, "x")})},       // Size error (not saved).
        {"cut.jpg", std::string("\xFF\xD8\xFF\xFE\x00\x40hel", 9)},  // Error: JPEG error
        {"scan.tif", tiff},                                          // Error: not a JPEG
        {"b.jpg", test::jpeg_with({test::exif_app1()})},             // after its link
        {"c.jpg", test::jpeg_with({com, com})},
        {"d.jpg", test::jpeg_with({test::exif_app1(), com})},
        {"e.jpg", test::jpeg_with({com})},
    };
    // The list names a.jpg three times, b.jpg twice more and a missing file.
    const std::vector<std::string> list = {"link.jpg", "a.jpg", "plain.jpg", "a.jpg",       "larger.jpg",
                                           "cut.jpg",  "b.jpg", "a.jpg",     "missing.jpg", "scan.tif",
                                           "c.jpg",    "b.jpg", "d.jpg",     "link.jpg",    "e.jpg"};

    std::vector<std::string> one_job_entries;
    StripOutcome one_job;
    std::map<std::string, std::string> one_job_folder;
    // The run with one job must come first, since the others are compared with it. 16 jobs is more
    // than the 15 entries of the list, so some workers find nothing to do.
    for (const unsigned jobs : {1u, 2u, 3u, 16u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        // A strip changes the files, so each run gets its own fresh set. Log entries show only the
        // file name, which keeps them equal from folder to folder.
        const std::string folder = dir.file("jobs" + std::to_string(jobs));
        std::filesystem::create_directory(folder);
        for (const Sample& s : samples) {
            if (s.bytes.empty())
                std::filesystem::create_symlink(s.target, folder + "/" + s.name);
            else
                test::write_file(folder + "/" + s.name, s.bytes);
        }
        std::vector<std::string> names;
        for (const std::string& name : list) names.push_back("jobs" + std::to_string(jobs) + "/" + name);
        SlowBackupOps ops;
        const StripOutcome out = run(names, ops, {}, jobs);
        if (jobs == 1) {
            one_job_entries = log.entries;
            one_job = out;
            one_job_folder = folder_contents(folder);
            ASSERT_EQ(list.size() + 2, log.entries.size());
            // This is the second of three entries for a.jpg. The first has already stripped it, so
            // nothing is left to remove, and with several workers it has to wait for that first
            // strip.
            EXPECT_EQ("a.jpg -> No EXIF data!", log.entries[3]);
            EXPECT_EQ("larger.jpg -> Size error (not saved).", log.entries[4]);
            EXPECT_EQ(0, log.entries[5].rfind("cut.jpg -> Error: ", 0));
            // cut.jpg and scan.tif are the two errors; the missing file adds none.
            EXPECT_EQ(2, out.errors);
            continue;
        }
        EXPECT_EQ(one_job_entries, log.entries);
        EXPECT_EQ(one_job.processed, out.processed);
        EXPECT_EQ(one_job.errors, out.errors);
        EXPECT_EQ(one_job.total_before, out.total_before);
        EXPECT_EQ(one_job.total_after, out.total_after);
        EXPECT_EQ(one_job_folder, folder_contents(folder));
        // The workers do the file work, but log and progress may be called only from the thread
        // that started the run.
        EXPECT_EQ(0, log.foreign_calls + progress.foreign_calls);
        EXPECT_EQ(std::int64_t(list.size()) - 1, progress.maximum);
        // Positions of the earlier runs are still in the list, so only the last one is compared:
        // 14 for 15 entries.
        EXPECT_EQ(int(list.size()) - 1, progress.positions.back());
    }
}

// Holds every move of a stripped copy into place until the gate opens.
class GatedOps : public FileOps {
public:
    void open() {
        {
            // Set under the mutex so that a worker cannot test the flag, miss the notification and
            // then go to sleep.
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // The gate holds backups as well as moves into place, so until it opens a held file is still
    // unchanged on disk.
    int rename_no_replace(const std::string& from, const std::string& to) override {
        std::unique_lock lock(mutex_);
        // A run that never opens the gate fails the test rather than hang.
        opened_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
        // Released before the rename, or the workers would do their file operations one at a time.
        lock.unlock();
        return FileOps::rename_no_replace(from, to);
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST_F(StripBatch, stop_in_a_parallel_run_logs_every_started_file_and_nothing_after) {
    const std::string bytes = test::jpeg_with({com});
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i)
        names.push_back(put("f" + std::to_string(i) + ".jpg", bytes).substr(dir.path().size() + 1));
    // No file can finish before the second pump. The first stops the run
    // while the workers each hold one file.
    GatedOps ops;
    ThreadCheck pump_thread;
    int pumps = 0;
    const unsigned jobs = 3;
    run(
        names, ops,
        [&] {
            pump_thread.called();
            // The stop comes while the gate is shut, so no worker can finish its file and take
            // another before the request is seen. The gate opens one pump later to let the held
            // files end.
            if (++pumps == 1) flags.stop_requested = true;
            if (pumps == 2) ops.open();
        },
        jobs);

    // How many workers had a file when the stop came depends on timing, so it is read from the
    // backups. Files are handed out in list order, so the started ones are the first in names.
    std::size_t started = 0;
    while (started < names.size() && std::filesystem::exists(dir.file(names[started] + ".backup-000"))) ++started;
    EXPECT_GE(jobs, started);
    // The second closing entry, the total, appears only when a file was processed, so this also
    // shows that at least one had started.
    ASSERT_EQ(started + 2, log.entries.size());
    // Each copy loses the 304-byte comment and gains the 18-byte header, which makes 286 bytes
    // less.
    for (std::size_t i = 0; i < started; ++i)
        EXPECT_EQ(shrunk_entry(names[i], std::int64_t(bytes.size()), std::int64_t(bytes.size()) - 286), log.entries[i]);
    EXPECT_EQ("\r\nFiles processed: " + std::to_string(started), log.entries[started]);
    for (std::size_t i = started; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(bytes, test::read_file(dir.file(names[i])));
        EXPECT_FALSE(std::filesystem::exists(dir.file(names[i] + ".backup-000")));
    }
    EXPECT_EQ(0, pump_thread.foreign_calls + log.foreign_calls + progress.foreign_calls);
}

// Records which temporary file each move into place comes from, and holds
// the moves until three different ones are waiting.
class TempNameOps : public FileOps {
public:
    // Guarded by mutex_ while the workers run. A set, because a worker uses its temporary name
    // again for its next file.
    std::set<std::string> temp_paths;
    int rename_no_replace(const std::string& from, const std::string& to) override {
        // Backups pass without waiting; only moves into place start from a temporary file.
        if (to.find(".backup-") == std::string::npos) {
            std::unique_lock lock(mutex_);
            temp_paths.insert(from);
            all_here_.notify_all();
            // Workers that shared a name would leave the set below three. The wait then ends after
            // ten seconds and the check of the names fails, instead of the test hanging. Once
            // three names are in, later moves go straight on.
            all_here_.wait_for(lock, std::chrono::seconds(10), [&] { return temp_paths.size() == 3; });
        }
        return FileOps::rename_no_replace(from, to);
    }

private:
    std::mutex mutex_;
    std::condition_variable all_here_;
};

TEST_F(StripBatch, each_worker_writes_its_own_temporary_file_in_the_private_folder) {
    const std::string bytes = test::jpeg_with({com});
    std::vector<std::string> names;
    for (int i = 1; i <= 6; ++i)
        names.push_back(put("f" + std::to_string(i) + ".jpg", bytes).substr(dir.path().size() + 1));
    TempNameOps ops;
    const StripOutcome out = run(names, ops, {}, 3);

    EXPECT_EQ(6, out.processed);
    std::set<std::string> names_used;
    std::set<std::string> folders;
    for (const std::string& path : ops.temp_paths) {
        names_used.insert(file_rec_of(path).name);
        folders.insert(file_rec_of(path).dir);
    }
    // The first worker's name has no number and the others count from 2. Six files but only three
    // names show that the names belong to the workers and not to the files.
    EXPECT_EQ((std::set<std::string>{"pixelvane.tmp", "pixelvane-2.tmp", "pixelvane-3.tmp"}), names_used);
    ASSERT_EQ(1u, folders.size());
    // The folder lies inside the fixture's TMPDIR, where TearDown would find it if the run left it
    // behind.
    EXPECT_EQ(0, folders.begin()->rfind(tmp + "/pixelvane-", 0)) << *folders.begin();
}

}  // namespace
}  // namespace pixelvane
