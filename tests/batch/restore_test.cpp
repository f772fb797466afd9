#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "batch/folder_lock.h"
#include "batch/restore.h"
#include "byte_builder.h"

namespace pixelvane {
namespace {

using test::segment;

class RecordingLog : public StripLog {
public:
    std::vector<std::string> entries;
    void clear() override { entries.clear(); }
    void append(const std::string& entry) override { entries.push_back(entry); }
};

// The pieces of a JPEG file as the two strips see them: the image data from
// the first scan's tables on (tiny_jpeg after its SOI) and what may follow it.
const std::string soi = "\xFF\xD8";
const std::string exif = test::exif_app1();
const std::string comment = segment(0xFE, std::string(200, 'c'));
const std::string jfif = segment(0xE0, std::string("JFIF\0\x01\x02\x01\x01\x2C\x01\x2C\0\0", 14));
const std::string image = test::tiny_jpeg().substr(2);
const std::string trailer = "data after the image";

// Sets the modification time of path to that of other, moved by shift.
void set_time_like(const std::string& path, const std::string& other, std::chrono::seconds shift) {
    struct stat st;
    ASSERT_EQ(0, ::stat(other.c_str(), &st));
    const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + shift.count(), st.st_mtim.tv_nsec}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

RestoreOutcome restore(const std::vector<std::string>& paths, RecordingLog& log, FileOps& ops = real_file_ops(),
                       const std::function<void()>& pump = {}, RunFlags* given_flags = nullptr) {
    std::vector<FileRec> files;
    for (const std::string& p : paths) files.push_back(file_rec_of(p));
    RunFlags flags;
    RunFlags& used = given_flags ? *given_flags : flags;
    const RestoreOutcome out = restore_batch(files, log, pump, used, ops);
    EXPECT_FALSE(used.run_active);
    return out;
}

TEST(restore, puts_the_backup_back_only_over_the_file_stripped_from_it) {
    struct Case {
        const char* what;
        std::string backup;
        std::optional<std::string> now;  // none: the name holds nothing
        bool same_time;                  // the name's file has the backup's modification time
        bool restored;
    };
    const std::string original = soi + exif + comment + image + trailer;
    std::string other_scan = soi + image;
    other_scan[other_scan.size() - 3] ^= 0x55;  // one byte of the entropy-coded data
    // clang-format off
    const Case cases[] = {
        {"classic strip",                    original,    soi + jfif + image + trailer,            false, true},
        {"all-metadata strip",               original,    soi + image,                             false, true},
        {"strip, then metadata added again", original,    soi + exif + image,                      false, true},
        {"nothing under the name",           original,    std::nullopt,                            false, true},
        {"an empty file (power failure)",    original,    "",                                      false, true},
        {"another picture",                  original,    test::jpeg_with({}, 8, 8),               true,  false},
        {"the picture edited",               original,    other_scan,                              true,  false},
        {"more data than the original",      original,    soi + image + trailer + "more",          true,  false},
        {"not a JPEG, same time",            "PNG bytes", "PNG",                                   true,  true},
        {"not a JPEG, later time",           "PNG bytes", "PNG",                                   false, false},
        {"backup not a JPEG, later time",    "PNG bytes", soi + image,                             false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string path = dir.file("a.jpg");
        const std::string backup = path + ".backup-000";
        test::write_file(backup, c.backup);
        if (c.now) {
            test::write_file(path, *c.now);
            set_time_like(path, backup, c.same_time ? std::chrono::seconds(0) : std::chrono::seconds(10));
        }
        RecordingLog log;
        const RestoreOutcome out = restore({path}, log);
        ASSERT_EQ(2u, log.entries.size());
        if (c.restored) {
            EXPECT_EQ("a.jpg -> Restored from a.jpg.backup-000.", log.entries[0]);
            EXPECT_EQ("\r\nFiles restored: 1", log.entries[1]);
            EXPECT_EQ(c.backup, test::read_file(path));
            EXPECT_FALSE(std::filesystem::exists(backup));
            EXPECT_EQ(0, out.errors);
        } else {
            EXPECT_EQ("a.jpg -> Error: the name holds another file (backup kept)", log.entries[0]);
            EXPECT_EQ("\r\nFiles restored: 0", log.entries[1]);
            EXPECT_EQ(*c.now, test::read_file(path));
            EXPECT_EQ(c.backup, test::read_file(backup));
            EXPECT_EQ(1, out.errors);
        }
        EXPECT_EQ(c.restored ? 1 : 2, std::distance(std::filesystem::directory_iterator(dir.path()), {}));
    }
}

TEST(restore, a_file_without_backup_and_a_listing_error_are_errors) {
    test::TempDir dir;
    test::write_file(dir.file("plain.jpg"), soi + image);
    FileRec unreadable = file_rec_of(dir.file("locked.jpg"));
    unreadable.error = "Permission denied";
    std::vector<FileRec> files = {file_rec_of(dir.file("plain.jpg")), file_rec_of(dir.file("gone.jpg")), unreadable};
    RecordingLog log;
    RunFlags flags;
    const RestoreOutcome out = restore_batch(files, log, {}, flags);
    EXPECT_EQ(
        (std::vector<std::string>{"plain.jpg -> Error: no backup found", "gone.jpg -> Error: No such file or directory",
                                  "locked.jpg -> Error: Permission denied", "\r\nFiles restored: 0"}),
        log.entries);
    EXPECT_EQ(3, out.errors);
    EXPECT_EQ(3, out.handled);
}

TEST(restore, names_are_one_line_in_the_log) {
    test::TempDir dir;
    const std::string name = "line\nbreak\\\xFF.jpg";
    test::write_file(dir.file(name + ".backup-000"), soi + comment + image);
    test::write_file(dir.file(name), soi + image);
    RecordingLog log;
    restore({dir.file(name)}, log);
    EXPECT_EQ("line\\x0Abreak\\\\\\xFF.jpg -> Restored from line\\x0Abreak\\\\\\xFF.jpg.backup-000.",
              log.entries.at(0));
}

// File operations that fail, or let another file take the name, at chosen
// steps of a restore.
struct RestoreFaults {
    int exchange = 0;           // every exchange of two names
    bool name_taken = false;    // another file takes the name right before the exchange
    bool written = false;       // another program writes to the file at the name then
    int remove = 0;             // the removal of the stripped file from the backup name
    int rename = 0;             // the replacing rename where names cannot be exchanged
    int rename_no_replace = 0;  // the rename to a name that holds nothing
};

class RestoreOps : public FileOps {
public:
    explicit RestoreOps(RestoreFaults faults) : faults_(faults) {}
    int exchange_files(const std::string& a, const std::string& b) override {
        if (faults_.name_taken && !taken_) {
            taken_ = true;
            ::unlink(b.c_str());
            test::write_file(b, "the user's new file");
        }
        if (faults_.written && !taken_) {
            taken_ = true;
            const int fd = ::open(b.c_str(), O_WRONLY | O_APPEND);
            EXPECT_EQ(4, ::write(fd, "more", 4));
            ::close(fd);
        }
        return faults_.exchange ? faults_.exchange : FileOps::exchange_files(a, b);
    }
    int remove_file(const std::string& path) override {
        return faults_.remove ? faults_.remove : FileOps::remove_file(path);
    }
    int rename_file(const std::string& from, const std::string& to) override {
        return faults_.rename ? faults_.rename : FileOps::rename_file(from, to);
    }
    int rename_no_replace(const std::string& from, const std::string& to) override {
        return faults_.rename_no_replace ? faults_.rename_no_replace : FileOps::rename_no_replace(from, to);
    }

private:
    RestoreFaults faults_;
    bool taken_ = false;
};

TEST(restore, failed_steps_keep_the_backup_and_say_so) {
    struct Case {
        const char* what;
        RestoreFaults faults;
        bool name_holds_nothing;
        const char* reason;      // empty when restored
        const char* name_holds;  // what the name holds afterwards: "original", "stripped" or "new"
    };
    // clang-format off
    const Case cases[] = {
        {"exchange",                            {},                                          false, "",                                                      "original"},
        {"no exchange: a rename",               {.exchange = EINVAL},                        false, "",                                                      "original"},
        {"no exchange, the rename fails",       {.exchange = EINVAL, .rename = EIO},         false, "cannot rename *: Input/output error",                   "stripped"},
        {"exchange fails",                      {.exchange = EIO},                           false, "cannot rename *: Input/output error",                   "stripped"},
        {"another file takes the name",         {.name_taken = true},                        false, "the name holds another file (backup kept)",             "new"},
        {"the file is written to",              {.written = true},                           false, "the name holds another file (backup kept)",             "written"},
        {"no exchange, the file is written to", {.exchange = EINVAL, .written = true},       false, "the name holds another file (backup kept)",             "written"},
        {"stripped file cannot go",             {.remove = EACCES},                          false, "cannot rename *: Permission denied",                    "stripped"},
        {"nothing there, the rename fails",     {.rename_no_replace = EIO},                  true,  "cannot rename *: Input/output error",                   ""},
        {"nothing there, then another file",    {.rename_no_replace = EEXIST},               true,  "the name holds another file (backup kept)",             ""},
    };
    // clang-format on
    const std::string original = soi + exif + image;
    const std::string stripped = soi + image;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string path = dir.file("a.jpg");
        const std::string backup = path + ".backup-000";
        test::write_file(backup, original);
        if (!c.name_holds_nothing) test::write_file(path, stripped);
        RestoreOps ops(c.faults);
        RecordingLog log;
        restore({path}, log, ops);
        std::string reason = c.reason;
        if (const auto star = reason.find('*'); star != std::string::npos) reason.replace(star, 1, backup);
        if (reason.empty()) {
            EXPECT_EQ("a.jpg -> Restored from a.jpg.backup-000.", log.entries.at(0));
            EXPECT_FALSE(std::filesystem::exists(backup));
        } else {
            EXPECT_EQ("a.jpg -> Error: " + reason, log.entries.at(0));
            EXPECT_EQ(original, test::read_file(backup));
        }
        const std::string holds = c.name_holds;
        if (holds.empty()) {
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            EXPECT_EQ(holds == "original"   ? original
                      : holds == "stripped" ? stripped
                      : holds == "written"  ? stripped + "more"
                                            : "the user's new file",
                      test::read_file(path));
        }
    }
}

TEST(restore, a_stop_during_a_long_comparison_leaves_the_file_and_ends_the_run) {
    test::TempDir dir;
    // Data after the image makes the comparison of the large file take
    // several pieces.
    const std::string large_tail(3 << 20, 'x');
    test::write_file(dir.file("small.jpg.backup-000"), soi + comment + image);
    test::write_file(dir.file("small.jpg"), soi + image);
    test::write_file(dir.file("large.jpg.backup-000"), soi + comment + image + large_tail);
    test::write_file(dir.file("large.jpg"), soi + image + large_tail);
    RunFlags flags;
    int pumps = 0;
    // A slow pump, so that the comparison pumps between its pieces; the
    // second call asks to stop.
    const auto pump = [&] {
        std::this_thread::sleep_for(pump_interval + std::chrono::milliseconds(10));
        if (++pumps == 2) flags.stop_requested = true;
    };
    RecordingLog log;
    const RestoreOutcome out =
        restore({dir.file("small.jpg"), dir.file("large.jpg")}, log, real_file_ops(), pump, &flags);
    EXPECT_EQ((std::vector<std::string>{"small.jpg -> Restored from small.jpg.backup-000.", "\r\nFiles restored: 1"}),
              log.entries);
    EXPECT_EQ(1, out.handled);
    EXPECT_EQ(soi + image + large_tail, test::read_file(dir.file("large.jpg")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("large.jpg.backup-000")));

    OpenFile current;
    EXPECT_EQ(NameHolds::stopped,
              what_the_name_holds(
                  dir.file("large.jpg"), dir.file("large.jpg.backup-000"), [] { return false; }, current));
}

TEST(restore, each_folder_is_read_once_for_its_backups) {
    test::TempDir dir;
    // clang-format off
    for (const char* name : {"a.jpg.backup-002", "a.jpg.backup-001", "a.jpg.backup-010", "b.jpg.backup-01",
                             "c.jpg.backup-0000000000000000001", "c.jpg.backup-x01", "d.jpg.backup-000.backup-003",
                             ".backup-000", "e.jpg.backup-1000"})
        test::write_file(dir.file(name), "x");
    // clang-format on
    BackupIndex index;
    struct Case {
        const char* file;
        const char* first_backup;
    };
    for (const Case& c : {Case{"a.jpg", "a.jpg.backup-001"}, Case{"b.jpg", ""}, Case{"c.jpg", ""},
                          Case{"d.jpg.backup-000", "d.jpg.backup-000.backup-003"}, Case{"d.jpg", ""},
                          Case{"e.jpg", "e.jpg.backup-1000"}}) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(c.first_backup, index.first_backup(dir.path(), c.file));
    }
    // A backup made after the folder was read is not seen: the folder was
    // read once, not once per file.
    test::write_file(dir.file("f.jpg.backup-000"), "x");
    EXPECT_EQ("", index.first_backup(dir.path(), "f.jpg"));
    EXPECT_EQ("f.jpg.backup-000", BackupIndex().first_backup(dir.path(), "f.jpg"));
    index.forget(dir.path(), "a.jpg");
    EXPECT_EQ("", index.first_backup(dir.path(), "a.jpg"));
}

TEST(restore, a_folder_another_run_holds_is_left_alone) {
    test::TempDir dir;
    test::write_file(dir.file("a.jpg.backup-000"), soi + exif + image);
    test::write_file(dir.file("a.jpg"), soi + image);
    FolderLocks other_run;
    ASSERT_TRUE(other_run.lock(dir.path()));
    RecordingLog log;
    restore({dir.file("a.jpg")}, log);
    EXPECT_EQ("a.jpg -> Error: another pixelvane run is working in " + dir.path(), log.entries.at(0));
    EXPECT_EQ(soi + image, test::read_file(dir.file("a.jpg")));
}

}  // namespace
}  // namespace pixelvane
