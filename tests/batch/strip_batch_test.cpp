/*
 * Strips real files in scratch folders with strip_batch and checks the log entries, the gauge, the
 * returned counts and what is left on disk. The StripBatch fixture turns names into records and
 * runs them with a recording log and gauge, which also count calls from foreign threads, so
 * parallel runs show that workers leave both to the calling thread. Subclasses of FileOps
 * interfere with single steps: they return an errno, wait, or let another program save in between,
 * and pass the rest on. They tell the steps apart by file names such as pixelvane.tmp and
 * .backup-, so they depend on the names the run uses.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

#include "base/posix_io.h"
#include "batch/strip_batch.h"
#include "byte_builder.h"
#include "run_fakes.h"

namespace pixelvane {
namespace {

using test::segment;

// Counts calls made on a thread other than the one that made the object.
class ThreadCheck {
public:
    // Adds up over all runs made with the object, since nothing here resets it, so one check after
    // several runs covers them all.
    int foreign_calls = 0;
    // The overrides in RecordingLog and RecordingProgress call this before they touch what they
    // record. A pump can call it on an object of its own for the same check.
    void called() {
        if (std::this_thread::get_id() != owner_) ++foreign_calls;
    }

private:
    // Set when the object is constructed. For the fixture's log and gauge that is the thread that
    // runs the test and calls strip_batch.
    std::thread::id owner_ = std::this_thread::get_id();
};

// The recording log, its calls checked for their thread.
class RecordingLog : public test::RecordingLog, public ThreadCheck {
public:
    void clear() override {
        called();
        test::RecordingLog::clear();
    }
    // The base class does the storing in entries. The call has to be qualified, as a plain append
    // would call this override again without end.
    void append(const std::string& entry) override {
        called();
        test::RecordingLog::append(entry);
    }
};

// Keeps the last value of each property and, for the position, the whole sequence as well, so a
// test can check the order of the steps and not just the end.
class RecordingProgress : public StripProgress, public ThreadCheck {
public:
    // No test expects -5, so a setter that was not called shows as a failed comparison.
    int minimum = -5, maximum = -5, position = -5;
    bool visible = false;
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

// Marker and length field take 2 bytes each, so this segment has 2 + 2 + 300 = 304 bytes. Later
// numbers rest on that: behind a 2-byte SOI the next byte is at offset 306, and an 18-byte header
// in its place saves 286 bytes.
const std::string com = segment(0xFE, std::string(300, 'c'));
// The length is given because the literal holds zero bytes; without it the string would end after
// JFIF. As a segment it has 2 + 2 + 14 = 18 bytes, the same size as the header the classic copy
// gains.
const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
// The profile name with its closing zero, then chunk number 1 and chunk count 1, then 100 filler
// bytes. The tests look only at whether the segment stays and at what happens to the segments
// behind it.
const std::string icc = segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(100, 'p'));
const std::string xmp = segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42));

// Runs with TMPDIR pointing into the test's own folder, so the test sees
// the run's private folder and can check nothing is left behind.
class StripBatch : public ::testing::Test {
protected:
    // The order of these members matters: tmp is made from dir, and the override further down is
    // made from tmp. Members are destroyed in reverse, so the override ends before dir does.
    test::TempDir dir;
    std::string tmp = dir.file("tmp");
    RecordingLog log;
    RecordingProgress progress;
    RunFlags flags;
    test::TmpdirOverride tmpdir{tmp};

    // Runs while the members are still alive and also when the test body stopped at a failed
    // assertion, so a leftover is reported in both cases.
    void TearDown() override { EXPECT_TRUE(tmpdir.empty()) << "the run left temporary files"; }
    // Returns the full path, while run() wants a name relative to dir. Tests that collect names
    // from the result cut off dir's path and the slash first.
    std::string put(const std::string& name, const std::string& bytes) {
        test::write_file(dir.file(name), bytes);
        return dir.file(name);
    }
    // Shorthand for a run that sets only the number of jobs. An unsigned last argument picks this
    // overload, a StripOptions the other one.
    StripOutcome run(std::vector<std::string> names, FileOps& ops, std::function<void()> pump, unsigned jobs) {
        StripOptions options;
        options.jobs = jobs;
        return run(std::move(names), ops, std::move(pump), options);
    }
    // Makes a record for each name under dir, in the given order, and checks what must hold after
    // a run whatever became of the files: the list is used up, run_active is false again and the
    // gauge is hidden. The log keeps the entries until the next run clears it, so a test has to
    // read them before it runs again.
    StripOutcome run(std::vector<std::string> names, FileOps& ops = real_file_ops(), std::function<void()> pump = {},
                     const StripOptions& options = {}) {
        std::vector<FileRec> files;
        for (const auto& n : names) files.push_back(file_rec_of(dir.file(n)));
        const StripOutcome out = strip_batch(files, log, progress, pump, flags, options, ops);
        EXPECT_TRUE(files.empty());
        EXPECT_FALSE(flags.run_active);
        EXPECT_FALSE(progress.visible);
        return out;
    }
};

// The percentage shown is 100 minus the rounded share that is left. With 500 of 800 bytes left,
// 62.5 goes to the even 62 and gives 38%; with 700 of 800, 87.5 goes to the even 88 and gives 12%.
// 996 of 1000 rounds to 100, so the entry says 0% although 4 bytes went.
TEST(strip_entries, percent_rounds_half_to_even_and_total_relates_to_before) {
    EXPECT_EQ("a.jpg -> Shrunk 38% (300 bytes).", shrunk_entry("a.jpg", 800, 500));  // 62.5 -> 62
    EXPECT_EQ("a.jpg -> Shrunk 12% (100 bytes).", shrunk_entry("a.jpg", 800, 700));  // 87.5 -> 88
    EXPECT_EQ("a.jpg -> Shrunk 0% (4 bytes).", shrunk_entry("a.jpg", 1000, 996));    // 99.6 -> 100
    // 6000000000 does not fit in 32 bits and 3000000000 not in a signed 32-bit integer, so a size
    // cut down on the way would give another percentage or byte count.
    EXPECT_EQ("a.jpg -> Shrunk 50% (3000000000 bytes).", shrunk_entry("a.jpg", 6000000000, 3000000000));
    // Here the share is the part saved, taken directly: 150 / 350 = 0.42857, shown with two
    // decimals as 42.86%.
    EXPECT_EQ("Total size reduction: \r\n150 bytes (42.86%)", total_entry(350, 200));
}

// The split is after the last slash, which stays with the folder, so dir followed by name gives
// the path back. Without a slash the folder is empty; with a slash at the end the name is empty.
TEST(strip_entries, file_rec_splits_like_a_drop) {
    struct Case {
        const char* path;
        const char* name;
        const char* dir;
    };
    for (const Case& c : {Case{"/home/a b/x.jpg", "x.jpg", "/home/a b/"}, Case{"/x.jpg", "x.jpg", "/"},
                          Case{"x.jpg", "x.jpg", ""}, Case{"/d/sub/", "", "/d/sub/"}}) {
        SCOPED_TRACE(c.path);
        const FileRec rec = file_rec_of(c.path);
        EXPECT_EQ(c.name, rec.name);
        EXPECT_EQ(c.dir, rec.dir);
    }
}

// One list with two files that shrink, a JPEG that has only its header and a text file. The last
// two get an entry and move the gauge, but processed and the total count the two replaced files
// alone.
TEST_F(StripBatch, strips_replaces_keeps_backups_and_reports) {
    const std::string a_bytes = test::jpeg_with({app0, test::exif_app1(), com});
    put("a.jpg", a_bytes);
    put("plain.jpg", test::jpeg_with({app0}));
    put("notes.txt", "text");
    // Takes the first backup name of b.jpg, so the run has to go on to backup-001 and must leave
    // this older file as it is.
    put("b.jpg.backup-000", "older backup");
    const std::string b_bytes = test::jpeg_with({com});
    put("b.jpg", b_bytes);
    ::chmod(dir.file("a.jpg").c_str(), 0640);
    // Two days back, so a time set anew during the run could not be taken for the kept one.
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
    // find gives 0 when the file begins with these 10 bytes: SOI, then an APP0 segment whose
    // length field 0x0010 = 16 counts its own 2 bytes and 14 bytes of data. The explicit 10 is
    // needed because of the zero byte in the literal.
    EXPECT_EQ(0, test::read_file(dir.file("a.jpg")).find(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)));

    struct stat st;
    ASSERT_EQ(0, ::stat(dir.file("a.jpg").c_str(), &st));
    // The mask cuts off the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(a_time, std::filesystem::last_write_time(dir.file("a.jpg")));

    EXPECT_EQ(0, progress.minimum);
    // Each listed file is worth 1000 steps, stripped or not, so four files give 4000. The start at
    // 0 is reported too, which makes five positions.
    EXPECT_EQ(4000, progress.maximum);
    EXPECT_EQ((std::vector<int>{0, 1000, 2000, 3000, 4000}), progress.positions);

    // A stripped file has nothing left to strip.
    run({"a.jpg"});
    // The log is cleared at the start of each run, so entry 0 belongs to the second run. With
    // nothing processed the count is the last entry and no total follows it.
    EXPECT_EQ("a.jpg -> No EXIF data!", log.entries.at(0));
    EXPECT_EQ((std::vector<std::string>{"a.jpg -> No EXIF data!", "\r\nFiles processed: 0"}), log.entries);
}

// The replacement is a new file and would belong to the user running the test unless the run
// passed on the owner and group of the original.
TEST_F(StripBatch, the_stripped_file_keeps_the_owner_of_the_original) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
    const std::string bytes = test::jpeg_with({test::exif_app1(), com});
    struct Owner {
        uid_t uid;
        gid_t gid;
    };
    // Owner and group are each either root's 0 or another number, in all four combinations, so a
    // run that hands over only one of the two is caught.
    const std::vector<Owner> owners = {{4321, 4322}, {0, 4322}, {4321, 0}, {0, 0}};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        names.push_back("owned" + std::to_string(i) + ".jpg");
        put(names.back(), bytes);
        ASSERT_EQ(0, ::chown(dir.file(names.back()).c_str(), owners[i].uid, owners[i].gid));
    }
    EXPECT_EQ(int(owners.size()), run(names).processed);
    for (std::size_t i = 0; i < owners.size(); ++i) {
        SCOPED_TRACE(names[i]);
        struct stat st;
        ASSERT_EQ(0, ::stat(dir.file(names[i]).c_str(), &st));
        // Makes sure the file was really replaced; an untouched original would have the right
        // owner anyway.
        EXPECT_NE(bytes, test::read_file(dir.file(names[i])));
        EXPECT_EQ(owners[i].uid, st.st_uid);
        EXPECT_EQ(owners[i].gid, st.st_gid);
    }
}

TEST_F(StripBatch, a_strip_keeps_the_permissions_and_times_and_leaves_the_access_time_as_it_was) {
    // An access time before the modification time, which a read would move
    // to now where the file system keeps access times.
    const struct timespec times[2] = {{1'000'000'000, 0}, {1'500'000'000, 0}};
    for (const StripMode mode : {StripMode::classic, StripMode::all_metadata}) {
        const std::string name = mode == StripMode::classic ? "classic.jpg" : "all.jpg";
        SCOPED_TRACE(name);
        put(name, test::jpeg_with({test::exif_app1(), com}));
        // This has to follow put, since writing the file sets its times anew. The chmod after it
        // moves neither of the two times. Nothing may read the file between the run and the stat
        // below, or the access time seen would be that of the test's own read.
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0));
        ASSERT_EQ(0, ::chmod(dir.file(name).c_str(), 0640));
        StripOptions options;
        options.mode = mode;
        EXPECT_EQ(1, run({name}, real_file_ops(), {}, options).processed);
        // The backup is the very file the run read, so an access time moved by that read would
        // show there.
        for (const std::string& path : {dir.file(name), dir.file(name + ".backup-000")}) {
            struct stat st;
            ASSERT_EQ(0, ::stat(path.c_str(), &st));
            EXPECT_EQ(times[0].tv_sec, st.st_atim.tv_sec) << path;
            EXPECT_EQ(times[1].tv_sec, st.st_mtim.tv_sec) << path;
            EXPECT_EQ(0640u, st.st_mode & 07777) << path;
        }
    }
}

TEST_F(StripBatch, classic_run_says_what_the_files_still_hold) {
    // Behind the ICC profile the Exif stays, and the copy (the default header
    // in place of the source's) is not smaller.
    put("phone.jpg", test::jpeg_with({app0, icc, test::exif_app1(), xmp}) + "trailer");
    put("camera.jpg", test::jpeg_with({test::exif_app1(), xmp, com}) + "trailer");
    put("clean.jpg", test::jpeg_with({test::exif_app1(), com}));
    run({"phone.jpg", "camera.jpg", "clean.jpg"});
    // Three file entries, two notes, the count and the total. clean.jpg has no note, because its
    // comment comes right behind the Exif and goes with it, while the comment behind the XMP in
    // camera.jpg stays.
    ASSERT_EQ(7u, log.entries.size());
    EXPECT_EQ("phone.jpg -> Size error (not saved).", log.entries[0]);
    EXPECT_EQ("   still holds: Exif behind the ICC profile, XMP, data after the image", log.entries[1]);
    // rfind with position 0 looks at the start of the text only, so a result of 0 means the entry
    // begins with these words. The numbers behind them are left open.
    EXPECT_EQ(0, log.entries[2].rfind("camera.jpg -> Shrunk ", 0));
    EXPECT_EQ("   still holds: XMP, comment, data after the image", log.entries[3]);
    EXPECT_EQ(0, log.entries[4].rfind("clean.jpg -> Shrunk ", 0));
    EXPECT_EQ("\r\nFiles processed: 2", log.entries[5]);
}

// Hands each file's part of the log on to the default, which writes it as
// the command line shows it, and keeps what it was given.
class FileRecordingLog : public RecordingLog {
public:
    std::vector<LoggedFile> files;
    // The default splits the file's part into entries and passes them to append, so files and
    // entries end up as two views of the same run.
    void append_file(const LoggedFile& file) override {
        files.push_back(file);
        RunLog::append_file(file);
    }
};

// The same two files go through one job and then two, because neither the parts handed to the log
// nor their order may depend on the number of workers.
TEST_F(StripBatch, the_reveal_note_comes_to_the_log_apart_from_the_other_notes_and_last_of_them) {
    const std::string reveal_note = "   removed: location, date taken, device, device serial; kept: owner name, text";
    for (const unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE(jobs);
        // A new folder for each round, since the round before has already stripped its photo.jpg.
        test::TempDir case_dir;
        test::write_file(case_dir.file("photo.jpg"),
                         test::read_file(std::string(PIXELVANE_TEST_DATA_DIR) + "/jpeg/photo.jpg"));
        // A second name for the photo brings in the other-names note, which has a field and an
        // entry of its own beside the other two notes.
        ASSERT_EQ(0, ::link(case_dir.file("photo.jpg").c_str(), case_dir.file("other name.jpg").c_str()));
        test::write_file(case_dir.file("plain.jpg"), test::tiny_jpeg());
        FileRecordingLog file_log;
        std::vector<FileRec> list = {file_rec_of(case_dir.file("photo.jpg")), file_rec_of(case_dir.file("plain.jpg"))};
        StripOptions options;
        options.reveal = true;
        options.jobs = jobs;
        strip_batch(list, file_log, progress, {}, flags, options);

        ASSERT_EQ(2u, file_log.files.size());
        const LoggedFile& photo = file_log.files[0];
        EXPECT_EQ(0u, photo.index);
        EXPECT_FALSE(photo.error);
        EXPECT_EQ(0, photo.entry.rfind("photo.jpg -> Shrunk ", 0)) << photo.entry;
        EXPECT_EQ("   still holds: XMP, comment", photo.note);
        EXPECT_EQ(reveal_note, photo.reveal_note);
        EXPECT_EQ(other_names_note, photo.names_note);
        const LoggedFile& plain = file_log.files[1];
        EXPECT_EQ(1u, plain.index);
        EXPECT_EQ("plain.jpg -> No EXIF data!", plain.entry);
        EXPECT_EQ("", plain.note + plain.reveal_note + plain.names_note);
        // By default the notes are one entry, the reveal note last.
        ASSERT_LE(4u, file_log.entries.size());
        EXPECT_EQ(photo.entry, file_log.entries[0]);
        EXPECT_EQ(photo.note + "\r\n" + reveal_note, file_log.entries[1]);
        EXPECT_EQ(other_names_note, file_log.entries[2]);
        EXPECT_EQ(plain.entry, file_log.entries[3]);
    }
}

// Content no row reads under a name that claims a format gets the words
// check and info give it, in both modes; another name keeps the classic
// mode's entry.
TEST_F(StripBatch, a_name_claiming_a_format_its_content_is_not_is_an_error_in_both_modes) {
    // An empty file has no content to recognise, so the name alone decides which format the entry
    // speaks of.
    put("empty.png", "");
    put("garbage.webp", "not a picture");
    put("notes.txt", "text");
    for (const StripMode mode : {StripMode::classic, StripMode::all_metadata}) {
        StripOptions options;
        options.mode = mode;
        run({"empty.png", "garbage.webp", "notes.txt"}, real_file_ops(), {}, options);
        ASSERT_LE(3u, log.entries.size());
        EXPECT_EQ("empty.png -> Error: not a PNG file", log.entries[0]);
        EXPECT_EQ("garbage.webp -> Error: not a WebP file", log.entries[1]);
        EXPECT_EQ(mode == StripMode::classic ? "notes.txt -> No EXIF data!"
                                             : "notes.txt -> Error: not a format Pixelvane reads",
                  log.entries[2]);
    }
}

TEST_F(StripBatch, all_mode_removes_every_kind_and_keeps_what_decoding_needs) {
    // The picture without its 2-byte SOI, so that segments can be placed between an SOI and the
    // rest.
    const std::string body = test::tiny_jpeg().substr(2);
    const std::string phone = "\xFF\xD8" + app0 + icc + test::exif_app1() + xmp + body + "trailer";
    put("phone.jpg", phone);
    put("clean.jpg", "\xFF\xD8" + app0 + icc + body);
    put("notes.txt", "text");
    std::filesystem::create_directory(dir.file("folder.jpg"));
    // libjpeg reads past the stray bytes; the all-metadata mode's scan does not.
    const std::string stray = "\xFF\xD8" + com + "xx" + body;
    // The two stray bytes follow 2 bytes of SOI and 304 bytes of comment, which puts the first at
    // offset 306, the number in the entry expected below.
    put("stray.jpg", stray);
    // The length 8 is needed because the literal holds zero bytes. Zeros then fill the file up to
    // 64 bytes, and the run is expected to answer with a structure error, whose exact words are
    // left open.
    std::string tiff = std::string("II\x2A\0\x08\0\0\0", 8);
    tiff.resize(64, '\0');
    put("scan.tif", tiff);

    StripOptions options;
    options.mode = StripMode::all_metadata;
    const StripOutcome out = run({"phone.jpg", "clean.jpg", "notes.txt", "folder.jpg", "stray.jpg", "scan.tif"},
                                 real_file_ops(), {}, options);

    // This mode cuts segments out and leaves the other bytes as they were, so the result can be
    // compared byte for byte: header, profile and picture stay, while Exif, XMP and the trailer
    // go.
    const std::string stripped = "\xFF\xD8" + app0 + icc + body;
    EXPECT_EQ(stripped, test::read_file(dir.file("phone.jpg")));
    EXPECT_EQ(phone, test::read_file(dir.file("phone.jpg.backup-000")));
    // Six files, one note, the count and the total.
    ASSERT_EQ(9u, log.entries.size());
    EXPECT_EQ(shrunk_entry("phone.jpg", std::int64_t(phone.size()), std::int64_t(stripped.size())), log.entries[0]);
    EXPECT_EQ("   dropped: data after the image", log.entries[1]);
    // With the note taken out, the entry of list position i is at index i, which the checks from
    // here on count on.
    log.entries.erase(log.entries.begin() + 1);
    EXPECT_EQ("clean.jpg -> No EXIF data!", log.entries[1]);
    // Content no format reads is never called clean.
    EXPECT_EQ("notes.txt -> Error: not a format Pixelvane reads", log.entries[2]);
    EXPECT_EQ("folder.jpg -> No EXIF data!", log.entries[3]);
    EXPECT_EQ("stray.jpg -> Error: JPEG structure error: stray bytes where a marker must be at offset 306",
              log.entries[4]);
    EXPECT_EQ(0, log.entries[5].rfind("scan.tif -> Error: TIFF structure error: ", 0)) << log.entries[5];
    EXPECT_EQ("\r\nFiles processed: 1", log.entries[6]);
    // These are notes.txt, stray.jpg and scan.tif. The folder gets an entry but does not count as
    // an error.
    EXPECT_EQ(3, out.errors);
    EXPECT_EQ(stray, test::read_file(dir.file("stray.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("stray.jpg.backup-000")));

    // The file from the first run, now without metadata, must be recognised as such in this mode
    // too.
    run({"phone.jpg"}, real_file_ops(), {}, options);
    EXPECT_EQ("phone.jpg -> No EXIF data!", log.entries.at(0));
}

TEST_F(StripBatch, copy_not_smaller_is_not_saved) {
    // A 5-byte comment against the 18-byte header the copy gains: larger.
    // A comment of exactly 18 bytes: the same size, which is not smaller.
    const std::string larger = test::jpeg_with({segment(0xFE, "x")});
    // Marker and length take 4 bytes, so 14 characters make 18 and the copy would save exactly 0
    // bytes. With the single character above the segment has 5 bytes, and the copy would be 13
    // bytes larger.
    const std::string same = test::jpeg_with({segment(0xFE, std::string(14, 'y'))});
    put("larger.jpg", larger);
    put("same.jpg", same);
    run({"larger.jpg", "same.jpg"});
    // The comments stay, and the log says so after each entry.
    EXPECT_EQ((std::vector<std::string>{"larger.jpg -> Size error (not saved).", "   still holds: comment",
                                        "same.jpg -> Size error (not saved).", "   still holds: comment",
                                        "\r\nFiles processed: 0"}),
              log.entries);
    EXPECT_EQ(larger, test::read_file(dir.file("larger.jpg")));
    EXPECT_EQ(same, test::read_file(dir.file("same.jpg")));
    // The size is judged before anything is renamed, so a refused copy must not leave a backup
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("same.jpg.backup-000")));
}

TEST_F(StripBatch, an_error_costs_only_its_file) {
    std::string tiff = std::string("II\x2A\0\x08\0\0\0", 8);
    tiff.resize(64, '\0');
    put("scan.tif", tiff);
    // The length field of the comment says 0x40 = 64 bytes, but the file ends after three
    // characters, so libjpeg runs out of data before it has seen an image.
    put("cut.jpg", std::string("\xFF\xD8\xFF\xFE\x00\x40hel", 9));
    const std::string good = test::jpeg_with({com});
    put("good.jpg", good);
    std::filesystem::create_directory(dir.file("folder.jpg"));

    const StripOutcome out = run({"scan.tif", "cut.jpg", "folder.jpg", "good.jpg"});
    // Four file entries, the count and the total. The failing files stand first in the list, so
    // the entry for good.jpg shows that the run went on after them.
    ASSERT_EQ(6u, log.entries.size());
    EXPECT_EQ(0, log.entries[0].rfind("scan.tif -> Error: TIFF structure error: ", 0)) << log.entries[0];
    EXPECT_EQ(0, log.entries[1].rfind("cut.jpg -> Error: JPEG error #", 0)) << log.entries[1];
    EXPECT_EQ("folder.jpg -> No EXIF data!", log.entries[2]);
    EXPECT_EQ(0, log.entries[3].rfind("good.jpg -> Shrunk ", 0));
    EXPECT_EQ("\r\nFiles processed: 1", log.entries[4]);
    EXPECT_EQ(2, out.errors);
    EXPECT_EQ(tiff, test::read_file(dir.file("scan.tif")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("scan.tif.backup-000")));
}

TEST_F(StripBatch, names_with_spaces_quotes_and_other_bytes) {
    struct Case {
        std::string name;
        std::string shown;  // as the log shows it
    };
    const std::string bytes = test::jpeg_with({com});
    // The bytes C3 A9 are valid UTF-8 and appear as they are. A lone FF is not, so the log writes
    // it as a backslash, an x and two hex digits, while the file on disk keeps its real name.
    for (const Case& c : {Case{"with space.jpg", "with space.jpg"}, Case{"quote\"d'.jpg", "quote\"d'.jpg"},
                          Case{"caf\xC3\xA9.jpg", "caf\xC3\xA9.jpg"}, Case{"raw\xFF.jpg", "raw\\xFF.jpg"}}) {
        SCOPED_TRACE(c.shown);
        put(c.name, bytes);
        run({c.name});
        EXPECT_EQ(0, log.entries.at(0).rfind(c.shown + " -> Shrunk ", 0)) << log.entries.at(0);
        EXPECT_EQ(bytes, test::read_file(dir.file(c.name + ".backup-000")));
    }
}

// The stop is requested in the third pump. By then f3 is at least under way, so it is finished,
// and f4 is not begun. That leaves three file entries, the count and the total.
TEST_F(StripBatch, stop_request_ends_after_the_current_file) {
    const std::string bytes = test::jpeg_with({com});
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i)
        names.push_back(put("f" + std::to_string(i) + ".jpg", bytes).substr(dir.path().size() + 1));
    int pumped = 0;
    run(names, real_file_ops(), [&] {
        // The pump is called from inside the run, so the flag must be up here, while run() checks
        // that it is down again afterwards.
        EXPECT_TRUE(flags.run_active);
        if (++pumped == 3) flags.stop_requested = true;
    });
    ASSERT_EQ(5u, log.entries.size());
    EXPECT_EQ(0, log.entries[2].rfind("f3.jpg -> Shrunk", 0));
    EXPECT_EQ("\r\nFiles processed: 3", log.entries[3]);
    EXPECT_EQ(bytes, test::read_file(dir.file("f4.jpg")));
}

TEST_F(StripBatch, the_private_folder_goes_when_the_process_exits_during_a_run) {
    // A toolkit that loses its display calls exit() from its event
    // processing, inside the run's pump; the fixture checks the folder is gone.
    put("a.jpg", test::jpeg_with({com}));
    // The statement runs in a child process, so exit ends only that one, and TearDown in the
    // parent then looks at the same folder. exit does not unwind the stack: destructors of local
    // objects do not run, so the private folder has to be removed in a way that works without
    // them.
    EXPECT_EXIT(run({"a.jpg"}, real_file_ops(), [] { std::exit(3); }), ::testing::ExitedWithCode(3), "");
}

// An empty list still makes a complete run: the count is logged, and no total follows it because
// nothing was processed.
TEST_F(StripBatch, empty_list_reports_zero) {
    run({});
    EXPECT_EQ((std::vector<std::string>{"\r\nFiles processed: 0"}), log.entries);
}

// Adding or renaming a name needs write permission on the folder, not on the file. With mode 0555
// neither a hard link nor a rename can make the backup, and the entry speaks of the rename, which
// is the last way tried.
TEST_F(StripBatch, folder_without_write_permission_keeps_the_file) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may rename in any folder";
    std::filesystem::create_directory(dir.file("ro"));
    const std::string bytes = test::jpeg_with({com});
    put("ro/a.jpg", bytes);
    ::chmod(dir.file("ro").c_str(), 0555);
    const StripOutcome out = run({"ro/a.jpg"});
    EXPECT_EQ(0, log.entries.at(0).rfind("a.jpg -> Error: cannot rename the file to its backup name", 0));
    EXPECT_EQ(0, out.processed);
    EXPECT_EQ(bytes, test::read_file(dir.file("ro/a.jpg")));
}

TEST_F(StripBatch, names_too_long_for_a_backup_get_an_error_entry) {
    std::string cjk;
    for (int i = 0; i < 81; ++i) cjk += "\xE5\x86\x99";  // 81 CJK characters, 243 bytes
    const std::string bytes = test::jpeg_with({com});
    // Common Linux file systems allow 255 bytes in a name. These have 243 + 4 = 247 and 246 + 4 =
    // 250, but the 11 bytes of .backup-000 would make them 258 and 261. The limit counts bytes, so
    // 81 characters of 3 bytes each are enough to reach it.
    for (const std::string& name : {cjk + ".jpg", std::string(246, 'a') + ".jpg"}) {
        SCOPED_TRACE(name.size());
        test::TempDir case_dir;
        const std::string path = case_dir.file(name);
        test::write_file(path, bytes);
        std::vector<FileRec> files = {file_rec_of(path)};
        const StripOutcome out = strip_batch(files, log, progress, {}, flags, real_file_ops());
        EXPECT_EQ((std::vector<std::string>{name + " -> Error: cannot find a backup name: File name too long",
                                            "   still holds: comment", "\r\nFiles processed: 0"}),
                  log.entries);
        EXPECT_EQ(1, out.errors);
        EXPECT_EQ(bytes, test::read_file(path));
        // The photo must be the only thing in the folder, so an attempt that left a hidden or
        // partial file would fail here.
        EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(case_dir.path()), {}));
    }
}

TEST_F(StripBatch, a_link_is_stripped_at_its_target_and_stays_a_link) {
    const std::string bytes = test::jpeg_with({test::exif_app1(), com});
    std::filesystem::create_directory(dir.file("photos"));
    put("photos/real.jpg", bytes);
    // Both targets are relative to the folder of the link. The run has to follow them from there
    // and leave the text of the link as it is.
    std::filesystem::create_symlink("photos/real.jpg", dir.file("link.jpg"));
    std::filesystem::create_symlink("photos/gone.jpg", dir.file("dangling.jpg"));

    const StripOutcome out = run({"link.jpg", "dangling.jpg"});

    EXPECT_EQ(0, log.entries.at(0).rfind("link.jpg -> Shrunk ", 0)) << log.entries.at(0);
    EXPECT_EQ("dangling.jpg -> Error: cannot follow the link: No such file or directory", log.entries.at(1));
    EXPECT_EQ(1, out.processed);
    EXPECT_EQ(1, out.errors);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.jpg")));
    EXPECT_EQ("photos/real.jpg", std::filesystem::read_symlink(dir.file("link.jpg")).string());
    EXPECT_EQ(bytes, test::read_file(dir.file("photos/real.jpg.backup-000")));
    EXPECT_NE(bytes, test::read_file(dir.file("photos/real.jpg")));
    // The backup belongs beside the real photo, not beside the link. symlink_status looks at the
    // name itself, so even a link that leads nowhere would be found here.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.file("link.jpg.backup-000"))));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling.jpg")));
}

TEST_F(StripBatch, a_large_file_pumps_events_and_moves_the_gauge_while_it_is_copied) {
    // Bytes after the end of the image are image data to the copy: a few
    // MiB of them make a copy of several steps.
    put("small.jpg", test::jpeg_with({com}));
    put("large.jpg", test::jpeg_with({com}) + std::string(6 << 20, 'x'));
    std::vector<int> pumped_at;
    // A slow pump: each in-file report comes after the interval is over.
    run({"small.jpg", "large.jpg"}, real_file_ops(), [&] {
        pumped_at.push_back(progress.position);
        std::this_thread::sleep_for(pump_interval + std::chrono::milliseconds(10));
    });
    EXPECT_EQ(2000, progress.maximum);
    ASSERT_FALSE(pumped_at.empty());
    EXPECT_EQ(2000, pumped_at.back());
    EXPECT_TRUE(std::is_sorted(pumped_at.begin(), pumped_at.end()));
    // The gauge goes to 2000 and small.jpg fills the first 1000, so a position strictly between
    // 1000 and 2000 can only have been set while large.jpg was in progress.
    EXPECT_TRUE(std::any_of(pumped_at.begin(), pumped_at.end(), [](int p) { return p > 1000 && p < 2000; }));
    EXPECT_EQ(0, log.entries.at(1).rfind("large.jpg -> Shrunk ", 0));
}

// File operations that fail at chosen steps with chosen errno values.
struct Faults {
    // The cases below fill these members by name, and such initializers must follow the order of
    // declaration. Moving a member here breaks the cases that name it together with others.
    bool first_taken = false;   // the first backup name is taken when first tried
    int backup_name = 0;        // the backup name search
    int link = 0;               // every hard link
    int backup_rename = 0;      // the rename of the file to its backup name
    // One errno for each move in turn, 0 for a move that goes through; moves past the end of the
    // list go through as well. {EXDEV, EIO} refuses the move out of the temporary folder and then
    // the move of the copy made beside the photo.
    std::vector<int> moves{};   // successive moves of the stripped file into place
    int copy = 0;               // the copy beside the file
    int restore = 0;            // the rename of the backup back to the name
    bool other_device = false;  // the temporary file reports another file system
};

// Returns the chosen errno in place of the real step and passes other calls on to FileOps. It
// counts moves and first tries, so each run needs a fresh object.
class FailingOps : public FileOps {
public:
    explicit FailingOps(Faults faults) : faults_(std::move(faults)) {}
    int stat_file(const FileAt& file, struct stat& st) override {
        if (faults_.backup_name && is_backup(file)) return faults_.backup_name;
        const int err = FileOps::stat_file(file, st);
        // The number is raised after the real call, so the temporary file seems to be on another
        // device than the photo. The run then makes its copy beside the photo without a move
        // having failed first.
        if (faults_.other_device && is_incoming(file)) ++st.st_dev;
        return err;
    }
    int link_file(const FileAt& from, const FileAt& to) override {
        // Checked before the link fault because the two lead different ways: EEXIST sends the run
        // to look for another backup name, while other errors make it fall back on renaming the
        // photo.
        if (first_name_taken(to)) return EEXIST;
        return faults_.link ? faults_.link : FileOps::link_file(from, to);
    }
    int exchange_files(const FileAt& a, const FileAt& b) override {
        // move_fails has already stepped moves_ past the entry it looked at, so the errno for this
        // move is at moves_ - 1. For the first move of {EXDEV, EIO} moves_ is 1 by now, and index
        // 0 gives EXDEV.
        if (is_incoming(a) && move_fails()) return faults_.moves[moves_ - 1];
        return FileOps::exchange_files(a, b);
    }
    // Without hard links this one call serves three steps, told apart by the names on both sides:
    // the photo to its backup name, the backup back to the photo's name, and the stripped file
    // into place.
    int rename_no_replace(const FileAt& from, const FileAt& to) override {
        if (first_name_taken(to)) return EEXIST;
        if (faults_.backup_rename && is_backup(to) && !is_backup(from)) return faults_.backup_rename;
        if (faults_.restore && is_backup(from)) return faults_.restore;
        if (is_incoming(from) && move_fails()) return faults_.moves[moves_ - 1];
        return FileOps::rename_no_replace(from, to);
    }
    int copy_new_file(const FileAt& from, const FileAt& to) override {
        if (faults_.copy) {
            // Leave a partial file as a real failed copy could.
            test::write_file(to.path, "partial");
            ::unlink(to.path.c_str());
            return faults_.copy;
        }
        return FileOps::copy_new_file(from, to);
    }

private:
    static std::string base(const FileAt& file) { return file.path.substr(file.path.find_last_of('/') + 1); }
    static bool is_backup(const FileAt& file) { return base(file).find(".backup-") != std::string::npos; }
    // The temporary file or its copy beside the photo.
    static bool is_incoming(const FileAt& file) {
        // pixelvane.tmp is the file of the first worker. The pixelvane-2.tmp of a second one
        // matches neither test, so these operations suit runs with one worker.
        return base(file) == "pixelvane.tmp" || base(file).rfind(".pixelvane-", 0) == 0;
    }
    // Uses up one list entry per call, also when that entry is 0, and stops counting at the end of
    // the list. Call it once for each move and only after is_incoming has said yes, or the entries
    // no longer belong to their moves.
    bool move_fails() { return moves_ < faults_.moves.size() && faults_.moves[moves_++] != 0; }
    // A file that holds the first backup name when it is first tried and
    // is gone when the search looks.
    bool first_name_taken(const FileAt& to) {
        // The counter goes up only when the conditions before it hold, so the first try of this
        // name gives true and later ones false. The name is fixed, so a photo used with this fault
        // has to be called a.jpg.
        return faults_.first_taken && base(to) == "a.jpg.backup-000" && first_tries_++ == 0;
    }

    Faults faults_;
    std::size_t moves_ = 0;
    int first_tries_ = 0;
};

// A dry run sizes the file through the file operations: a size that cannot
// be read is a size error, with nothing written or removed.
TEST_F(StripBatch, dry_run_without_a_size_is_a_size_error) {
    // The size query is the only step that fails. The file could be stripped otherwise, so it is
    // the dry run and the missing size that leave it alone.
    struct UnsizableOps : FileOps {
        int size_of_file(const FileAt&, std::int64_t&) override { return EACCES; }
    } ops;
    const std::string bytes = test::jpeg_with({test::exif_app1(), com});
    put("a.jpg", bytes);
    StripOptions options;
    options.dry_run = true;
    const StripOutcome out = run({"a.jpg"}, ops, {}, options);
    EXPECT_EQ("a.jpg -> Size error (not saved).", log.entries.at(0));
    EXPECT_EQ(0, out.processed);
    EXPECT_EQ(bytes, test::read_file(dir.file("a.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.jpg.backup-000")));
}

// Makes the steps of a replacement fail, alone and in combination. Two ends are allowed: the photo
// replaced with exactly one backup beside it, or an error entry with the original's bytes still
// there under one name. Each case has its own folder and operations, so neither leftovers nor
// counters carry over.
TEST_F(StripBatch, failed_replacement_steps_lose_nothing_and_say_so) {
    struct Case {
        const char* what;
        Faults faults;
        const char* reason;  // empty when the file is replaced
    };
    // clang-format off
    const Case cases[] = {
        // The backup as a hard link, then one rename over the name.
        {"link and rename",                   {},                                              ""},
        {"name search fails",                 {.first_taken = true, .backup_name = EIO},       "cannot find a backup name: Input/output error"},
        {"first name taken, then free",       {.first_taken = true},                           ""},
        {"rename over the name fails",        {.moves = {EIO}},                                "cannot move the stripped file into place: Input/output error"},
        {"other file system",                 {.moves = {EXDEV}},                              ""},
        {"other file system, copy fails",     {.moves = {EXDEV}, .copy = ENOSPC},              "cannot copy the stripped file into place: No space left on device"},
        {"other file system, rename fails",   {.moves = {EXDEV, EIO}},                         "cannot move the stripped file into place: Input/output error"},
        {"other device",                      {.other_device = true},                          ""},
        {"other device, copy fails",          {.copy = ENOSPC, .other_device = true},          "cannot copy the stripped file into place: No space left on device"},
        {"other device, rename fails",        {.moves = {EIO}, .other_device = true},          "cannot move the stripped file into place: Input/output error"},
        // No hard links: rename to the backup, then move into place.
        {"no links",                          {.link = EPERM},                                 ""},
        {"link fails otherwise",              {.link = EIO},                                   ""},
        {"no links, backup rename fails",     {.link = EOPNOTSUPP, .backup_rename = EACCES},   "cannot rename the file to its backup name: Permission denied"},
        {"no links, move fails",              {.link = EPERM, .moves = {EIO}},                 "cannot move the stripped file into place: Input/output error"},
        {"no links, other file system",       {.link = EPERM, .moves = {EXDEV}},               ""},
        {"no links, copy fails",              {.link = EPERM, .moves = {EXDEV}, .copy = EIO},  "cannot copy the stripped file into place: Input/output error"},
        {"no links, other device",            {.link = EMLINK, .other_device = true},          ""},
        {"no links, move and restore fail",   {.link = EPERM, .moves = {EIO}, .restore = EIO}, "cannot move the stripped file into place: Input/output error; the original is kept as "},
    };
    // clang-format on
    const std::string bytes = test::jpeg_with({test::exif_app1(), com});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir case_dir;
        const std::string path = case_dir.file("a.jpg");
        test::write_file(path, bytes);
        ::chmod(path.c_str(), 0604);
        struct stat before;
        ASSERT_EQ(0, ::stat(path.c_str(), &before));
        FailingOps ops(c.faults);
        std::vector<FileRec> files = {file_rec_of(path)};
        log.entries.clear();
        const StripOutcome out = strip_batch(files, log, progress, {}, flags, ops);

        const bool replaced = *c.reason == '\0';
        // Only when the move into place and the way back both fail does the photo stay under its
        // backup name. The message then goes on with where the original is kept, which is one
        // reason why the entries are compared by their beginning.
        const bool kept_as_backup = c.faults.restore != 0;
        std::set<std::string> names;
        // The names of the whole folder are collected, so a temporary copy left behind or a second
        // backup fails the case too.
        for (const auto& e : std::filesystem::directory_iterator(case_dir.path())) names.insert(e.path().filename());
        if (replaced) {
            EXPECT_EQ((std::set<std::string>{"a.jpg", "a.jpg.backup-000"}), names);
            EXPECT_EQ(0, log.entries.at(0).rfind("a.jpg -> Shrunk ", 0)) << log.entries.at(0);
            EXPECT_EQ(1, out.processed);
            EXPECT_EQ(bytes, test::read_file(path + ".backup-000"));
            EXPECT_NE(bytes, test::read_file(path));
            struct stat st;
            ASSERT_EQ(0, ::stat(path.c_str(), &st));
            // 0604 is an unusual mode, so finding it on the new file shows that it was carried
            // over and did not come from a default.
            EXPECT_EQ(0604u, st.st_mode & 07777);
            ASSERT_EQ(0, ::stat((path + ".backup-000").c_str(), &st));
            // With links the backup is the original file itself.
            if (!c.faults.link) {
                EXPECT_EQ(before.st_ino, st.st_ino);
            }
        } else {
            EXPECT_EQ(0, log.entries.at(0).rfind("a.jpg -> Error: " + std::string(c.reason), 0)) << log.entries.at(0);
            EXPECT_EQ(1, out.errors);
            EXPECT_EQ("   still holds: Exif, comment", log.entries.at(1));
            EXPECT_EQ("\r\nFiles processed: 0", log.entries.at(2));
            // The error, the note and the count; a total would need at least one processed file.
            EXPECT_EQ(3u, log.entries.size());
            EXPECT_EQ(kept_as_backup ? std::set<std::string>{"a.jpg.backup-000"} : std::set<std::string>{"a.jpg"},
                      names);
            EXPECT_EQ(bytes, test::read_file(kept_as_backup ? path + ".backup-000" : path));
        }
    }
}

TEST(file_ops, rename_replaces_the_target_and_leaves_nothing_at_the_old_name) {
    struct Case {
        const char* what;
        const char* target;  // the bytes at the target, "(folder)", or nullptr for none
        int error;
    };
    for (const Case& c : {Case{"over a file with a second name", "old", 0}, Case{"to a free name", nullptr, 0},
                          Case{"over a folder", "(folder)", EISDIR}}) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string from = dir.file("from");
        const std::string to = dir.file("to");
        test::write_file(from, "new");
        const bool folder = c.target && std::string(c.target) == "(folder)";
        if (folder) {
            std::filesystem::create_directory(to);
        } else if (c.target) {
            test::write_file(to, c.target);
            // Gives the old file another name. It must still hold the old bytes after the rename,
            // which shows that the target name went over to the new file and nothing was written
            // into the old one.
            ASSERT_EQ(0, ::link(to.c_str(), dir.file("second").c_str()));
        }

        // The result is an errno value, with 0 for success. A file cannot take the place of a
        // folder, so that case gives EISDIR and both sides stay as they were.
        EXPECT_EQ(c.error, real_file_ops().rename_file(file_at_path(from), file_at_path(to)));
        if (c.error) {
            EXPECT_EQ("new", test::read_file(from));
            EXPECT_TRUE(std::filesystem::is_directory(to));
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(from));
        EXPECT_EQ("new", test::read_file(to));
        if (c.target) {
            EXPECT_EQ(c.target, test::read_file(dir.file("second")));
        }
    }
}

// Every file of a folder with its bytes, backups and stripped files included.
std::map<std::string, std::string> folder_contents(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The link test has to come first, since is_regular_file follows links: a link to a photo
        // would be listed with the photo's bytes, and a link turned into a file would go
        // unnoticed.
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
    int link_file(const FileAt& from, const FileAt& to) override {
        // The wait comes before the backup name is taken. A second worker let onto the same photo
        // would use that time to read the original as well, and the log would then differ from
        // that of one job.
        if (to.path.find(".backup-") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return FileOps::link_file(from, to);
    }
};

// The entries of a log without the notes of what a file still holds.
std::vector<std::string> without_notes(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    // Only entries that begin with this text are dropped. Other notes would stay in and shift the
    // positions the callers count on.
    for (const std::string& e : entries)
        if (e.rfind("   still holds: ", 0) != 0) out.push_back(e);
    return out;
}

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
    for (const unsigned jobs : {1u, 2u, 3u, 16u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        // Each round works in a folder of its own, since a run changes the files. The entries show
        // only the last part of a path, so logs from different folders can be compared directly.
        const std::string folder = dir.file("jobs" + std::to_string(jobs));
        std::filesystem::create_directory(folder);
        for (const Sample& s : samples) {
            // The target is a relative name, so each link leads to the photo in its own folder.
            // The link can be made before b.jpg exists.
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
            const std::vector<std::string> entries = without_notes(log.entries);
            // One entry for each of the 15 names, then the count and the total, 17 in all. With
            // the notes left out, entry i belongs to list position i, so entry 3 is the second
            // a.jpg.
            ASSERT_EQ(list.size() + 2, entries.size());
            EXPECT_EQ("a.jpg -> No EXIF data!", entries[3]);
            EXPECT_EQ("larger.jpg -> Size error (not saved).", entries[4]);
            EXPECT_EQ(0, entries[5].rfind("cut.jpg -> Error: ", 0));
            EXPECT_EQ("missing.jpg -> Error: No such file or directory", entries[8]);
            // These are cut.jpg, missing.jpg and scan.tif.
            EXPECT_EQ(3, out.errors);
            continue;
        }
        EXPECT_EQ(one_job_entries, log.entries);
        EXPECT_EQ(one_job.processed, out.processed);
        EXPECT_EQ(one_job.errors, out.errors);
        EXPECT_EQ(one_job.total_before, out.total_before);
        EXPECT_EQ(one_job.total_after, out.total_after);
        EXPECT_EQ(one_job_folder, folder_contents(folder));
        // The workers may strip on their own threads, but what they report has to reach the log
        // and the gauge on the thread that called strip_batch.
        EXPECT_EQ(0, log.foreign_calls + progress.foreign_calls);
        // Repeated, missing and failing names each take their full share of the gauge: at 1000
        // steps for a file, 15 names make 15000.
        EXPECT_EQ(std::int64_t(list.size()) * progress_per_file, progress.maximum);
        EXPECT_EQ(int(list.size()) * progress_per_file, progress.positions.back());
    }
}

// Holds every move of a stripped copy into place until the gate opens.
class GatedOps : public FileOps {
public:
    // The flag changes under the mutex, so a worker that has just found the gate shut cannot miss
    // the call that follows. The lock is given back before notify_all, so the woken workers do not
    // run into it.
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    int exchange_files(const FileAt& a, const FileAt& b) override {
        std::unique_lock lock(mutex_);
        // A run that never opens the gate fails the test rather than hang.
        opened_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
        // The lock is given back before the move, so the workers that were held can move their
        // files side by side once the gate is open.
        lock.unlock();
        return FileOps::exchange_files(a, b);
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The workers get as far as the gate, the first pump asks for the stop and the second opens the
// gate. This needs a run that pumps while no file has finished. At most three of the twelve files
// have been started by then; they are completed and logged, and the others stay untouched.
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
            // The pump belongs to the caller, so it has to run on the caller's thread even while
            // workers are busy.
            pump_thread.called();
            if (++pumps == 1) flags.stop_requested = true;
            if (pumps == 2) ops.open();
        },
        jobs);

    // Files are started in the order of the list, so the leading names that have a backup are the
    // started ones. The last loop of the test checks that no later name was touched.
    std::size_t started = 0;
    while (started < names.size() && std::filesystem::exists(dir.file(names[started] + ".backup-000"))) ++started;
    EXPECT_GE(jobs, started);
    const std::vector<std::string> entries = without_notes(log.entries);
    ASSERT_EQ(started + 2, entries.size());
    // The 304-byte comment goes and the 18-byte header comes in, which makes each file 304 - 18 =
    // 286 bytes smaller.
    for (std::size_t i = 0; i < started; ++i)
        EXPECT_EQ(shrunk_entry(names[i], std::int64_t(bytes.size()), std::int64_t(bytes.size()) - 286), entries[i]);
    EXPECT_EQ("\r\nFiles processed: " + std::to_string(started), entries[started]);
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
    std::set<std::string> temp_paths;
    int exchange_files(const FileAt& a, const FileAt& b) override {
        {
            std::unique_lock lock(mutex_);
            // In this call the first file is the stripped copy. A worker uses the same path again
            // for its next file, and the set does not grow then.
            temp_paths.insert(a.path);
            all_here_.notify_all();
            // Holding the first moves until three paths are known makes three workers take part;
            // otherwise a quick one could do several files and fewer names would turn up. Later
            // calls find three paths and pass at once. After 10 seconds a move goes on anyway, so
            // a run with too few names fails the test and does not hang.
            all_here_.wait_for(lock, std::chrono::seconds(10), [&] { return temp_paths.size() == 3; });
        }
        return FileOps::exchange_files(a, b);
    }

private:
    std::mutex mutex_;
    std::condition_variable all_here_;
};

// Six files for three jobs, so at least one worker has to use its temporary file more than once,
// and still only three names may appear.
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
    // The first name has no number and the others count from 2. Operations that look for
    // pixelvane.tmp therefore see only the first worker's file.
    EXPECT_EQ((std::set<std::string>{"pixelvane.tmp", "pixelvane-2.tmp", "pixelvane-3.tmp"}), names_used);
    ASSERT_EQ(1u, folders.size());
    EXPECT_EQ(0, folders.begin()->rfind(tmp + "/pixelvane-", 0)) << *folders.begin();
}

// Every name below folder, hidden temporary files included.
std::set<std::string> names_below(const std::string& folder) {
    std::set<std::string> names;
    // A folder that was not created counts as empty, so a caller can compare with the empty set in
    // both cases.
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        names.insert(std::filesystem::relative(e.path(), folder).native());
    return names;
}

// Real file operations that change the photo at path right before the run
// first looks at its attributes after reading it.
class ChangingOps : public FileOps {
public:
    // Each kind shows in another way: append makes the file longer, touch moves only the
    // modification time, and replace puts a different file at the name.
    enum class Change { append, touch, replace };
    ChangingOps(std::string path, Change change) : path_(std::move(path)), change_(change) {}
    int stat_file(const FileAt& file, struct stat& st) override {
        if (file.path == path_ && !changed_) {
            // Set at the first look, so the change happens once and later calls report the changed
            // file as it is. The paths are compared as text, so the run must name the photo just
            // as the test did.
            changed_ = true;
            change();
        }
        return FileOps::stat_file(file, st);
    }

private:
    void change() {
        if (change_ == Change::append) {
            test::write_file(path_, test::read_file(path_) + "more");
        } else if (change_ == Change::touch) {
            // UTIME_OMIT leaves the access time alone. Size, content and inode stay the same too,
            // so the new modification time is the main thing that gives this change away.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
            ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
        } else {
            // Writes the new content aside and renames it over the photo. A descriptor opened
            // earlier still leads to the old file, so the run can notice only by looking at the
            // name again.
            test::write_file(path_ + ".new", "replaced");
            ::rename((path_ + ".new").c_str(), path_.c_str());
        }
    }
    std::string path_;
    Change change_;
    bool changed_ = false;
};

// Five ways to strip with three changes each make 15 runs. In each the photo has been read before
// it changes, so the result belongs to a version that is no longer there and must be thrown away.
TEST_F(StripBatch, a_file_that_changes_while_it_is_stripped_stays_as_it_is) {
    using Change = ChangingOps::Change;
    struct Case {
        const char* what;
        StripMode mode;
        bool output;
        bool metadata;  // false: a file copied as it is to the output folder
    };
    // clang-format off
    const Case cases[] = {
        {"classic, in place",          StripMode::classic,      false, true},
        {"all, in place",              StripMode::all_metadata, false, true},
        {"classic, output folder",     StripMode::classic,      true,  true},
        {"all, output folder",         StripMode::all_metadata, true,  true},
        {"copied as it is",            StripMode::classic,      true,  false},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const Change change : {Change::append, Change::touch, Change::replace}) {
            SCOPED_TRACE(std::string(c.what) + ", change " + std::to_string(int(change)));
            test::TempDir case_dir;
            const std::string path = case_dir.file("a.jpg");
            const std::string out_dir = case_dir.file("out");
            // A photo without metadata is copied to the output folder as it is. That is a separate
            // way through the run, and it has to notice the change as well.
            test::write_file(path, c.metadata ? test::jpeg_with({test::exif_app1(), com}) : test::jpeg_with({}));
            // An older time, so that any rewrite shows.
            const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
            ChangingOps ops(path, change);
            StripOptions options;
            options.mode = c.mode;
            if (c.output) options.output_dir = out_dir;
            std::vector<FileRec> files = {file_rec_of(path)};
            log.entries.clear();
            const StripOutcome out = strip_batch(files, log, progress, {}, flags, options, ops);
            EXPECT_EQ("a.jpg -> Error: the file changed while it was stripped", log.entries.at(0));
            EXPECT_EQ(1, out.errors);
            EXPECT_EQ(0, out.processed);
            // No backup, no copy, no temporary file: the file is as the
            // change left it.
            std::set<std::string> left = names_below(case_dir.path());
            // The output folder may have been made already, which is allowed. A file inside it
            // would be listed as out/a.jpg and would still fail the comparison.
            left.erase("out");
            EXPECT_EQ(std::set<std::string>{"a.jpg"}, left);
        }
    }
}

// Real file operations with another program at work on the photo at one
// moment of its replacement: a save (a new file renamed over the name), a
// save that keeps the old file under another name first, as some editors
// do, or a write in place.
class SavingOps : public FileOps {
public:
    enum class When { before_backup, before_move, after_move };
    enum class Save { over, keeping_old, in_place };
    SavingOps(std::string path, When when, Save save, bool links)
        : path_(std::move(path)), when_(when), save_(save), links_(links) {}
    // EPERM stands for a file system without hard links and makes the run take the backup by
    // rename_no_replace. The save comes before the answer, so it lands ahead of the backup in both
    // cases.
    int link_open_file(int fd, const FileAt& to) override {
        if (when_ == When::before_backup) save_once();
        return links_ ? FileOps::link_open_file(fd, to) : EPERM;
    }
    int rename_no_replace(const FileAt& from, const FileAt& to) override {
        if (to.path.find(".backup-") != std::string::npos && from.path == path_) {
            // After a tried link the save has already happened, and this call does nothing. It
            // matters only for a run that renames without trying a link.
            if (when_ == When::before_backup) save_once();
            return FileOps::rename_no_replace(from, to);
        }
        return around_move(from, [&] { return FileOps::rename_no_replace(from, to); });
    }
    int exchange_files(const FileAt& a, const FileAt& b) override {
        return around_move(a, [&] { return FileOps::exchange_files(a, b); });
    }

    static constexpr const char* new_version = "the other program's version";
    std::string kept_old() const { return path_ + "~"; }

private:
    // Runs the given move with a save before or after it, as the case asks. Only moves that start
    // from pixelvane.tmp count, so steps on other names pass without a save. The result of the
    // move is returned unchanged, and the run has to find out about the save by itself.
    template <class Move>
    int around_move(const FileAt& from, Move move) {
        const bool incoming = from.path.ends_with("pixelvane.tmp");
        if (incoming && when_ == When::before_move) save_once();
        const int err = move();
        if (incoming && when_ == When::after_move) save_once();
        return err;
    }
    void save_once() {
        // std::exchange raises the flag and returns its old value, so the first call goes on and
        // later ones stop here. Without it, a second step on the temporary file would bring a
        // second save.
        if (std::exchange(saved_, true)) return;
        if (save_ == Save::in_place) {
            // Name and inode stay the same and the file grows by 4 bytes. A backup made as a hard
            // link is the same file, so it shows the longer content too.
            test::write_file(path_, test::read_file(path_) + "more");
            return;
        }
        // The old file is moved aside before the new one is there, so for a moment the photo's
        // name is free.
        if (save_ == Save::keeping_old) ::rename(path_.c_str(), kept_old().c_str());
        test::write_file(path_ + ".new", new_version);
        ::rename((path_ + ".new").c_str(), path_.c_str());
    }

    std::string path_;
    When when_;
    Save save_;
    bool links_;
    bool saved_ = false;
};

// Goes through the moments of a save for both ways of making a backup. The entry is the same in
// all cases; what differs is where the original ends up. After a save by renaming, the new version
// must be at the name and the original's bytes somewhere in the folder.
TEST_F(StripBatch, another_programs_save_during_the_replacement_loses_nothing) {
    using When = SavingOps::When;
    using Save = SavingOps::Save;
    struct Case {
        const char* what;
        When when;
        Save save;
        bool links;
    };
    // clang-format off
    const Case cases[] = {
        {"save before the backup link",            When::before_backup, Save::over,        true},
        {"save between the link and the exchange", When::before_move,   Save::over,        true},
        {"save right after the exchange",          When::after_move,    Save::over,        true},
        {"old kept, before the backup link",       When::before_backup, Save::keeping_old, true},
        {"old kept, before the exchange",          When::before_move,   Save::keeping_old, true},
        {"old kept, after the exchange",           When::after_move,    Save::keeping_old, true},
        {"written in place before the link",       When::before_backup, Save::in_place,    true},
        {"written in place before the exchange",   When::before_move,   Save::in_place,    true},
        {"no links, save before the backup",       When::before_backup, Save::over,        false},
        {"no links, save before the move",         When::before_move,   Save::over,        false},
        {"no links, save after the move",          When::after_move,    Save::over,        false},
        {"no links, written in place first",       When::before_backup, Save::in_place,    false},
    };
    // clang-format on
    const std::string original = test::jpeg_with({test::exif_app1(), com});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir case_dir;
        const std::string path = case_dir.file("a.jpg");
        test::write_file(path, original);
        SavingOps ops(path, c.when, c.save, c.links);
        std::vector<FileRec> files = {file_rec_of(path)};
        log.entries.clear();
        const StripOutcome out = strip_batch(files, log, progress, {}, flags, ops);

        EXPECT_EQ("a.jpg -> Error: the file changed while it was stripped", log.entries.at(0));
        EXPECT_EQ(0, out.processed);
        const std::map<std::string, std::string> left = folder_contents(case_dir.path());
        if (c.save == Save::in_place) {
            // The written file keeps its name, and no backup tells of a
            // replacement that did not happen.
            EXPECT_EQ((std::map<std::string, std::string>{{"a.jpg", original + "more"}}), left);
            continue;
        }
        // The new version at the name, the original somewhere, nothing else
        // but a stripped copy that a later save moved aside.
        EXPECT_EQ(SavingOps::new_version, left.at("a.jpg"));
        std::size_t originals = 0;
        for (const auto& [name, bytes] : left) {
            SCOPED_TRACE(name);
            if (bytes == original) ++originals;
            // A save that came out of the exchange also keeps a backup name
            // of its own (a second name of the same file), so that a further
            // save cannot take it.
            EXPECT_TRUE(name == "a.jpg" || name == "a.jpg~" || name == "a.jpg.backup-000" ||
                        (name.starts_with("a.jpg.backup-") && bytes == SavingOps::new_version))
                << name;
        }
        EXPECT_LE(1u, originals);
        // With the old file kept by the saving program, a backup beside it
        // would only repeat it, unless the strip had taken the name.
        if (c.save == Save::keeping_old && c.when != When::after_move) {
            // In the case left out, the saving program sets aside what the name holds after the
            // exchange, which is the stripped copy. The backup is then needed to keep the
            // original.
            EXPECT_EQ(0u, left.count("a.jpg.backup-000"));
        }
    }
}

// Real file operations with a program that saves twice around the exchange
// of the stripped copy with the name: once right before it, and once right
// after it, keeping what the name held (the stripped copy) as its old
// version first.
class SavingTwiceOps : public FileOps {
public:
    explicit SavingTwiceOps(std::string path) : path_(std::move(path)) {}
    int exchange_files(const FileAt& a, const FileAt& b) override {
        // exchanged_ is raised only by an exchange that brings in the temporary file, because &&
        // stops earlier for others. The two saves therefore go around the first such exchange, and
        // later ones pass without a save.
        const bool first = a.path.ends_with("pixelvane.tmp") && !std::exchange(exchanged_, true);
        if (first) save(first_version);
        // By now the name holds the first save, so this swaps the stripped copy with that and not
        // with the photo the run has read. Afterwards the first save sits at the temporary name
        // and would be lost if the run simply deleted that file.
        const int err = FileOps::exchange_files(a, b);
        if (first) {
            ::rename(path_.c_str(), (path_ + "~").c_str());
            save(second_version);
        }
        return err;
    }

    static constexpr const char* first_version = "the first save";
    static constexpr const char* second_version = "the second save";

private:
    void save(const char* bytes) {
        test::write_file(path_ + ".new", bytes);
        ::rename((path_ + ".new").c_str(), path_.c_str());
    }

    std::string path_;
    bool exchanged_ = false;
};

TEST_F(StripBatch, two_saves_around_the_exchange_keep_every_version_and_the_newest_at_the_name) {
    const std::string original = test::jpeg_with({test::exif_app1(), com});
    const std::string path = put("a.jpg", original);
    SavingTwiceOps ops(path);
    std::vector<FileRec> files = {file_rec_of(path)};
    strip_batch(files, log, progress, {}, flags, ops);

    EXPECT_EQ("a.jpg -> Error: the file changed while it was stripped", log.entries.at(0));
    const std::map<std::string, std::string> left = folder_contents(dir.path());
    EXPECT_EQ(SavingTwiceOps::second_version, left.at("a.jpg"));
    // Only contents are collected, because the test leaves open under which names the run keeps
    // the original and the first save.
    std::set<std::string> present;
    for (const auto& [name, bytes] : left) present.insert(bytes);
    EXPECT_TRUE(present.contains(original));
    EXPECT_TRUE(present.contains(SavingTwiceOps::first_version));
}

// Real file operations that move the photo's folder to another name right
// before the backup is made.
class FolderMovingOps : public FileOps {
public:
    FolderMovingOps(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
    int link_open_file(int fd, const FileAt& to) override {
        // From here on the path the run was given leads nowhere. The real call below and the steps
        // after it can work only through a folder that was opened before the move.
        if (!std::exchange(moved_, true)) std::filesystem::rename(from_, to_);
        return FileOps::link_open_file(fd, to);
    }

private:
    std::string from_;
    std::string to_;
    bool moved_ = false;
};

// Every step on a file works in the folder it was found in, held open: a
// folder moved while its file is stripped keeps the stripped file and its
// backup together.
TEST_F(StripBatch, a_folder_moved_during_a_strip_keeps_the_file_and_its_backup_together) {
    test::TempDir case_dir;
    std::filesystem::create_directory(case_dir.file("photos"));
    const std::string original = test::jpeg_with({test::exif_app1(), com});
    test::write_file(case_dir.file("photos/a.jpg"), original);
    FolderMovingOps ops(case_dir.file("photos"), case_dir.file("moved"));
    std::vector<FileRec> files = {file_rec_of(case_dir.file("photos/a.jpg"))};
    const StripOutcome out = strip_batch(files, log, progress, {}, flags, ops);

    EXPECT_EQ(0, log.entries.at(0).rfind("a.jpg -> Shrunk ", 0)) << log.entries.at(0);
    EXPECT_EQ(1, out.processed);
    EXPECT_FALSE(std::filesystem::exists(case_dir.file("photos")));
    const std::map<std::string, std::string> left = folder_contents(case_dir.file("moved"));
    ASSERT_EQ(2u, left.size());
    EXPECT_EQ(original, left.at("a.jpg.backup-000"));
    // The classic copy loses the Exif and the comment and gains the 18-byte header. The size shows
    // that the file in the moved folder is the stripped one.
    EXPECT_EQ(original.size() - test::exif_app1().size() - com.size() + 18, left.at("a.jpg").size());
}

// A program that saves new versions of a photo over and over, keeping each
// old one under a name of its own before the new one takes the name, while
// runs strip the photo: every version it wrote, and the original, is still
// there at the end.
TEST_F(StripBatch, saves_racing_with_strips_lose_no_version) {
    const std::string path = put("a.jpg", test::jpeg_with({test::exif_app1(), com}));
    // Index 0 is the original and index i + 1 is save number i. Each save has its number in the
    // comment, so no two versions have the same bytes and a lost one can be named.
    std::vector<std::string> versions = {test::read_file(path)};
    constexpr int saves = 200;
    for (int i = 0; i < saves; ++i)
        versions.push_back(test::jpeg_with({test::exif_app1(), segment(0xFE, "version " + std::to_string(i))}));
    std::atomic<bool> done = false;
    // The saver only reads versions and works on files. The log, the gauge and the flags stay with
    // the main thread, and done is atomic because both threads use it.
    std::thread saver([&] {
        for (int i = 0; i < saves; ++i) {
            // The new version is written completely under this name before it takes the photo's,
            // so a strip never reads a half-written one.
            const std::string next = path + ".next";
            test::write_file(next, versions[std::size_t(i) + 1]);
            ::link(path.c_str(), (path + ".old-" + std::to_string(i)).c_str());
            ::rename(next.c_str(), path.c_str());
            // Back to back: saves land inside every step of a replacement.
            std::this_thread::yield();
        }
        done = true;
    });
    int runs = 0;
    // The second condition makes sure of at least one strip, even if all 200 saves are over before
    // the loop begins.
    while (!done || runs == 0) {
        std::vector<FileRec> files = {file_rec_of(path)};
        strip_batch(files, log, progress, {}, flags);
        ++runs;
    }
    saver.join();

    std::set<std::string> present;
    // Read after the join, when neither side changes the folder any more. A version may lie under
    // the photo's name, a name the saver gave it or a backup name, so only the contents are
    // compared.
    for (const auto& [name, bytes] : folder_contents(dir.path())) present.insert(bytes);
    for (std::size_t v = 0; v < versions.size(); ++v) EXPECT_TRUE(present.contains(versions[v])) << "version " << v;
}

TEST_F(StripBatch, a_file_with_other_names_gets_a_note_and_they_keep_the_original) {
    const std::string bytes = test::jpeg_with({test::exif_app1(), com});
    struct Case {
        const char* what;
        bool dry_run;
        bool output;
        bool note;
    };
    // A replacement puts a new file at a.jpg alone, so the other name keeps the old file with its
    // metadata, and the note says so. A dry run gives the note in advance. With an output folder
    // the photo itself is not replaced, so there is nothing to note.
    for (const Case& c : {Case{"in place", false, false, true}, Case{"dry run", true, false, true},
                          Case{"output folder", false, true, false}}) {
        SCOPED_TRACE(c.what);
        test::TempDir case_dir;
        const std::string path = case_dir.file("a.jpg");
        test::write_file(path, bytes);
        ASSERT_EQ(0, ::link(path.c_str(), case_dir.file("other name.jpg").c_str()));
        StripOptions options;
        options.dry_run = c.dry_run;
        if (c.output) options.output_dir = case_dir.file("out");
        std::vector<FileRec> files = {file_rec_of(path)};
        strip_batch(files, log, progress, {}, flags, options);
        EXPECT_EQ(0, log.entries.at(0).rfind("a.jpg -> Shrunk ", 0)) << log.entries.at(0);
        // Compares two truth values, so the case without a note fails when one appears. Entry 1 is
        // then the count.
        EXPECT_EQ(c.note, log.entries.at(1) == other_names_note) << log.entries.at(1);
        EXPECT_EQ(bytes, test::read_file(case_dir.file("other name.jpg")));
    }
    // A file with one name gets no note.
    put("single.jpg", bytes);
    run({"single.jpg"});
    EXPECT_EQ("\r\nFiles processed: 1", log.entries.at(1));
}

// File operations for a run with an output folder that fail at chosen steps.
struct OutputFaults {
    int move = 0;        // the rename of the stripped copy from the temporary folder (EXDEV: another file system)
    int read = 0;        // reading a copy's source
    int write = 0;       // writing a copy
    int into_place = 0;  // the rename of a copy from its hidden name to its own
};

// Interferes with the two ways into the output folder. A stripped copy is renamed there from
// pixelvane.tmp or, after EXDEV, written byte by byte under a hidden name that is then renamed. A
// photo without metadata goes the second way from the start. The base name of the source tells the
// two renames apart.
class OutputOps : public FileOps {
public:
    explicit OutputOps(OutputFaults faults) : faults_(faults) {}
    int rename_no_replace(const FileAt& from, const FileAt& to) override {
        const std::string base = from.path.substr(from.path.find_last_of('/') + 1);
        if (base == "pixelvane.tmp" && faults_.move) return faults_.move;
        if (base.rfind(".pixelvane-", 0) == 0 && faults_.into_place) return faults_.into_place;
        return FileOps::rename_no_replace(from, to);
    }
    CopyResult copy_bytes(int from, int to) override {
        // The second value says which side failed, true for the source and false for the target.
        // The run chooses between cannot read and cannot write by it.
        if (faults_.read) return {faults_.read, true};
        if (faults_.write) {
            // Part of the copy is written, as a real failure may leave it.
            EXPECT_EQ(0, write_all(to, "part", 4));
            return {faults_.write, false};
        }
        return FileOps::copy_bytes(from, to);
    }

private:
    OutputFaults faults_;
};

// Two ends are allowed: the complete file under its own name, or an output folder with nothing in
// it. The source photo must be unchanged in both.
TEST_F(StripBatch, an_output_copy_takes_its_name_whole_or_not_at_all) {
    struct Case {
        const char* what;
        bool metadata;  // false: copied as it is
        OutputFaults faults;
        const char* reason;  // empty when the copy is in place; * stands for the target, ^ for the source
    };
    // clang-format off
    const Case cases[] = {
        {"stripped copy moved",                  true,  {},                                    ""},
        {"stripped copy, another file system",   true,  {.move = EXDEV},                       ""},
        {"another file system, the disk is full",true,  {.move = EXDEV, .write = ENOSPC},      "cannot write *: No space left on device (*)"},
        {"stripped copy, the move fails",        true,  {.move = EIO},                         "cannot write *: Input/output error"},
        {"copied as it is",                      false, {},                                    ""},
        {"copied as it is, the read fails",      false, {.read = EIO},                         "cannot read ^: Input/output error"},
        {"copied as it is, the write fails",     false, {.write = EIO},                        "cannot write *: Input/output error"},
        {"the rename into place fails",          false, {.into_place = EIO},                   "cannot write *: Input/output error"},
        {"the name is taken meanwhile",          false, {.into_place = EEXIST},                "* already exists"},
    };
    // clang-format on
    const std::string with = test::jpeg_with({test::exif_app1(), com});
    const std::string without = test::jpeg_with({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir case_dir;
        std::filesystem::create_directory(case_dir.file("photos"));
        const std::string path = case_dir.file("photos/a.jpg");
        const std::string out_dir = case_dir.file("out");
        const std::string target = out_dir + "/a.jpg";
        test::write_file(path, c.metadata ? with : without);
        OutputOps ops(c.faults);
        StripOptions options;
        options.output_dir = out_dir;
        std::vector<FileRec> files = {file_rec_of(path)};
        log.entries.clear();
        const StripOutcome out = strip_batch(files, log, progress, {}, flags, options, ops);
        std::string reason = c.reason;
        // Puts in the paths, which are known only once the case's folder exists. The loop is
        // needed because the text for a full disk has two stars. It ends because the paths put in
        // contain no star themselves.
        for (std::size_t at; (at = reason.find('*')) != std::string::npos;) reason.replace(at, 1, target);
        for (std::size_t at; (at = reason.find('^')) != std::string::npos;) reason.replace(at, 1, path);
        EXPECT_EQ(c.metadata ? with : without, test::read_file(path));
        if (reason.empty()) {
            EXPECT_EQ((std::set<std::string>{"a.jpg"}), names_below(out_dir));
            EXPECT_EQ(0, out.errors);
            // The classic result again: without the Exif and the comment, with the 18-byte header
            // added.
            const std::size_t stripped_size = with.size() - test::exif_app1().size() - com.size() + 18;
            if (c.metadata) {
                EXPECT_EQ(stripped_size, test::read_file(target).size());
            } else {
                EXPECT_EQ(without, test::read_file(target));
            }
        } else {
            EXPECT_EQ("a.jpg -> Error: " + reason, log.entries.at(0));
            // Hidden names are listed too, so the 4 bytes written before a failed copy must be
            // gone as well.
            EXPECT_EQ(std::set<std::string>{}, names_below(out_dir));
            EXPECT_EQ(1, out.errors);
        }
    }
}

// Opening a FIFO to read waits until someone opens it to write, so a run that opened first and
// looked at the type later would hang here. Links are judged by what they lead to, so the link to
// the FIFO and the one to the device are refused as well.
TEST_F(StripBatch, a_fifo_socket_or_device_is_never_opened) {
    ASSERT_EQ(0, ::mkfifo(dir.file("pipe.jpg").c_str(), 0600));
    std::filesystem::create_symlink(dir.file("pipe.jpg"), dir.file("link to pipe.jpg"));
    std::filesystem::create_symlink("/dev/null", dir.file("device.jpg"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir.file("socket.jpg");
    // Has to be strictly less, as strcpy also writes the closing zero into sun_path. A scratch
    // folder with a very long path stops the test here, before anything is written past the field.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    // bind creates the entry in the folder. Nothing has to listen on the socket for that.
    ASSERT_EQ(0, ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    for (const bool output : {false, true}) {
        SCOPED_TRACE(output ? "output folder" : "in place");
        StripOptions options;
        if (output) options.output_dir = dir.file("out");
        for (const unsigned jobs : {1u, 2u}) {
            // The rounds can share the files, because a refused file is left as it is and the next
            // round must find the same four.
            options.jobs = jobs;
            const StripOutcome out =
                run({"pipe.jpg", "link to pipe.jpg", "device.jpg", "socket.jpg"}, real_file_ops(), {}, options);
            EXPECT_EQ((std::vector<std::string>{"pipe.jpg -> Error: not a regular file",
                                                "link to pipe.jpg -> Error: not a regular file",
                                                "device.jpg -> Error: not a regular file",
                                                "socket.jpg -> Error: not a regular file", "\r\nFiles processed: 0"}),
                      log.entries);
            EXPECT_EQ(4, out.errors);
        }
    }
    ::close(sock);
}

TEST_F(StripBatch, a_path_the_listing_could_not_take_is_an_error_entry) {
    // The window hands the run the listing's paths as they are.
    const std::string bytes = test::jpeg_with({com});
    put("a.jpg", bytes);
    std::vector<FileRec> files = {file_rec_of(dir.file("a.jpg")), file_rec_of(dir.file("gone.jpg"))};
    // The photo is there and could be stripped, so only this text keeps the run away from it. The
    // run repeats the text as the reason and counts the file as an error.
    files[0].error = "Permission denied";
    files[1].error = "No such file or directory";
    const StripOutcome out = strip_batch(files, log, progress, {}, flags);
    EXPECT_EQ((std::vector<std::string>{"a.jpg -> Error: Permission denied",
                                        "gone.jpg -> Error: No such file or directory", "\r\nFiles processed: 0"}),
              log.entries);
    EXPECT_EQ(2, out.errors);
    EXPECT_EQ(bytes, test::read_file(dir.file("a.jpg")));
}

TEST_F(StripBatch, a_full_disk_names_where_it_is_full) {
    test::TempDir case_dir;
    const std::string path = case_dir.file("a.jpg");
    test::write_file(path, test::jpeg_with({test::exif_app1(), com}));
    // The seemingly different device makes the run copy the stripped file beside the photo, and
    // that copy fails. The temporary folder and the photo's folder can be on different disks, so
    // the entry ends with the folder whose disk is full.
    FailingOps ops({.copy = ENOSPC, .other_device = true});
    std::vector<FileRec> files = {file_rec_of(path)};
    strip_batch(files, log, progress, {}, flags, ops);
    EXPECT_EQ(
        "a.jpg -> Error: cannot copy the stripped file into place: No space left on device (" + case_dir.path() + "/)",
        log.entries.at(0));
}

// libjpeg's own text for a message with the values given, as its error
// manager writes it.
std::string libjpeg_text(int code, const std::vector<int>& values) {
    // Only err is filled in and no decompressor is created, since format_message works from the
    // code and the values in the error manager alone.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr mgr{};
    cinfo.err = jpeg_std_error(&mgr);
    mgr.msg_code = code;
    // libjpeg has room for eight integers here, so a caller must not pass more.
    for (std::size_t i = 0; i < values.size(); ++i) mgr.msg_parm.i[i] = values[i];
    char text[JMSG_LENGTH_MAX];
    (*mgr.format_message)(reinterpret_cast<j_common_ptr>(&cinfo), text);
    return text;
}

TEST_F(StripBatch, a_header_libjpeg_refuses_is_named_in_libjpeg_words) {
    struct Case {
        const char* name;
        std::string bytes;
        StripMode mode;
        int code;
        std::vector<int> values;
    };
    // The first file ends inside a comment, before an image has begun. The second does not start
    // with SOI, and libjpeg's text for that shows the first two bytes, so N and O are passed as
    // its values.
    const Case cases[] = {
        {"cut.jpg", std::string("\xFF\xD8\xFF\xFE\x00\x40hel", 9), StripMode::classic, JERR_NO_IMAGE, {}},
        {"text.jpg", "NOT A JPEG FILE", StripMode::all_metadata, JERR_NO_SOI, {'N', 'O'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.bytes);
        StripOptions options;
        options.mode = c.mode;
        run({c.name}, real_file_ops(), {}, options);
        // Number and text both come from the libjpeg in use, so the expected entry follows its
        // wording and is not tied to one release.
        EXPECT_EQ(std::string(c.name) + " -> Error: JPEG error #" + std::to_string(c.code) + ": " +
                      libjpeg_text(c.code, c.values),
                  log.entries.at(0));
    }
}

}  // namespace
}  // namespace pixelvane
