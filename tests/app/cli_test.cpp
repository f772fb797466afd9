/*
 * Runs the command line from arguments to result: each test hands run_cli a list of arguments and
 * compares the returned status and the text of both streams. The status is 0 when all went well, 1
 * when a file failed and 2 for a usage error. The files live in a folder made for the test, so
 * strips really change bytes on disk and the expected sizes come from the files themselves.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/cli.h"
#include "app/strip_batch.h"
#include "byte_builder.h"

namespace pixelvane {
namespace {

struct CliResult {
    int status;
    std::string out, err;
};

// Each call gets fresh streams, so a test can run the command several times and compare each
// output whole.
CliResult cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = run_cli(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(cli, usage_errors_and_help) {
    // A job count needs a file after it, and a file does not excuse a bad count: 0, two and 2x are
    // all refused, the last because the whole value has to be a number.
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"strip"},
                                                                  {"strip", "--all"},
                                                                  {"shrink", "a.jpg"},
                                                                  {"info"},
                                                                  {"strip", "--jobs", "2"},
                                                                  {"strip", "--jobs"},
                                                                  {"strip", "--jobs", "0", "a.jpg"},
                                                                  {"strip", "--jobs=two", "a.jpg"},
                                                                  {"strip", "--jobs=2x", "a.jpg"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CliResult r = cli(args);
        EXPECT_EQ(2, r.status);
        EXPECT_NE(std::string::npos, r.err.find("Usage: pixelvane-cli strip FILE..."));
    }
    const CliResult help = cli({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("Usage:"));
}

TEST(cli, strip_prints_each_entry_with_line_breaks_and_tells_errors_by_status) {
    test::TempDir dir;
    const std::string good = dir.file("a b.jpg");
    test::write_file(good, test::jpeg_with({test::segment(0xFE, std::string(100, 'c'))}));
    const std::string plain = dir.file("plain.jpg");
    test::write_file(plain, test::jpeg_with({}));

    // The copy loses the 104-byte comment and gains the 18-byte JFIF header.
    const auto before = std::int64_t(std::filesystem::file_size(good));
    const CliResult ok = cli({"strip", plain, good});
    EXPECT_EQ(0, ok.status);
    // total_entry begins with a 22-character title, a carriage return and a line feed. substr(24)
    // cuts these off, because the command prints a bare line feed there. Only the shrunk file
    // counts as processed, so the totals leave out plain.jpg.
    EXPECT_EQ("plain.jpg -> No EXIF data!\n" + shrunk_entry("a b.jpg", before, before - 86) +
                  "\n\nFiles processed: 1\nTotal size reduction: \n" + total_entry(before, before - 86).substr(24) +
                  "\n",
              ok.out);
    EXPECT_EQ("", ok.err);  // no progress when standard error is not a terminal

    // The length is passed because the zero bytes would otherwise end the string after "MM".
    std::string tiff = std::string("MM\0\x2A\0\0\0\x08", 8);
    tiff.resize(40, '\0');
    const std::string scan = dir.file("scan.tif");
    test::write_file(scan, tiff);
    const CliResult bad = cli({"strip", scan});
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ(0, bad.out.rfind("scan.tif -> Error: JPEG error #", 0));

    // Both spellings of the option run the same list. The failing scan stands between two good
    // files, which shows that output keeps the list's order and that an error does not end the
    // run.
    for (const std::vector<std::string>& jobs : {std::vector<std::string>{"--jobs", "3"}, {"--jobs=2"}}) {
        SCOPED_TRACE(jobs[0]);
        std::vector<std::string> args = {"strip"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        args.insert(args.end(), {plain, scan, plain});
        const CliResult r = cli(args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(0, r.out.rfind("plain.jpg -> No EXIF data!\nscan.tif -> Error: JPEG error #", 0)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("\nplain.jpg -> No EXIF data!\n\nFiles processed: 0\n")) << r.out;
    }
}

TEST(cli, strip_all_removes_every_kind) {
    test::TempDir dir;
    const std::string path = dir.file("a.jpg");
    // The 34 bytes are 28 of name, a zero, 4 of packet and the literal's own closing zero; marker
    // and length make it 38. The file shrinks by exactly 38, so --all adds no JFIF header.
    const std::string xmp = test::segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34));
    test::write_file(path, test::jpeg_with({xmp}));
    const auto before = std::int64_t(std::filesystem::file_size(path));
    const CliResult r = cli({"strip", "--all", path});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0, r.out.rfind(shrunk_entry("a.jpg", before, before - 38) + "\n", 0)) << r.out;
    EXPECT_EQ(test::tiny_jpeg(), test::read_file(path));
}

TEST(cli, info_names_each_file_and_reports_failed_reads) {
    test::TempDir dir;
    const std::string with = dir.file("with.jpg");
    test::write_file(with, test::jpeg_with({test::exif_app1()}));
    const std::string without = dir.file("without.png");
    test::write_file(without, "png");
    const std::string missing = dir.file("missing.jpg");
    const CliResult r = cli({"info", with, without, missing});
    // One unreadable file is enough for status 1, yet the other two are still reported.
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0, r.out.find("== " + with + " ==\n-- Exif --\n"));
    EXPECT_NE(std::string::npos, r.out.find("== " + without + " ==\nNo metadata.\n"));
    EXPECT_NE(std::string::npos, r.out.find("== " + missing + " ==\nCannot read: No such file or directory\n"));
    EXPECT_EQ(std::string::npos, r.out.find("\n\n"));
    EXPECT_EQ(std::string::npos, r.out.find('\r'));
}

}  // namespace
}  // namespace pixelvane
