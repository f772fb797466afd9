/*
 * Checks how runs that share a folder keep out of each other's way. Temporary files and private
 * folders carry the number of their process in their names, so a later run can tell leftovers of
 * an ended process from the work of a live one. FolderLocks holds folders for a run, refuses those
 * another run holds and bounds how many it keeps open. The tests use separate FolderLocks objects
 * in one process as separate runs, and strip_batch to see the effect on a whole run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <optional>
#include <set>

#include "batch/folder_lock.h"
#include "batch/strip_batch.h"
#include "byte_builder.h"
#include "run_fakes.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

using test::NoProgress;
using test::RecordingLog;

// The number of a process that has ended: a child that exits at once.
long ended_process() {
    // The child leaves through _exit, which skips the exit handlers and buffered output it
    // inherited from the test. The wait matters too: until the parent collects it, an ended child
    // still counts as an existing process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return long(child);
}

// A set, because directory_iterator gives the names in no specified order.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().native());
    return names;
}

TEST(folder_lock, temporary_names_tell_their_process) {
    struct Case {
        long owner;
        const char* name;
    };
    // 0 means the name is not one of these files. Both numbers need at least one digit and nothing
    // but digits, and the name has to match from the leading dot to ".tmp", so a trailing "~" is
    // enough to refuse it.
    for (const Case& c :
         {Case{123, ".pixelvane-123-0.tmp"}, Case{7, ".pixelvane-7-42.tmp"}, Case{0, ".pixelvane-123-0.tmp~"},
          Case{0, "pixelvane-123-0.tmp"}, Case{0, ".pixelvane--0.tmp"}, Case{0, ".pixelvane-123-.tmp"},
          Case{0, ".pixelvane-12a-0.tmp"}, Case{0, ".pixelvane-123.tmp"}, Case{0, "pixelvane.tmp"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.owner, temp_file_owner(c.name));
    }
}

TEST(folder_lock, private_folder_names_tell_their_process) {
    struct Case {
        long owner;
        const char* name;
    };
    // These names have no leading dot and end in exactly six letters or digits: five, seven or a
    // "." among them give 0, as does a missing or malformed process number.
    for (const Case& c :
         {Case{123, "pixelvane-123-aB3xYz"}, Case{7, "pixelvane-7-000000"}, Case{0, "pixelvane-123-aB3xY"},
          Case{0, "pixelvane-123-aB3xYzz"}, Case{0, "pixelvane-aB3xYz"}, Case{0, "pixelvane--aB3xYz"},
          Case{0, "pixelvane-12a-aB3xYz"}, Case{0, "pixelvane-123-aB.xYz"}, Case{0, ".pixelvane-123-aB3xYz"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.owner, temp_dir_owner(c.name));
    }
}

// A run killed outright leaves its private folder with full copies in it;
// the next run removes it, and only it.
TEST(folder_lock, a_run_removes_the_private_folders_of_ended_runs) {
    test::TempDir dir;
    // Makes dir the place for temporary files, so that the run looks for leftovers among the
    // folders made below.
    test::TmpdirOverride tmpdir{dir.path()};
    const std::string ended = "pixelvane-" + std::to_string(ended_process()) + "-Ab12Cd";
    // The test's own process is running, so a folder with its number must stay.
    const std::string own = "pixelvane-" + std::to_string(::getpid()) + "-Ab12Cd";
    const std::string alive = "pixelvane-1-Ab12Cd";  // init lives as long as the system
    for (const std::string& name : {ended, own, alive}) {
        fs::create_directory(dir.file(name));
        test::write_file(dir.file(name + "/pixelvane.tmp"), "a copy");
    }
    // Only folders go: a file of that name stays.
    const std::string ended_file = "pixelvane-" + std::to_string(ended_process()) + "-Ef34Gh";
    test::write_file(dir.file(ended_file), "x");
    test::write_file(dir.file("photo.jpg"), test::jpeg_with({}));

    RecordingLog log;
    NoProgress progress;
    RunFlags flags;
    std::vector<FileRec> files = {file_rec_of(dir.file("photo.jpg"))};
    strip_batch(files, log, progress, {}, flags);
    // Of the three folders only the ended run's is gone, together with the file inside it.
    EXPECT_EQ((std::set<std::string>{own, alive, ended_file, "photo.jpg"}), names_in(dir.path()));
    // The run has done the work already: what remains belongs to live processes or is not a
    // folder, so there is nothing to count.
    EXPECT_EQ(0, remove_stale_temp_dirs(dir.path()));
}

TEST(folder_lock, the_first_lock_of_a_folder_removes_what_ended_runs_left) {
    test::TempDir dir;
    const std::string ended = ".pixelvane-" + std::to_string(ended_process()) + "-0.tmp";
    const std::string own = ".pixelvane-" + std::to_string(::getpid()) + "-0.tmp";
    const std::string alive = ".pixelvane-1-0.tmp";  // init lives as long as the system
    for (const std::string& name : {ended, own, alive, std::string("photo.jpg")}) test::write_file(dir.file(name), "x");
    // Only files go: a folder or a link of that name stays.
    const std::string ended_folder = ".pixelvane-" + std::to_string(ended_process()) + "-1.tmp";
    // Its number is that of an ended process too, so only its being a folder keeps it.
    fs::create_directory(dir.file(ended_folder));

    FolderLocks locks;
    // Taking the lock is what triggers the clean-up; no other call is made before the names are
    // compared.
    ASSERT_TRUE(locks.lock(dir.path()));
    EXPECT_EQ((std::set<std::string>{own, alive, ended_folder, "photo.jpg"}), names_in(dir.path()));
}

TEST(folder_lock, a_folder_is_held_by_one_run_at_a_time) {
    test::TempDir dir;
    fs::create_directory_symlink(dir.path(), dir.file("again"));
    // An optional, so that reset() can end the first run in the middle of the test and free the
    // folder for the second.
    std::optional<FolderLocks> first(std::in_place);
    ASSERT_TRUE(first->lock(dir.path()));
    // The same folder by another path is the run's own.
    EXPECT_TRUE(first->lock(dir.file("again")));
    FolderLocks second;
    // Refused although both objects live in the same process: the lock belongs to the FolderLocks
    // that took it. The reason names the folder by the path the caller gave.
    const StepResult refused = second.lock(dir.path());
    EXPECT_FALSE(refused);
    EXPECT_EQ("another pixelvane run is working in " + dir.path(), refused.reason);
    first.reset();
    EXPECT_TRUE(second.lock(dir.path()));
    // A folder that cannot be opened is worked in unlocked; its steps report
    // what fails.
    EXPECT_TRUE(second.lock(dir.file("missing")));
}

TEST(folder_lock, a_run_over_many_folders_holds_a_bounded_number_of_them) {
    test::TempDir dir;
    // Counts the entries of /proc/self/fd. The descriptor that the iterator itself opens is in
    // both counts and cancels out.
    const auto open_descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
    const auto before = open_descriptors();
    FolderLocks locks;
    // 100 folders more than may be held, so earlier ones have to be let go while each new lock
    // still succeeds.
    const std::size_t count = FolderLocks::max_held + 100;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string folder = dir.file(std::to_string(i));
        fs::create_directory(folder);
        ASSERT_TRUE(locks.lock(folder)) << folder;
    }
    EXPECT_LE(open_descriptors() - before, std::ptrdiff_t(FolderLocks::max_held));
}

// The steps on a folder's files name them relative to the folder held open:
// one descriptor for the folder by any path, which opening does not lock,
// open for as long as a caller keeps it, after the run let go of it too.
TEST(folder_lock, a_folder_stays_open_while_its_steps_use_it) {
    test::TempDir dir;
    fs::create_directory(dir.file("photos"));
    fs::create_directory_symlink(dir.file("photos"), dir.file("again"));
    test::write_file(dir.file("photos/a.jpg"), "x");
    FolderLocks locks;
    const FolderLocks::OpenFolder photos = locks.open(dir.file("photos"));
    ASSERT_TRUE(photos);
    // Equal descriptors show that the link leads to the folder already open, not to a second
    // opening of it.
    EXPECT_EQ(photos->get(), locks.open(dir.file("again"))->get());
    EXPECT_FALSE(locks.open(dir.file("missing")));
    FolderLocks other_run;
    // Succeeds only because open() took no lock; from here on the other run holds the folder, and
    // lock() on the first object is refused.
    ASSERT_TRUE(other_run.lock(dir.file("photos")));
    EXPECT_FALSE(locks.lock(dir.file("photos")));
    // Opens more folders than may be held, to push photos out of those that locks keeps. From then
    // on only the handle above keeps its descriptor open.
    for (std::size_t i = 0; i < FolderLocks::max_held + 10; ++i) {
        const std::string folder = dir.file(std::to_string(i));
        fs::create_directory(folder);
        ASSERT_TRUE(locks.open(folder)) << folder;
    }
    struct stat st;
    // Looking up a.jpg also tells photos from another folder that had been given the same
    // descriptor number: the numbered folders are empty.
    EXPECT_EQ(0, ::fstatat(photos->get(), "a.jpg", &st, 0));
}

TEST(folder_lock, a_strip_leaves_a_folder_another_run_holds_alone) {
    test::TempDir dir;
    test::TempDir tmp;
    // A temporary folder apart from the photos, so that the check at the end sees only what the
    // runs left there.
    test::TmpdirOverride tmpdir(tmp.path());
    const std::string bytes = test::jpeg_with({test::exif_app1()});
    fs::create_directory(dir.file("photos"));
    test::write_file(dir.file("photos/a.jpg"), bytes);
    test::write_file(dir.file("photos/b.jpg"), bytes);
    FolderLocks other_run;
    ASSERT_TRUE(other_run.lock(dir.file("photos")));

    struct Case {
        const char* what;
        bool dry_run;
        std::string output_dir;
        bool refused;
    };
    // What counts is the folder written to: photos is held throughout, yet a run that writes
    // elsewhere or not at all goes ahead.
    const Case cases[] = {
        {"in place", false, "", true},
        {"a dry run writes nothing and holds nothing", true, "", false},
        {"to another output folder", false, dir.file("out"), false},
        {"to the held folder", false, dir.file("photos"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FileRec> files = {file_rec_of(dir.file("photos/a.jpg")), file_rec_of(dir.file("photos/b.jpg"))};
        StripOptions options;
        options.dry_run = c.dry_run;
        options.output_dir = c.output_dir;
        options.jobs = 2;
        RecordingLog log;
        NoProgress progress;
        RunFlags flags;
        const StripOutcome out = strip_batch(files, log, progress, {}, flags, options);
        // The message names the folder that could not be locked: the photos' own for a run in
        // place, otherwise the output folder.
        const std::string refusal = " -> Error: another pixelvane run is working in " +
                                    (c.output_dir.empty() ? dir.file("photos") : c.output_dir);
        // Checks both ways: the refusal has to be there when expected and absent when not. The
        // first entry is a.jpg's even with two jobs.
        EXPECT_EQ(c.refused, log.entries.at(0) == "a.jpg" + refusal) << log.entries.at(0);
        // Each of the two files counts as an error, not the folder once.
        EXPECT_EQ(c.refused ? 2 : 0, out.errors);
        // The originals stay byte for byte in all four cases, also where the run goes ahead, since
        // it then writes to another folder or nothing.
        EXPECT_EQ(bytes, test::read_file(dir.file("photos/a.jpg")));
        EXPECT_EQ(bytes, test::read_file(dir.file("photos/b.jpg")));
    }
    EXPECT_TRUE(tmpdir.empty());
}

}  // namespace
}  // namespace pixelvane
