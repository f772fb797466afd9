#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "base/io_error.h"
#include "base/posix_io.h"
#include "batch/file_failure.h"
#include "batch/strip_batch.h"
#include "batch/strip_one.h"
#include "byte_builder.h"
#include "formats/clean_file.h"
#include "formats/jpeg/jpeg_format.h"
#include "metadata/img_data.h"
#include "run_fakes.h"

namespace pixelvane {
namespace {

using test::segment;

const std::string com = segment(0xFE, std::string(300, 'c'));
const std::string app0 = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));

// The JPEG row's classic copy of src, written to target as a run writes it.
std::string classic_copy_of(FileBytes& src, const std::string& target) {
    TargetFile out(target, false);
    const CleanedFile cleaned = write_clean_file(jpeg_format(), src, out.fd(), {.mode = CleanMode::classic});
    out.close();
    EXPECT_TRUE(cleaned.changed);
    return test::read_file(target);
}

TEST(failure_of, turns_the_failures_of_a_file_into_its_reason_and_lets_others_through) {
    EXPECT_EQ(std::nullopt, failure_of([] {}));
    EXPECT_EQ("JPEG structure error: cut", failure_of([] { fail_format("JPEG structure error: cut"); }));
    EXPECT_EQ("read error: Input/output error", failure_of([] { fail_io(EIO, "read error"); }));
    const std::system_error plain(EIO, std::generic_category(), "plain");
    EXPECT_EQ(plain.what(), failure_of([&] { throw plain; }));
    EXPECT_THROW(failure_of([] { throw std::logic_error("a programming error"); }), std::logic_error);
}

// The records a read found, one line each, with its answer and error text.
std::vector<std::string> read_summary(TimgData& data, bool found) {
    std::vector<std::string> out = {found ? "found" : "not found", data.error_text, std::to_string(data.section_count),
                                    std::to_string(data.source_size)};
    for (const tSection* s : {data.exif_section, data.iptc_section, data.comment_section, data.app0_section})
        out.push_back(s ? std::to_string(s->marker) + ":" + std::to_string(s->length) : "-");
    return out;
}

// The read of a file the caller opened and read the first bytes of answers
// as the read by name does, however many bytes the caller read, and the
// copy from it is the copy a read by name makes.
TEST(open_file_read, answers_and_copies_as_the_read_by_name) {
    test::TempDir dir;
    std::string tiff = std::string("II\x2A\0\x08\0\0\0", 8);
    tiff.resize(64, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        bool copied;  // a classic copy can be made
    };
    const Case cases[] = {
        {"exif.jpg", test::jpeg_with({app0, test::exif_app1(), com}), true},
        {"plain.jpg", test::jpeg_with({app0}), false},
        {"comment.jpeg", test::jpeg_with({com}), true},
        {"cut.jpg", std::string("\xFF\xD8\xFF\xFE\x00\x40hel", 9), false},
        {"scan.tif", tiff, false},
        {"other.png", test::jpeg_with({com}), false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        test::write_file(path, c.bytes);
        TimgData by_name(build_traces_and_tags);
        const bool found_by_name = by_name.read_metadata(path);
        const std::vector<std::string> expected = read_summary(by_name, found_by_name);
        std::string copy_by_name;
        if (c.copied) {
            by_name.drop_all_metadata();
            by_name.save_jpeg_copy(dir.file("by_name.out"));
            copy_by_name = test::read_file(dir.file("by_name.out"));
        }
        for (const std::size_t head_size : {std::size_t(0), std::size_t(3), c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", head of " + std::to_string(head_size) + " bytes");
            UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(fd);
            struct stat st;
            ASSERT_EQ(0, ::fstat(fd.get(), &st));
            std::string head(head_size, '\0');
            ASSERT_EQ(ssize_t(head_size), ::read(fd.get(), head.data(), head_size));
            FileBytes src(fd.get(), std::int64_t(st.st_size), head);
            TimgData open(build_traces_and_tags);
            const bool found = open.read_metadata(src, st, path);
            EXPECT_EQ(expected, read_summary(open, found));
            EXPECT_EQ(path, open.source_path);
            if (!c.copied) continue;
            // The JPEG row's classic copy of the open file is the copy of
            // the read by name.
            EXPECT_EQ(copy_by_name, classic_copy_of(src, dir.file("open.out")));
        }
    }
}

// The copy of a file handed in open reads that file, not whatever its name
// leads to by then: the run checks the name itself before the copy takes
// the file's place.
TEST(open_file_read, the_copy_reads_the_file_handed_in) {
    test::TempDir dir;
    const std::string path = dir.file("a.jpg");
    const std::string first = test::jpeg_with({test::exif_app1(), com});
    test::write_file(path, first);
    test::write_file(dir.file("b.jpg"), first);
    TimgData by_name(build_traces_and_tags);
    ASSERT_TRUE(by_name.read_metadata(dir.file("b.jpg")));
    by_name.drop_all_metadata();
    by_name.save_jpeg_copy(dir.file("expected.out"));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    ASSERT_EQ(0, ::fstat(fd.get(), &st));
    FileBytes src(fd.get(), std::int64_t(st.st_size));
    TimgData data(build_traces_and_tags);
    ASSERT_TRUE(data.read_metadata(src, st, path));
    // Another file takes the name.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    test::write_file(path, test::jpeg_with({com, com, com}));
    EXPECT_EQ(test::read_file(dir.file("expected.out")), classic_copy_of(src, dir.file("open.out")));
}

TEST(locate_file, follows_links_and_refuses_what_is_never_opened) {
    test::TempDir dir;
    test::write_file(dir.file("a.jpg"), "bytes");
    std::filesystem::create_directory(dir.file("folder.jpg"));
    std::filesystem::create_symlink(dir.file("a.jpg"), dir.file("link.jpg"));
    std::filesystem::create_symlink(dir.file("nowhere.jpg"), dir.file("dangling.jpg"));
    ASSERT_EQ(0, ::mkfifo(dir.file("pipe.jpg").c_str(), 0600));
    struct Case {
        const char* name;
        std::string listing_error;
        std::string path;  // relative to the folder
        bool attributes;
        std::string refusal;
    };
    // clang-format off
    const Case cases[] = {
        {"a.jpg",        "",                  "a.jpg",        true,  ""},
        {"link.jpg",     "",                  "a.jpg",        true,  ""},
        {"folder.jpg",   "",                  "folder.jpg",   true,  ""},
        {"gone.jpg",     "",                  "gone.jpg",     false, "No such file or directory"},
        {"dangling.jpg", "",                  "dangling.jpg", false, "cannot follow the link: No such file or directory"},
        {"pipe.jpg",     "",                  "pipe.jpg",     true,  not_regular_text},
        {"a.jpg",        "Permission denied", "a.jpg",        false, "Permission denied"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileRec rec = file_rec_of(dir.file(c.name));
        rec.error = c.listing_error;
        const LocatedFile found = locate_file(rec);
        EXPECT_EQ(dir.file(c.path), found.path);
        EXPECT_EQ(c.attributes, found.attributes.has_value());
        EXPECT_EQ(c.refusal, found.refusal);
    }
}

// An unreadable file that the listing let through: the run's failed open
// is its error entry, with the reason the listing would have given, and the
// files after it are stripped.
TEST(strip_file, a_file_that_cannot_be_opened_is_an_error_entry_with_the_listing_reason) {
    test::TempDir dir;
    test::TmpdirOverride tmpdir{dir.path()};
    test::write_file(dir.file("shut.jpg"), test::jpeg_with({test::exif_app1(), com}));
    test::write_file(dir.file("open.jpg"), test::jpeg_with({test::exif_app1(), com}));
    ::chmod(dir.file("shut.jpg").c_str(), 0);
    if (::access(dir.file("shut.jpg").c_str(), R_OK) == 0) GTEST_SKIP() << "running with privileges";
    for (const StripMode mode : {StripMode::classic, StripMode::all_metadata}) {
        SCOPED_TRACE(mode == StripMode::classic ? "classic" : "all metadata");
        WorkerState worker{file_at_path(dir.file("tmp.out"))};
        const PrivateTempDir temp_dir;
        StripOptions options;
        options.mode = mode;
        const RunContext run{temp_dir, real_file_ops(), options};
        worker.current = locate_file(file_rec_of(dir.file("shut.jpg")));
        EXPECT_EQ("shut.jpg -> Error: Permission denied",
                  strip_file(file_rec_of(dir.file("shut.jpg")), run, worker).entry);
    }
}

// Counts the looks at each worker's temporary file.
class CountingOps : public FileOps {
public:
    int temp_stats = 0;
    int stat_file(const FileAt& file, struct stat& st) override {
        if (file.path.ends_with(".tmp")) ++temp_stats;
        return FileOps::stat_file(file, st);
    }
};

TEST(strip_file, a_worker_looks_at_its_temporary_file_once) {
    for (const unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE(jobs);
        test::TempDir dir;
        test::TmpdirOverride tmpdir{dir.path()};
        std::vector<FileRec> files;
        for (int i = 0; i < 6; ++i) {
            const std::string path = dir.file("f" + std::to_string(i) + ".jpg");
            test::write_file(path, test::jpeg_with({test::exif_app1(), com}));
            files.push_back(file_rec_of(path));
        }
        test::RecordingLog log;
        test::NoProgress progress;
        RunFlags flags;
        CountingOps ops;
        StripOptions options;
        options.jobs = jobs;
        const StripOutcome out = strip_batch(files, log, progress, {}, flags, options, ops);
        EXPECT_EQ(6, out.processed);
        EXPECT_GE(int(jobs), ops.temp_stats);
        EXPECT_LE(1, ops.temp_stats);
    }
}

}  // namespace
}  // namespace pixelvane
