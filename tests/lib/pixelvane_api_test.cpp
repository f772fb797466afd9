/*
 * Checks the library's C++ and C interfaces against the command line program, which runs as a
 * child process on copies of the checked-in files. data_files supplies the inputs, and one helper
 * per way in turns a file's bytes into its cleaned bytes, so the parameterized test can compare
 * plain strings. The survey is compared with the output of check and info on the same file. The
 * remaining tests fix how failures show: an exception with a kind in C++, a code with a per-thread
 * text in C. That text must be read before the next call on the same thread, since a success
 * clears it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "byte_builder.h"
#include "child_process.h"
#include "pixelvane/pixelvane.h"
#include "pixelvane/pixelvane_c.h"

namespace {

namespace fs = std::filesystem;
namespace pv = pixelvane::lib;
using pixelvane::test::read_file;
using pixelvane::test::run_program;
using pixelvane::test::TempDir;
using pixelvane::test::write_file;

// The checked-in files of every format folder, with the folder's name.
struct DataFile {
    std::string folder;
    std::string path;
};

// Goes one folder deep and takes regular files only. The fuzz folder is left out because its
// inputs need not be whole pictures, while the tests here expect each file to be cleaned without
// an error.
std::vector<DataFile> data_files() {
    std::vector<DataFile> files;
    for (const auto& folder : fs::directory_iterator(PIXELVANE_TEST_DATA_DIR)) {
        if (!folder.is_directory() || folder.path().filename() == "fuzz") continue;
        for (const auto& file : fs::directory_iterator(folder.path()))
            if (file.is_regular_file()) files.push_back({folder.path().filename().string(), file.path().string()});
    }
    // A directory iterator gives no fixed order; sorting makes failures come in the same order on
    // each run.
    std::sort(files.begin(), files.end(), [](const DataFile& a, const DataFile& b) { return a.path < b.path; });
    return files;
}

// What `pixelvane-cli strip --all` leaves of a copy of the file.
std::string stripped_by_cli(const std::string& file, const std::vector<std::string>& keep) {
    // The strip rewrites the file it is given, so it works on a copy. The directory must live
    // until the result has been read back.
    TempDir dir;
    const std::string copy = dir.file(fs::path(file).filename().string());
    fs::copy_file(file, copy);
    std::vector<std::string> args = {"strip", "--all"};
    args.insert(args.end(), keep.begin(), keep.end());
    args.push_back(copy);
    const pixelvane::test::ChildResult result = run_program(PIXELVANE_CLI_PATH, args);
    // EXPECT rather than ASSERT: the ASSERT macros return without a value, which a function
    // returning a string cannot do.
    EXPECT_EQ(0, result.status) << result.out;
    return read_file(copy);
}

// The input is opened for reading only and the output for writing only, so a clean_fd that wrote
// to the first or read back from the second would fail here.
std::string clean_through_descriptors(const std::string& bytes, const pv::Options& options) {
    TempDir dir;
    write_file(dir.file("in"), bytes);
    const int in = ::open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    pv::clean_fd(in, out, options);
    ::close(in);
    ::close(out);
    return read_file(dir.file("out"));
}

// Checks the buffer's life cycle along with the bytes: the library fills it, the caller copies it,
// and the free function must leave a null pointer behind.
std::string clean_through_c(const std::string& bytes, unsigned keep) {
    const pixelvane_options options{keep};
    pixelvane_buffer out{};
    EXPECT_EQ(PIXELVANE_OK,
              pixelvane_clean(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &options, &out))
        << pixelvane_last_error();
    // The copy has to be made before the free, which ends the life of the library's bytes.
    std::string copy(reinterpret_cast<const char*>(out.data), out.size);
    pixelvane_buffer_free(&out);
    EXPECT_EQ(nullptr, out.data);
    return copy;
}

// One choice of what to keep, written once as command line arguments and once as option bits. Both
// must mean the same, or the comparison fails for no fault of the library.
struct KeepCase {
    std::vector<std::string> cli_option;
    unsigned bits;
};

class CleanOnDataFiles : public ::testing::TestWithParam<KeepCase> {};

// Every way in gives what the command line's strip of all metadata writes,
// byte for byte.
TEST_P(CleanOnDataFiles, GivesWhatTheCommandLineWrites) {
    const KeepCase& keep = GetParam();
    for (const DataFile& file : data_files()) {
        SCOPED_TRACE(file.path);
        const std::string bytes = read_file(file.path);
        const std::string expected = stripped_by_cli(file.path, keep.cli_option);
        // Compared with == inside EXPECT_TRUE because a failing EXPECT_EQ would print the bytes of
        // both pictures.
        EXPECT_TRUE(expected == pv::clean(bytes, {.keep = keep.bits})) << "clean: the bytes differ";
        EXPECT_TRUE(expected == clean_through_descriptors(bytes, {.keep = keep.bits})) << "clean_fd: the bytes differ";
        EXPECT_TRUE(expected == clean_through_c(bytes, keep.bits)) << "pixelvane_clean: the bytes differ";
        // A clean copy is its own clean copy.
        EXPECT_TRUE(expected == pv::clean(expected, {.keep = keep.bits})) << "clean again: the bytes differ";
    }
}

// Two ends of the range: nothing kept, with no extra arguments and bits 0, and the four named
// groups kept together.
INSTANTIATE_TEST_SUITE_P(KeepGroups, CleanOnDataFiles,
                         ::testing::Values(KeepCase{{}, 0}, KeepCase{{"--keep", "date,camera,copyright,location"},
                                                                     pv::keep_date | pv::keep_camera |
                                                                         pv::keep_copyright | pv::keep_location}));

// The survey names the format, lists what clean removes (nothing once
// cleaned), and holds the info --json object of the file.
TEST(Survey, NamesTheFormatItsMetadataAndItsTags) {
    for (const DataFile& file : data_files()) {
        SCOPED_TRACE(file.path);
        const std::string bytes = read_file(file.path);
        const pv::Survey found = pv::survey(bytes);
        EXPECT_FALSE(found.format.empty());

        const pixelvane::test::ChildResult check = run_program(PIXELVANE_CLI_PATH, {"check", "--all", file.path});
        // Status 1 of check means that metadata was found. It has to coincide with a survey that
        // lists at least one kind.
        EXPECT_EQ(check.status == 1, !found.kinds.empty()) << check.out;
        for (const std::string& kind : found.kinds) EXPECT_NE(std::string::npos, check.out.find(kind)) << kind;
        EXPECT_TRUE(pv::survey(pv::clean(bytes)).kinds.empty());

        const pixelvane::test::ChildResult info = run_program(PIXELVANE_CLI_PATH, {"info", "--json", file.path});
        // info --json prints an array with an object for each file; one path was given, so the
        // object is at index 0.
        nlohmann::json expected = nlohmann::json::parse(info.out).at(0);
        // The survey sees bytes without a path and puts "-" there, so the path is replaced before
        // comparing. Both sides are compared as parsed JSON, so spacing and the order of keys do
        // not matter.
        expected["path"] = "-";
        EXPECT_EQ(expected, nlohmann::json::parse(found.json));
    }
    EXPECT_EQ("JPEG", pv::survey(read_file(std::string(PIXELVANE_TEST_DATA_DIR) + "/jpeg/photo.jpg")).format);
    EXPECT_EQ("PNG", pv::survey(read_file(std::string(PIXELVANE_TEST_DATA_DIR) + "/png/photo.png")).format);
}

// One bad input with the outcome expected from both interfaces.
struct FailureCase {
    const char* what;
    std::string bytes;
    pv::ErrorKind kind;
    int c_code;
};

TEST(Errors, OneExceptionWithItsKindAndReason) {
    const std::string photo = read_file(std::string(PIXELVANE_TEST_DATA_DIR) + "/jpeg/photo.jpg");
    const FailureCase cases[] = {
        {"garbage", "plain text, no picture", pv::ErrorKind::unknown_format, PIXELVANE_UNKNOWN_FORMAT},
        {"nothing", "", pv::ErrorKind::unknown_format, PIXELVANE_UNKNOWN_FORMAT},
        {"a JPEG cut short", photo.substr(0, photo.size() / 2), pv::ErrorKind::damaged, PIXELVANE_DAMAGED},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            pv::clean(c.bytes);
            // Reached only when clean returns. An exception of another type is not caught here and
            // fails the test by itself.
            ADD_FAILURE() << "no exception";
        } catch (const pv::Error& e) {
            EXPECT_EQ(c.kind, e.kind());
            EXPECT_STRNE("", e.what());
            // Only the unknown format has a fixed text; for damage it is enough that some reason
            // is given.
            if (c.kind == pv::ErrorKind::unknown_format) {
                EXPECT_STREQ("not a format Pixelvane reads", e.what());
            }
        }
        EXPECT_THROW(pv::survey(c.bytes), pv::Error);

        pixelvane_buffer out{reinterpret_cast<uint8_t*>(1), 5};  // cleared by the call
        EXPECT_EQ(c.c_code,
                  pixelvane_clean(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), nullptr, &out));
        EXPECT_EQ(nullptr, out.data);
        EXPECT_EQ(0u, out.size);
        EXPECT_STRNE("", pixelvane_last_error());
    }
}

TEST(Errors, ArgumentsThatMakeNoSense) {
    // The names may come in an order other than that of the bits.
    EXPECT_EQ(pv::keep_date | pv::keep_location, pv::keeping("location,date").keep);
    // An empty list, an unknown name after a good one, and an empty item between two good ones.
    for (const char* names : {"", "date,gps", "date,,camera"}) {
        SCOPED_TRACE(names);
        try {
            pv::keeping(names);
            ADD_FAILURE() << "no exception";
        } catch (const pv::Error& e) {
            EXPECT_EQ(pv::ErrorKind::usage, e.kind());
        }
    }
    const std::string photo = read_file(std::string(PIXELVANE_TEST_DATA_DIR) + "/jpeg/photo.jpg");
    EXPECT_THROW(pv::clean(photo, {.keep = 16}), pv::Error);
    // A null input with a size of 10 is refused, first without an output buffer and then with one,
    // so the second call shows that the input alone is enough for the error.
    EXPECT_EQ(PIXELVANE_USAGE_ERROR, pixelvane_clean(nullptr, 10, nullptr, nullptr));
    pixelvane_buffer out{};
    EXPECT_EQ(PIXELVANE_USAGE_ERROR, pixelvane_clean(nullptr, 10, nullptr, &out));
}

// The reason of the last failure belongs to the thread that failed; a call
// that succeeds clears it.
TEST(Errors, LastErrorIsEachThreadsOwn) {
    const std::string photo = read_file(std::string(PIXELVANE_TEST_DATA_DIR) + "/jpeg/photo.jpg");
    pixelvane_buffer out{};
    ASSERT_EQ(PIXELVANE_UNKNOWN_FORMAT, pixelvane_clean(reinterpret_cast<const uint8_t*>("x"), 1, nullptr, &out));
    std::string other_thread;
    // Joined at once, so the captured locals outlive the thread and its write to other_thread is
    // finished before the check below.
    std::thread([&] {
        other_thread = pixelvane_last_error();
        pixelvane_buffer copy{};
        EXPECT_EQ(PIXELVANE_OK,
                  pixelvane_clean(reinterpret_cast<const uint8_t*>(photo.data()), photo.size(), nullptr, &copy));
        pixelvane_buffer_free(&copy);
    }).join();
    EXPECT_EQ("", other_thread);
    // The success on the other thread must not have cleared this thread's reason.
    EXPECT_STREQ("not a format Pixelvane reads", pixelvane_last_error());
    ASSERT_EQ(PIXELVANE_OK,
              pixelvane_clean(reinterpret_cast<const uint8_t*>(photo.data()), photo.size(), nullptr, &out));
    pixelvane_buffer_free(&out);
    EXPECT_STREQ("", pixelvane_last_error());
}

// Both interfaces must report the version the build defines.
TEST(Version, IsTheProjectVersion) {
    EXPECT_STREQ(PIXELVANE_VERSION, pv::version());
    EXPECT_STREQ(PIXELVANE_VERSION, pixelvane_version());
}

}  // namespace
