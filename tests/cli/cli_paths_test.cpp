/*
 * Runs whole command lines through cli() and compares the printed text, the exit status and the
 * files left on disk when a name or a kind of file is unusual. Each test builds its photos in the
 * fixture's own folder, and the fixture checks afterwards that the folder for temporary files is
 * empty again. Commands in a test often share one folder and so must keep their order: a strip
 * leaves the backups that a later restore takes, and a first output run leaves the names that a
 * second finds taken.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "byte_builder.h"
#include "cli/cli.h"
#include "cli_result.h"

// The paths a command meets: names with any byte in them, files that are
// not regular files, folders that hold the output, and the names a restore
// gives its backups.

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

using test::cli;
using test::CliResult;

// A line break ends a line but adds no empty one after it: "a\n\nb\n" gives "a", "" and "b". The
// empty line before a summary therefore counts as a line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::string comment = test::segment(0xFE, std::string(100, 'c'));

class CliPaths : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the folder exists before tmp
    // and tmpdir use it and outlives them both.
    test::TempDir dir;
    std::string tmp = dir.file("tmp");
    test::TmpdirOverride tmpdir{tmp};
    void TearDown() override { EXPECT_TRUE(tmpdir.empty()) << "the run left temporary files"; }
};

// The runs share one folder and build on one another: check and the dry run leave the photos as
// they are, the output run fills out_dir, the next one finds those names taken, strip makes the
// backups and restore needs them. Moving a row changes what the rows after it find.
TEST_F(CliPaths, every_log_shows_each_name_on_one_line) {
    struct Name {
        std::string bytes;
        std::string shown;
    };
    // clang-format off
    const std::vector<Name> names = {
        {"tab\t.jpg",        "tab\\x09.jpg"},
        {"return\r.jpg",     "return\\x0D.jpg"},
        {"line\nfeed.jpg",   "line\\x0Afeed.jpg"},
        {"\r\nboth.jpg",     "\\x0D\\x0Aboth.jpg"},
        {"esc\x1B[31m.jpg",  "esc\\x1B[31m.jpg"},
        {"bell\x07.jpg",     "bell\\x07.jpg"},
        {"del\x7F.jpg",      "del\\x7F.jpg"},
        {"c1\xC2\x85.jpg",   "c1\\xC2\\x85.jpg"},
        {"latin\xE9.jpg",    "latin\\xE9.jpg"},
        {"back\\slash.jpg",  "back\\\\slash.jpg"},
        {"caf\xC3\xA9.jpg",  "caf\xC3\xA9.jpg"},
    };
    // clang-format on
    const std::string shots = dir.file("shots");
    const std::string out_dir = dir.file("out");
    fs::create_directory(shots);
    for (const Name& n : names) test::write_file(shots + "/" + n.bytes, test::jpeg_with({test::exif_app1(), comment}));

    // With the 11 names above, strip has to print 11 + 4 = 15 lines once the notes are gone: the
    // entries, an empty line, the count and a total of two lines. The runs with a 2 print no
    // total.
    struct Log {
        const char* what;
        std::vector<std::string> args;
        std::string entry;  // after the name; * stands for the name as shown
        std::size_t other_lines;
    };
    // clang-format off
    const std::vector<Log> logs = {
        {"check",           {"check", shots},                       " -> still holds: Exif, comment",          0},
        {"dry run",         {"strip", "--dry-run", shots},          " -> Shrunk ",                             5},
        {"output folder",   {"strip", "--output", out_dir, shots},  " -> Shrunk ",                             4},
        {"name taken",      {"strip", "--output", out_dir, shots},  " -> Error: " + out_dir + "/* already exists", 2},
        {"strip",           {"strip", shots},                       " -> Shrunk ",                             4},
        {"restore",         {"restore", shots},                     " -> Restored from *.backup-000.",          2},
    };
    // clang-format on
    for (const Log& log : logs) {
        SCOPED_TRACE(log.what);
        const CliResult r = cli(log.args);
        // The notes under an entry ("   still holds: ...") aside, a line per
        // name and the summary.
        std::vector<std::string> lines = lines_of(r.out);
        std::erase_if(lines, [](const std::string& l) { return l.starts_with("   "); });
        // A line break let through raw would split its entry in two and raise the count.
        EXPECT_EQ(names.size() + log.other_lines, lines.size()) << r.out;
        for (const Name& n : names) {
            SCOPED_TRACE(n.shown);
            std::string entry = log.entry;
            if (const auto star = entry.find('*'); star != std::string::npos) entry.replace(star, 1, n.shown);
            const std::string line = n.shown + entry;
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind(line, 0) == 0;
            })) << line;
        }
    }

    // A name that cannot be read shows the same way.
    const std::string fifo = "pipe\n.jpg";
    // Nothing ever writes to this FIFO, so a plain open for reading would block and the test would
    // hang instead of failing.
    ASSERT_EQ(0, ::mkfifo((shots + "/" + fifo).c_str(), 0600));
    EXPECT_EQ(0u, cli({"check", shots}).out.find("pipe\\x0A.jpg -> Error: not a regular file\n"));
}

// A FIFO, a socket and links to a FIFO and a device, each named as a photo.
class SpecialFiles : public CliPaths {
protected:
    std::string folder = dir.file("special");
    const std::vector<std::string> names = {"device.jpg", "link.jpg", "pipe.jpg", "socket.jpg"};
    int socket_ = -1;

    void SetUp() override {
        fs::create_directory(folder);
        ASSERT_EQ(0, ::mkfifo((folder + "/pipe.jpg").c_str(), 0600));
        fs::create_symlink(folder + "/pipe.jpg", folder + "/link.jpg");
        fs::create_symlink("/dev/null", folder + "/device.jpg");
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder + "/socket.jpg";
        // sun_path is a short fixed array, 108 bytes on Linux. The strict comparison keeps one
        // byte for the closing zero that strcpy writes, so 107 characters still fit and 108 do
        // not.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        // bind() is what creates the socket's name in the folder; nothing connects to it, so no
        // listen() follows.
        ASSERT_EQ(0, ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    }
    void TearDown() override {
        ::close(socket_);
        // This override replaces the fixture's check for leftover temporary files, which would be
        // skipped without this call.
        CliPaths::TearDown();
    }
};

// Runs the six commands twice each on the same four names, once with the paths given and once with
// the folder alone, 12 runs in all. A run must leave the special files in place, since the later
// ones look for them again.
TEST_F(SpecialFiles, are_never_opened_and_get_an_error_entry_in_every_command) {
    struct Command {
        const char* what;
        std::vector<std::string> args;
    };
    const std::vector<Command> commands = {
        {"strip", {"strip"}},
        {"strip --all", {"strip", "--all"}},
        {"strip --output", {"strip", "--output", dir.file("out")}},
        {"check", {"check"}},
        {"restore", {"restore"}},
        {"info", {"info"}},
    };
    for (const Command& c : commands) {
        for (const bool listed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (listed ? ", listed from the folder" : ", given"));
            std::vector<std::string> args = c.args;
            if (listed) {
                args.push_back(folder);
            } else {
                for (const std::string& name : names) args.push_back(folder + "/" + name);
            }
            const CliResult r = cli(args);
            EXPECT_NE(0, r.status);
            for (const std::string& name : names) {
                SCOPED_TRACE(name);
                const std::string entry = c.args[0] == "info"
                                              ? "== " + folder + "/" + name + " ==\nCannot read: not a regular file\n"
                                              : name + " -> Error: not a regular file\n";
                EXPECT_NE(std::string::npos, r.out.find(entry)) << r.out;
            }
        }
    }
    EXPECT_FALSE(fs::exists(dir.file("out/pipe.jpg")));
}

TEST_F(CliPaths, an_output_folder_inside_a_source_folder_is_not_listed) {
    const std::string shots = dir.file("shots");
    fs::create_directory(shots);
    test::write_file(shots + "/a.jpg", test::jpeg_with({comment}));
    test::write_file(shots + "/b.jpg", test::jpeg_with({}));
    const std::string clean = shots + "/clean";
    const CliResult first = cli({"strip", "--output", clean, shots});
    EXPECT_EQ(0, first.status) << first.out;
    EXPECT_TRUE(fs::exists(clean + "/a.jpg"));
    // The copies are not taken for photos of the folder: the second run
    // finds the same two files, whose names are taken now.
    const CliResult second = cli({"strip", "--output", clean, shots});
    // The whole output is compared, so an extra entry for a copy would fail. Refused files are not
    // counted, hence the 0, and only a.jpg has a note, as b.jpg holds no metadata.
    EXPECT_EQ("a.jpg -> Error: " + clean + "/a.jpg already exists\n   still holds: comment\nb.jpg -> Error: " + clean +
                  "/b.jpg already exists\n\nFiles processed: 0\n",
              second.out);
    EXPECT_FALSE(fs::exists(clean + "/clean"));
}

TEST_F(CliPaths, restore_names_the_backup_as_the_file_is_named) {
    const std::string shots = dir.file("shots");
    fs::create_directories(shots + "/sub");
    const std::string original = test::jpeg_with({test::exif_app1(), comment});
    for (const char* name : {"p.jpg", "sub/q.jpg", "r.jpg"}) test::write_file(shots + "/" + name, original);
    // The link lies outside shots, so the strip of that folder works on r.jpg itself and the link
    // is met by restore alone.
    fs::create_symlink(shots + "/r.jpg", dir.file("link.jpg"));
    ASSERT_EQ(0, cli({"strip", shots}).status);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string entry;
    };
    // The backup is shown by its bare name when it lies beside the file as named. For the link it
    // lies beside the target, so its whole path is shown.
    const std::vector<Case> cases = {
        {"a bare name", {"restore", "p.jpg"}, "p.jpg -> Restored from p.jpg.backup-000."},
        {"a file below a folder", {"restore", shots + "/sub"}, "q.jpg -> Restored from q.jpg.backup-000."},
        {"a link", {"restore", dir.file("link.jpg")}, "link.jpg -> Restored from " + shots + "/r.jpg.backup-000."},
    };
    // The bare name p.jpg is looked up in the current folder, which belongs to the whole process
    // and has to be put back for the other tests. The loop uses EXPECT only, so a failed check
    // does not skip that.
    const fs::path here = fs::current_path();
    fs::current_path(shots);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult r = cli(c.args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.entry + "\n\nFiles restored: 1\n", r.out);
    }
    fs::current_path(here);
    for (const char* name : {"p.jpg", "sub/q.jpg", "r.jpg"}) EXPECT_EQ(original, test::read_file(shots + "/" + name));

    // A name that holds nothing takes its backup back; one that holds
    // another file keeps it.
    ASSERT_EQ(0, cli({"strip", shots + "/p.jpg", shots + "/r.jpg"}).status);
    fs::remove(shots + "/p.jpg");
    test::write_file(shots + "/r.jpg", "a new picture");
    const CliResult r = cli({"restore", shots + "/p.jpg", shots + "/r.jpg"});
    // One refused file makes the status 1 though the other is restored, and the count covers the
    // restored one alone.
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(
        "p.jpg -> Restored from p.jpg.backup-000.\n"
        "r.jpg -> Error: the name holds another file (backup kept)\n\nFiles restored: 1\n",
        r.out);
    EXPECT_EQ(original, test::read_file(shots + "/p.jpg"));
    EXPECT_EQ("a new picture", test::read_file(shots + "/r.jpg"));
    EXPECT_EQ(original, test::read_file(shots + "/r.jpg.backup-000"));
}

// Goes through the output for both files and requires a line of content under each "-- " heading.
// The length 29 given for the start of the packet counts its zero byte, which a plain literal
// would drop.
TEST_F(CliPaths, info_writes_no_heading_without_lines) {
    // An XMP packet, which a read may take for the Exif segment's place, and
    // an Exif segment without tags.
    const std::string xmp = test::segment(
        0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                  "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                  "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                  "xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/jpeg'/></rdf:RDF></x:xmpmeta>");
    const std::string xmp_only = dir.file("xmp.jpg");
    const std::string empty_exif = dir.file("empty.jpg");
    test::write_file(xmp_only, test::jpeg_with({xmp}));
    test::write_file(empty_exif, test::jpeg_with({test::exif_app1()}));
    const CliResult r = cli({"info", xmp_only, empty_exif});
    EXPECT_EQ(0, r.status);
    const std::vector<std::string> lines = lines_of(r.out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("-- ")) continue;
        SCOPED_TRACE(lines[i]);
        ASSERT_LT(i + 1, lines.size());
        EXPECT_FALSE(lines[i + 1].starts_with("-- ") || lines[i + 1].starts_with("== ")) << r.out;
    }
    EXPECT_EQ(std::string::npos, r.out.find("-- Exif --")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("== " + empty_exif + " ==\nNo metadata.\n")) << r.out;
}

}  // namespace
}  // namespace pixelvane
