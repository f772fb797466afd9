/*
 * Tests putting backups back over stripped files: a restore may replace only what a strip wrote,
 * and a refusal has to leave both the file and its backup as they were. The first tests build
 * small files by hand and run restore_batch on them through the restore helper, with RestoreOps
 * standing in for the file system where a step has to fail or be disturbed. The later ones run a
 * real strip, change the result with apply and compare the restore's answer with the one
 * check_restores works out. Those depend on the record a strip leaves in an extended attribute, so
 * they are skipped where the file system keeps none. The last tests cover the text form of that
 * record and its copying along with the file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <xxhash.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/fnv_hash.h"
#include "base/posix_io.h"
#include "batch/folder_lock.h"
#include "batch/restore.h"
#include "batch/strip_batch.h"
#include "byte_builder.h"
#include "corpus.h"
#include "run_fakes.h"
#include "tiff_builder.h"

namespace pixelvane {
namespace {

using test::segment;

using test::NoProgress;
using test::RecordingLog;

// The pieces of a JPEG file as the two strips see them: the image data from
// the first scan's tables on (tiny_jpeg after its SOI) and what may follow it.
const std::string soi = "\xFF\xD8";
const std::string exif = test::exif_app1();
const std::string comment = segment(0xFE, std::string(200, 'c'));
// The length 14 is given because the payload holds NUL bytes, at which a plain C string would end:
// 5 bytes of identifier, 2 of version, 1 of unit, 2 + 2 of density (0x012C = 300) and 2 of
// thumbnail size.
const std::string jfif = segment(0xE0, std::string("JFIF\0\x01\x02\x01\x01\x2C\x01\x2C\0\0", 14));
// The two bytes of the SOI are cut off so that segments can be put between soi and image when a
// test joins the pieces.
const std::string image = test::tiny_jpeg().substr(2);
const std::string trailer = "data after the image";

// Sets the modification time of path to that of other, moved by shift.
void set_time_like(const std::string& path, const std::string& other, std::chrono::seconds shift) {
    struct stat st;
    ASSERT_EQ(0, ::stat(other.c_str(), &st));
    // The shift goes into the seconds only and the nanoseconds are copied, so a shift of 0 gives
    // exactly the same modification time. The access time is taken over unshifted.
    const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + shift.count(), st.st_mtim.tv_nsec}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// Runs restore_batch on the paths with real file operations unless a test passes its own. The
// outcome holds the counts; the messages end up in log.
RestoreOutcome restore(const std::vector<std::string>& paths, RecordingLog& log, FileOps& ops = real_file_ops(),
                       const std::function<void()>& pump = {}, RunFlags* given_flags = nullptr) {
    std::vector<FileRec> files;
    for (const std::string& p : paths) files.push_back(file_rec_of(p));
    RunFlags flags;
    // A test passes its own flags when its pump has to ask for a stop while the run is going on;
    // otherwise a fresh set serves this one call.
    RunFlags& used = given_flags ? *given_flags : flags;
    const RestoreOutcome out = restore_batch(files, log, pump, used, ops);
    // However the run ends, by success, refusal or stop, it has to clear run_active again.
    EXPECT_FALSE(used.run_active);
    return out;
}

// The files are written directly, not by a strip, so they carry no record and the decision rests
// on comparing their bytes with the backup. Both the classic form, which keeps the trailer, and
// the all-metadata form, which drops it, count as stripped from the original. Cases with an equal
// modification time are refused too: the time alone proves nothing.
TEST(restore, puts_the_backup_back_only_over_the_file_stripped_from_it) {
    struct Case {
        const char* what;
        std::string backup;
        // No value means that no file is created, while an empty string creates a file of zero
        // bytes. Both count as a name that holds nothing worth keeping, and the backup goes back.
        std::optional<std::string> now;  // none: the name holds nothing
        bool same_time;                  // the name's file has the backup's modification time
        bool restored;
    };
    const std::string original = soi + exif + comment + image + trailer;
    std::string other_scan = soi + image;
    // The third byte from the end lies just before the two-byte end marker. The length stays that
    // of a stripped file, so only comparing the image data itself can tell the two apart.
    other_scan[other_scan.size() - 3] ^= 0x55;  // one byte of the entropy-coded data
    // clang-format off
    const Case cases[] = {
        {"classic strip",                    original,    soi + jfif + image + trailer,            false, true},
        {"all-metadata strip",               original,    soi + image,                             false, true},
        {"strip, then metadata added again", original,    soi + exif + image,                      false, false},
        {"nothing under the name",           original,    std::nullopt,                            false, true},
        {"an empty file (power failure)",    original,    "",                                      false, true},
        {"another picture",                  original,    test::jpeg_with({}, 8, 8),               true,  false},
        {"the picture edited",               original,    other_scan,                              true,  false},
        {"more data than the original",      original,    soi + image + trailer + "more",          true,  false},
        {"not a JPEG, same time",            "PNG bytes", "PNG",                                   true,  false},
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
            // Ten seconds later is the usual order, a strip writing its file after the original
            // was last changed. The file is written before its time is set, as writing would move
            // the time again.
            set_time_like(path, backup, c.same_time ? std::chrono::seconds(0) : std::chrono::seconds(10));
        }
        RecordingLog log;
        const RestoreOutcome out = restore({path}, log);
        // One entry for the file and one for the summary, which is written even when nothing was
        // restored.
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
            // c.now has a value here, since the one case without a file expects a restore and
            // takes the other branch.
            EXPECT_EQ(*c.now, test::read_file(path));
            EXPECT_EQ(c.backup, test::read_file(backup));
            EXPECT_EQ(1, out.errors);
        }
        // Counting the folder's entries also catches leftovers: after a restore only a.jpg
        // remains, after a refusal a.jpg and its backup, and no temporary file in either case.
        EXPECT_EQ(c.restored ? 1 : 2, std::distance(std::filesystem::directory_iterator(dir.path()), {}));
    }
}

// locked.jpg is never created, so its "Permission denied" can only come from the error set in its
// FileRec: an error found while listing is passed on to the log as it stands. Each of the three
// counts both as handled and as an error, and one failure does not keep the next file from its
// turn.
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

// The name holds a newline, a backslash and a byte that is not valid UTF-8. The log shows the
// newline as \x0A and the byte as \xFF, and doubles the backslash so that a name that really
// contains such a sequence reads differently. The escaping is for the log only; the files are
// found under their raw names.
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
    // In the number fields 0 lets the real operation run, and another value is the errno returned
    // in its place without touching the files.
    int exchange = 0;           // every exchange of two names
    bool name_taken = false;    // another file takes the name right before the exchange
    bool written = false;       // another program writes to the file at the name then
    int remove = 0;             // the removal of the stripped file from the backup name
    int rename = 0;             // the replacing rename where names cannot be exchanged
    int rename_no_replace = 0;  // the rename to a name that holds nothing
};

// Passes each operation on to the real FileOps unless a fault is set for it, so one failing step
// can be tried with the steps before and after it really happening on disk.
class RestoreOps : public FileOps {
public:
    explicit RestoreOps(RestoreFaults faults) : faults_(faults) {}
    int exchange_files(const FileAt& a, const FileAt& b) override {
        // taken_ limits the disturbance to the first exchange. A second exchange, such as one that
        // undoes the first, then works on the files as they are.
        if (faults_.name_taken && !taken_) {
            taken_ = true;
            ::unlink(b.path.c_str());
            // After the unlink this creates a new file under the name, as a program does that
            // replaces a file. The written fault below keeps the same file and makes it longer, so
            // the two test different ways of noticing a change.
            test::write_file(b.path, "the user's new file");
        }
        if (faults_.written && !taken_) {
            taken_ = true;
            const int fd = ::open(b.path.c_str(), O_WRONLY | O_APPEND);
            EXPECT_EQ(4, ::write(fd, "more", 4));
            ::close(fd);
        }
        // The error is returned after the disturbances above, so EINVAL together with written
        // gives a file that changed just before the run falls back to a rename.
        return faults_.exchange ? faults_.exchange : FileOps::exchange_files(a, b);
    }
    int remove_file(const FileAt& file) override {
        return faults_.remove ? faults_.remove : FileOps::remove_file(file);
    }
    int rename_file(const FileAt& from, const FileAt& to) override {
        return faults_.rename ? faults_.rename : FileOps::rename_file(from, to);
    }
    int rename_no_replace(const FileAt& from, const FileAt& to) override {
        return faults_.rename_no_replace ? faults_.rename_no_replace : FileOps::rename_no_replace(from, to);
    }

private:
    RestoreFaults faults_;
    bool taken_ = false;
};

// EINVAL from the exchange means that names cannot be exchanged here and leads to a plain rename,
// while EIO ends the restore of that file. If the stripped file cannot be removed from the backup
// name after the exchange, both names have to hold their old contents again. In every refused case
// the original must still be found under the backup name.
TEST(restore, failed_steps_keep_the_backup_and_say_so) {
    struct Case {
        const char* what;
        RestoreFaults faults;
        bool name_holds_nothing;
        const char* reason;      // empty when restored
        // "written" stands for the stripped bytes with "more" appended, and an empty string for a
        // name that holds no file.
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
        // The table is built before the temporary folder exists, so its messages hold a star where
        // the full path of the backup belongs.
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
    // Data after the image, which the classic strip keeps, makes the
    // comparison of the large file take several pieces.
    const std::string large_tail(3 << 20, 'x');
    test::write_file(dir.file("small.jpg.backup-000"), soi + comment + image);
    test::write_file(dir.file("small.jpg"), soi + image);
    test::write_file(dir.file("large.jpg.backup-000"), soi + comment + image + large_tail);
    test::write_file(dir.file("large.jpg"), soi + jfif + image + large_tail);
    RunFlags flags;
    int pumps = 0;
    // A slow pump, so that the comparison pumps between its pieces; the
    // second call asks to stop.
    const auto pump = [&] {
        // Sleeping a little longer than pump_interval makes the next pump due as soon as the next
        // piece has been compared. With a quick pump the whole comparison could end before a
        // second call, and the stop would never be asked for.
        std::this_thread::sleep_for(pump_interval + std::chrono::milliseconds(10));
        if (++pumps == 2) flags.stop_requested = true;
    };
    RecordingLog log;
    const RestoreOutcome out =
        restore({dir.file("small.jpg"), dir.file("large.jpg")}, log, real_file_ops(), pump, &flags);
    // The file whose comparison was stopped gets no entry and is not counted as handled, unlike a
    // refused one, which gets an error entry. The summary is still written.
    EXPECT_EQ((std::vector<std::string>{"small.jpg -> Restored from small.jpg.backup-000.", "\r\nFiles restored: 1"}),
              log.entries);
    EXPECT_EQ(1, out.handled);
    EXPECT_EQ(soi + jfif + image + large_tail, test::read_file(dir.file("large.jpg")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("large.jpg.backup-000")));

    OpenFile current;
    // The same stop seen one level down: a callback that returns false ends the comparison with
    // its own result, so an unfinished comparison is not mistaken for a file that differs.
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
    // The lowest number wins, so a.jpg gets 001 and not 002, which was created first. The number
    // needs at least three digits: 01 is refused and 1000 accepted, as are x01 and the overlong
    // run of zeros refused. Only the last suffix is split off, so d.jpg.backup-000.backup-003
    // belongs to d.jpg.backup-000 and gives d.jpg nothing.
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
    // Forgetting drops the file as a whole: backups 002 and 010 are still in the folder, yet the
    // index does not offer them next.
    index.forget(dir.path(), "a.jpg");
    EXPECT_EQ("", index.first_backup(dir.path(), "a.jpg"));
}

// Both locks are taken within this one process, so the lock has to refuse a second holder even
// there. A kind of lock that a process shares with itself would let this restore through.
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

// ---- Restores after real strips ---------------------------------------------

std::string u16be(std::uint32_t v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string u32be(std::uint32_t v) { return u16be(v >> 16) + u16be(v & 0xFFFF); }

// An MPF APP2 index (big-endian): version, number of pictures, entries
// (attribute, size, offset from the index's byte-order mark), no more
// directories.
std::string mpf_index(const std::vector<std::array<std::uint32_t, 3>>& entries) {
    const auto n = std::uint32_t(entries.size());
    // Offsets count from the "MM" that starts t, not from the segment. The header takes 8 bytes,
    // the field count 2, three fields 36 and the offset of the next directory 4, so the entries
    // start at 50.
    const std::uint32_t entries_at = 8 + 2 + 3 * 12 + 4;
    std::string t = std::string("MM\0\x2A", 4) + u32be(8) + u16be(3);
    t += u16be(0xB000) + u16be(7) + u32be(4) + "0100";
    t += u16be(0xB001) + u16be(4) + u32be(1) + u32be(n);
    // Each entry takes 16 bytes, so two of them make 32. They do not fit into the field's four
    // value bytes, which therefore hold the offset entries_at; the version "0100" above fits and
    // stands in the field itself.
    t += u16be(0xB002) + u16be(7) + u32be(16 * n) + u32be(entries_at);
    t += u32be(0);
    // The closing zero fills the two 16-bit numbers of dependent pictures. The segment's length
    // depends only on the number of entries, never on their values, which two_picture_jpeg relies
    // on.
    for (const auto& e : entries) t += u32be(e[0]) + u32be(e[1]) + u32be(e[2]) + u32be(0);
    return segment(0xE2, std::string("MPF\0", 4) + t);
}

// An Exif segment naming the camera, which the camera group keeps.
std::string camera_exif() {
    test::tiff_builder t(true);
    const int ifd0 = t.add_directory();
    // 0x010F and 0x0110 are TIFF's Make and Model tags.
    t.add_ascii(ifd0, 0x010F, "Pixelvane");
    t.add_ascii(ifd0, 0x0110, "Pair-1");
    return test::exif_segment(t.bytes());
}

// A stereo pair as cameras write it: the first picture with its Exif, a
// comment and the MPF index, then the second picture with an Exif and a
// comment of its own.
std::string two_picture_jpeg() {
    const std::string camera = camera_exif();
    const std::string second = test::jpeg_with({camera, segment(0xFE, "second picture's comment")}, 8, 8);
    const std::string note = segment(0xFE, "first picture's comment");
    const auto index = [&](std::uint32_t first_size, std::uint32_t second_at) {
        return mpf_index({{0x20020002, first_size, 0}, {0x00020002, std::uint32_t(second.size()), second_at}});
    };
    // The index has to state the size of the picture that contains it. One with zeros has the same
    // length as the final one, 90 bytes for two entries, so measuring the picture with it gives
    // the final size.
    const auto first_size = std::uint32_t(test::jpeg_with({camera, note, index(0, 0)}).size());
    // The position of the index's byte-order mark in the file: after the SOI, the two segments and
    // 8 bytes of the MPF segment (marker 2, length 2, "MPF\0" 4). The second picture starts at
    // first_size, which counted from that mark is first_size - origin.
    const auto origin = std::uint32_t(soi.size() + camera.size() + note.size() + 8);
    return test::jpeg_with({camera, note, index(first_size, first_size - origin)}) + second;
}

// A file of the checked-in test data.
std::string test_data(const std::string& name) {
    return test::read_file(std::string(PIXELVANE_TEST_DATA_DIR) + "/" + name);
}

// The bytes with a standard CRC-32 (as PNG chunks carry it).
std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of crc.
        crc ^= static_cast<unsigned char>(c);
        // 0 - (crc & 1) is a mask: all ones when the lowest bit is set, so that the polynomial is
        // applied, and zero when it is not.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// The metadata an editor writes into a stripped file: a comment after the
// JPEG's SOI, a text chunk after the PNG's header chunk.
std::string with_comment(const std::string& file) {
    // Anything that does not start with an SOI is taken to be a PNG, so other formats must not be
    // passed in.
    if (file.starts_with(soi)) return soi + segment(0xFE, "added later") + file.substr(soi.size());
    const std::string body = std::string("tEXt") + "Comment" + '\0' + "added later";
    // The length field counts the data without the four type bytes, 23 - 4 = 19 here, while the
    // CRC covers type and data.
    const std::string chunk = u32be(std::uint32_t(body.size() - 4)) + body + u32be(crc32_of(body));
    // The PNG signature takes 8 bytes and the header chunk 25: length 4, type 4, data 13 and CRC
    // 4. The header has to stay the first chunk.
    constexpr std::size_t after_ihdr = 8 + 25;
    return file.substr(0, after_ihdr) + chunk + file.substr(after_ihdr);
}

StripOptions strip_options(StripMode mode, KeepGroups keep) {
    StripOptions options;
    options.mode = mode;
    options.keep = keep;
    options.jobs = 1;
    return options;
}

// Strips the file with the options, through the batch run; the entry.
std::string strip_with(const std::string& path, const StripOptions& options) {
    std::vector<FileRec> files = {file_rec_of(path)};
    NoProgress progress;
    RecordingLog log;
    RunFlags flags;
    strip_batch(files, log, progress, {}, flags, options);
    return log.entries.at(0);
}

// Callers turn a missing record into an empty text, which parse_strip_record refuses like a
// malformed one.
std::optional<std::string> record_of(const std::string& path) {
    const OpenFile file = open_regular_file(path);
    return attribute_of(file.fd.get(), strip_record_attribute);
}

void set_record(const std::string& path, const std::string& text) {
    // A descriptor opened for reading is enough to set an attribute, and it leaves the file's
    // bytes and modification time alone.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(0, set_attribute(fd.get(), strip_record_attribute, text));
}

// The file must have a record, as removing a missing attribute fails.
void drop_record(const std::string& path) { ASSERT_EQ(0, ::removexattr(path.c_str(), strip_record_attribute)); }

// Writes bytes into the file in place (its inode, so its record, stays) and
// gives it the modification time it had, or the one of time_from.
void rewrite_in_place(const std::string& path, const std::string& bytes, const std::string& time_from) {
    struct stat st;
    // The times are read before the file is opened: time_from may be path itself, and O_TRUNC
    // would already have changed its modification time.
    ASSERT_EQ(0, ::stat(time_from.c_str(), &st));
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_EQ(0, write_all(fd.get(), bytes.data(), bytes.size()));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // This has to come after the write, which sets the modification time to now.
    ASSERT_EQ(0, ::futimens(fd.get(), times));
}

// What happens to the stripped file before the restore.
enum class Edit {
    // A new value needs its case in apply and a place in all_edits. If it changes the file's bytes
    // it also belongs in refuses_always, and if it leaves a record that still fits them, in
    // record_trusted of check_restores. Test traces show the value's position as a number.
    none,
    record_dropped,     // a file system that keeps no records (FAT), or a copy without it
    record_garbled,     // a record this program did not write
    record_other_file,  // a record whose size and hash are another file's
    record_fnv,         // the record as earlier versions wrote it (an FNV-1a hash)
    touch_r,            // bytes changed in place, the modification time set back (touch -r)
    cp_p,               // the original copied over it with its time (cp -p)
    metadata_added,     // an editor wrote the file anew with a comment in it
};

// Applies the edit to the stripped file at path, whose original is at backup.
void apply(Edit edit, const std::string& path, const std::string& backup) {
    const std::string stripped = test::read_file(path);
    switch (edit) {
        case Edit::none:
            return;
        case Edit::record_dropped:
            return drop_record(path);
        case Edit::record_garbled:
            return set_record(path, "mode=some keep= size=x fnv1a64=zz");
        case Edit::record_other_file: {
            StripRecord other = parse_strip_record(*record_of(path)).value();
            // Only the lowest bit of the hash changes and the size still fits, so the run has to
            // compare hashes to see that the record is not this file's.
            other.hash ^= 1;
            return set_record(path, strip_record_text(other));
        }
        case Edit::record_fnv: {
            StripRecord earlier = parse_strip_record(*record_of(path)).value();
            Fnv1a64 hash;
            hash.add(stripped);
            earlier.hash = hash.value();
            // The hash and its kind change together: the kind selects the key the hash is written
            // under, and with it the function the restore has to check with.
            earlier.hash_kind = ContentHash::fnv1a64;
            return set_record(path, strip_record_text(earlier));
        }
        case Edit::touch_r: {
            std::string changed = stripped;
            // The size, the modification time and the record all stay as the strip left them, so
            // only the hash of the contents shows the change.
            changed[changed.size() - 10] ^= 0x01;
            return rewrite_in_place(path, changed, path);
        }
        case Edit::cp_p:
            // The name now holds the original's own bytes and still has the strip's record. As
            // these are not the bytes the strip wrote, the restore has to refuse this too.
            return rewrite_in_place(path, test::read_file(backup), backup);
        case Edit::metadata_added:
            // An editor that writes a new file leaves no record on it. The rewrite below keeps the
            // inode, so the record has to be taken off by hand.
            drop_record(path);
            return rewrite_in_place(path, with_comment(stripped), path);
    }
}

// These edits change the file's bytes, so neither the record nor a comparison with the backup can
// match. The others touch the record at most.
bool refuses_always(Edit edit) { return edit == Edit::touch_r || edit == Edit::cp_p || edit == Edit::metadata_added; }

// True when the file system of folder keeps the records of strips.
bool keeps_records(const std::string& folder) {
    test::write_file(folder + "/probe", "x");
    const UniqueFd fd(::open((folder + "/probe").c_str(), O_RDONLY | O_CLOEXEC));
    // Asks by setting the attribute on a real file, since whether it is kept depends on the file
    // system under the folder.
    const bool kept = set_attribute(fd.get(), strip_record_attribute, "x") == 0;
    ::unlink((folder + "/probe").c_str());
    return kept;
}

struct Picture {
    const char* what;
    const char* name;
    std::string bytes;
};

struct Strip {
    const char* what;
    StripOptions options;
};

// Only the last strip keeps groups, so it is the one whose restore depends on the record; the
// other two can be recognized from the backup alone.
const Strip strips[] = {
    {"classic", strip_options(StripMode::classic, 0)},
    {"--all", strip_options(StripMode::all_metadata, 0)},
    {"--all --keep date,camera",
     strip_options(StripMode::all_metadata, unsigned(KeepGroup::date) | unsigned(KeepGroup::camera))},
};

// Strips the picture, edits the stripped file and restores it: the backup
// comes back only when the name holds exactly what the strip wrote, which
// without the strip's record is known for the modes without groups.
void check_restores(const Picture& picture, const Strip& strip, Edit edit) {
    SCOPED_TRACE(std::string(picture.what) + ", " + strip.what + ", edit " + std::to_string(int(edit)));
    test::TempDir dir;
    test::TmpdirOverride tmpdir(dir.file("tmp"));
    const std::string path = dir.file(picture.name);
    const std::string backup = path + ".backup-000";
    test::write_file(path, picture.bytes);
    ASSERT_THAT(strip_with(path, strip.options), ::testing::HasSubstr("Shrunk"));
    const std::optional<StripRecord> record = parse_strip_record(record_of(path).value_or(""));
    ASSERT_TRUE(record);
    EXPECT_EQ((StripRecipe{strip.options.mode == StripMode::all_metadata, strip.options.keep}), record->recipe);
    // The recorded size is that of the stripped file, not of the original.
    EXPECT_EQ(std::int64_t(test::read_file(path).size()), record->size);
    apply(edit, path, backup);
    const std::string before_restore = test::read_file(path);
    const bool record_trusted = edit == Edit::none || edit == Edit::record_fnv;
    // With record_dropped, the classic strip (keep 0) is still restored, while the strip with
    // date,camera is refused because nothing tells which groups it kept. With record_fnv both are
    // restored, and with touch_r neither is.
    const bool restored = !refuses_always(edit) && (record_trusted || strip.options.keep == 0);
    RecordingLog log;
    restore({path}, log);
    if (restored) {
        EXPECT_EQ(std::string(picture.name) + " -> Restored from " + picture.name + ".backup-000.", log.entries.at(0));
        EXPECT_TRUE(picture.bytes == test::read_file(path));
        EXPECT_FALSE(std::filesystem::exists(backup));
    } else {
        EXPECT_EQ(std::string(picture.name) + " -> Error: the name holds another file (backup kept)",
                  log.entries.at(0));
        EXPECT_TRUE(before_restore == test::read_file(path));
        EXPECT_TRUE(picture.bytes == test::read_file(backup));
    }
}

constexpr Edit all_edits[] = {Edit::none,       Edit::record_dropped, Edit::record_garbled, Edit::record_other_file,
                              Edit::record_fnv, Edit::touch_r,        Edit::cp_p,           Edit::metadata_added};

// Three pictures, three strips and eight edits make 72 runs, each in a folder of its own. The skip
// comes first because check_restores asserts that the strip left a record.
TEST(restore, puts_back_what_each_strip_wrote_and_keeps_every_edit) {
    test::TempDir probe;
    if (!keeps_records(probe.path())) GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    const Picture pictures[] = {
        {"JPEG", "photo.jpg", test_data("jpeg/photo.jpg")},
        {"PNG", "photo.png", test_data("png/photo.png")},
        {"two-picture JPEG", "pair.jpg", two_picture_jpeg()},
    };
    for (const Picture& picture : pictures)
        for (const Strip& strip : strips)
            for (const Edit edit : all_edits) check_restores(picture, strip, edit);
}

TEST(restore, puts_back_multi_picture_files_of_cameras_and_phones) {
    const std::string folder = PIXELVANE_CORPUS_FORMATS_DIR;
    PIXELVANE_SKIP_WITHOUT_CORPUS(folder);
    test::TempDir probe;
    if (!keeps_records(probe.path())) GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    const char* const names[] = {"mpo_nintendo_3ds_stereo_1.mpo", "pixel_8_pro_ultra_hdr.jpg",
                                 "iphone_13_mini_apple_gainmap.jpg", "motion_photo_samsung_sm-j327t1_made.jpg"};
    int checked = 0;
    for (const char* name : names) {
        const std::string file = folder + "/" + name;
        if (!std::filesystem::exists(file)) continue;
        const Picture picture{name, name, test::read_file(file)};
        for (const Strip& strip : strips)
            for (const Edit edit : {Edit::none, Edit::record_dropped, Edit::touch_r})
                check_restores(picture, strip, edit);
        ++checked;
    }
    if (checked == 0) {
        // Single files may be absent from the corpus, but finding none of them is a failure where
        // the shared folder is present; elsewhere the test is skipped, so that it does not pass
        // without having checked anything.
        if (test::shared_dir_present()) FAIL() << "the formats corpus holds none of the multi-picture JPEG files";
        GTEST_SKIP() << "the formats corpus holds none of the multi-picture JPEG files";
    }
}

TEST(strip_record, reads_back_what_it_writes_and_nothing_else) {
    const StripRecord record{
        {true, unsigned(KeepGroup::date) | unsigned(KeepGroup::location)}, 1234, 0x00112233aabbccddULL};
    // The exact text is pinned because records stay on files between runs: a changed key, order or
    // number of digits would make existing ones unreadable. The hash keeps its leading zeros to
    // fill 16 digits.
    EXPECT_EQ("mode=all keep=date,location size=1234 xxh3=00112233aabbccdd", strip_record_text(record));
    EXPECT_EQ(record, parse_strip_record(strip_record_text(record)));
    // Records of earlier versions hold an FNV-1a hash.
    const StripRecord earlier{{false, 0}, 7, 0xFF, ContentHash::fnv1a64};
    EXPECT_EQ(earlier, parse_strip_record("mode=classic keep= size=7 fnv1a64=00000000000000ff"));
    EXPECT_EQ("mode=classic keep= size=7 fnv1a64=00000000000000ff", strip_record_text(earlier));
    // The parser takes only the exact form: four fields in fixed order, known names, a size of
    // digits alone and a hash of 16 hex digits. Groups with the classic mode are refused as well,
    // since that mode has none. A refused record counts as no record, so the restore falls back to
    // comparing with the backup.
    for (const char* text :
         {"", "mode=all keep= size=7", "mode=all keep= size=7 xxh3=00000000000000ff extra",
          "mode=best keep= size=7 xxh3=00000000000000ff", "mode=classic keep=date size=7 xxh3=00000000000000ff",
          "mode=all keep=colour size=7 xxh3=00000000000000ff", "mode=all keep= size=-7 xxh3=00000000000000ff",
          "mode=all keep= size=7x xxh3=00000000000000ff", "mode=all keep= size=7 xxh3=ff",
          "mode=all keep= size=7 fnv1a64=ff", "mode=all keep= size=7 xxh3=0000000000000xff",
          "mode=all keep= size=7 md5=00000000000000ff",
          "mode=all keep= size=7 fnv1a64=00000000000000ff xxh3=00000000000000ff",
          "keep= mode=all size=7 xxh3=00000000000000ff"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(std::nullopt, parse_strip_record(text));
    }
}

TEST(strip_record, goes_with_a_copy_of_the_file) {
    test::TempDir dir;
    if (!keeps_records(dir.path())) GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    test::write_file(dir.file("stripped"), "stripped bytes");
    {
        const UniqueFd fd(::open(dir.file("stripped").c_str(), O_RDONLY | O_CLOEXEC));
        // record_strip works out the size and the hash from the open file itself; it is given only
        // the recipe.
        ASSERT_EQ(0, record_strip(fd.get(), {true, 0}));
    }
    const std::optional<StripRecord> record = parse_strip_record(record_of(dir.file("stripped")).value_or(""));
    ASSERT_TRUE(record);
    EXPECT_EQ((StripRecord{{true, 0}, 14, XXH3_64bits("stripped bytes", 14)}), *record);
    ASSERT_EQ(0, real_file_ops().copy_new_file(file_at_path(dir.file("stripped")), file_at_path(dir.file("copy"))));
    // The record was found to be present above, so this cannot pass by both files having none.
    EXPECT_EQ(record_of(dir.file("stripped")), record_of(dir.file("copy")));
}

}  // namespace
}  // namespace pixelvane
