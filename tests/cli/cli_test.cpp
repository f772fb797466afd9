/*
 * Runs the pixelvane command line inside the test process and checks its exit status, its two
 * output streams and the files it leaves on disk. The cli helper feeds arguments and standard
 * input to run_cli and collects the results, while snapshot turns a folder into a map that can be
 * compared before and after a run. Tests on whole folders share a fixture that builds the same
 * small photo tree in a fresh temporary folder, so one test can rewrite files without affecting
 * another. Tests of usage errors, help, info and simple strips build what they need themselves.
 * Across them, status 2 stands for a bad command line, and status 1 for a file that failed or,
 * with check, one that holds metadata.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "batch/strip_batch.h"
#include "byte_builder.h"
#include "cli/cli.h"
#include "metadata/img_data.h"
#include "tiff_builder.h"

namespace pixelvane {
namespace {

struct CliResult {
    int status;
    std::string out, err;
};

// The arguments start at the command, with no program name in front. Without an input argument,
// standard input is an empty stream, so a read from it ends at once.
CliResult cli(const std::vector<std::string>& args, const std::string& input = {}) {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = run_cli(args, in, out, err);
    return {status, out.str(), err.str()};
}

namespace fs = std::filesystem;

// Every name below root with its bytes ("->" and the target for a link, "/"
// for a folder), so that any change to a name or a byte shows.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        // Keys are relative to root, so the maps of two different folders can be compared name by
        // name, as the output folder test does with the originals and their copies.
        const std::string name = fs::relative(e.path(), root).native();
        // The link test has to come first: is_directory follows links, so a link to a folder would
        // otherwise be recorded as a plain folder and its target lost.
        if (e.is_symlink())
            out[name] = "->" + fs::read_symlink(e.path()).native();
        else if (e.is_directory())
            out[name] = "/";
        else
            out[name] = test::read_file(e.path());
    }
    return out;
}

// Long enough that dropping it makes a file smaller. The segment takes 104 bytes (2 of marker, 2
// of length, 100 of text), more than the 18-byte JFIF header a stripped copy gains. The one-letter
// comment in small.jpg takes 5 bytes, so its copy would grow by 13.
const std::string comment = test::segment(0xFE, std::string(100, 'c'));

// A folder of photos: metadata at the top and in a subfolder (under a name
// with a newline, a leading dash and a byte that is not UTF-8), a file with
// none, one whose copy would not be smaller, and a TIFF that cannot be
// written as a JPEG.
class CliTree : public ::testing::Test {
protected:
    // Has to be declared before shots, tmp and tmpdir, whose initializers depend on it directly or
    // through tmp. Members are destroyed in reverse order, so the override ends before the folder
    // object does.
    test::TempDir dir;
    // The photos sit beside the temporary and output folders, not above them: a snapshot of shots
    // covers the photos alone, while one of dir.path() also shows anything written next to them.
    std::string shots = dir.file("shots");
    std::string tmp = dir.file("tmp");
    test::TmpdirOverride tmpdir{tmp};
    const std::string odd = "sub/-n\nb \xff.jpg";
    // The odd name as every log shows it: one line of valid UTF-8.
    const std::string odd_shown = "sub/-n\\x0Ab \\xFF.jpg";

    void SetUp() override {
        fs::create_directories(shots + "/sub");
        test::write_file(shots + "/a.jpg", test::jpeg_with({test::exif_app1(), comment}));
        test::write_file(shots + "/" + odd, test::jpeg_with({comment}));
        test::write_file(shots + "/plain.jpg", test::jpeg_with({}));
        test::write_file(shots + "/small.jpg", test::jpeg_with({test::segment(0xFE, "c")}));
        // A little-endian TIFF header whose first directory is at offset 8. The length 8 is given
        // because the literal contains zero bytes, which would otherwise end the string early.
        // After the resize, the directory's entry count reads as 0.
        std::string tiff = std::string("II\x2A\0\x08\0\0\0", 8);
        tiff.resize(40, '\0');
        test::write_file(shots + "/scan.tif", tiff);
    }
    // Runs after every test of the fixture, so each of them also checks that its runs removed
    // their temporary files.
    void TearDown() override { EXPECT_TRUE(tmpdir.empty()) << "the run left temporary files"; }
};

TEST_F(CliTree, dry_run_logs_what_a_run_logs_and_changes_nothing) {
    const auto before = snapshot(dir.path());
    const CliResult dry = cli({"strip", "--dry-run", shots});
    EXPECT_EQ(before, snapshot(dir.path()));  // not even the run's temporary folder

    // The dry run has to come before this one, which rewrites the photos and adds backups; a later
    // dry run would see a different folder and log other entries.
    const CliResult run = cli({"strip", shots});
    EXPECT_EQ(1, run.status);  // the TIFF
    EXPECT_EQ(run.status, dry.status);
    EXPECT_EQ(run.out + "Dry run: no file was written, renamed or removed.\n", dry.out);
    EXPECT_NE(std::string::npos, run.out.find(odd_shown + " -> Shrunk "));
    EXPECT_TRUE(fs::exists(shots + "/a.jpg.backup-000"));
}

TEST_F(CliTree, output_folder_gets_the_whole_set_and_the_originals_stay) {
    const auto before = snapshot(shots);
    const std::string out_dir = dir.file("out");
    const CliResult r = cli({"strip", "--output", out_dir, shots});
    EXPECT_EQ(before, snapshot(shots));

    EXPECT_EQ(1, r.status);
    // A find result of 0 means the output starts with this text. In the searches below, the
    // leading newline ties a name to the start of its line.
    EXPECT_EQ(0, r.out.find("a.jpg -> Shrunk "));
    EXPECT_NE(std::string::npos, r.out.find("\nplain.jpg -> No EXIF data!\nscan.tif -> Error: TIFF structure error: "));
    // The copy that is not smaller says what it still holds.
    EXPECT_NE(std::string::npos, r.out.find("\nsmall.jpg -> Size error (not saved).\n   still holds: comment\n" +
                                            odd_shown + " -> Shrunk "));
    // Stripped copies hold no metadata and the same image; the rest are
    // copied as they are; what cannot be stripped is left out.
    const auto out = snapshot(out_dir);
    // The map sorts its keys by bytes, so the names come out in a fixed order with the folder
    // before the file in it. The list is exact: scan.tif is missing from it, and a leftover
    // partial file would fail the comparison.
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "plain.jpg", "small.jpg", "sub", odd}), [&] {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : out) names.push_back(name);
        return names;
    }());
    for (const std::string& name : {std::string("a.jpg"), odd}) {
        SCOPED_TRACE(name);
        TimgData data(build_traces_and_tags);
        EXPECT_FALSE(data.read_metadata(out_dir + "/" + name));
        EXPECT_LT(out.at(name).size(), before.at(name).size());
        EXPECT_EQ(test::decode_pixels(shots + "/" + name), test::decode_pixels(out_dir + "/" + name));
    }
    EXPECT_EQ(before.at("plain.jpg"), out.at("plain.jpg"));
    // "Not saved" in the log refers to the stripped copy. The output folder still receives the
    // original bytes, comment included.
    EXPECT_EQ(before.at("small.jpg"), out.at("small.jpg"));

    // A name taken in the output folder is never overwritten.
    const CliResult again = cli({"strip", "--output", out_dir, shots});
    EXPECT_EQ(1, again.status);
    EXPECT_NE(std::string::npos, again.out.find("plain.jpg -> Error: " + out_dir + "/plain.jpg already exists\n"));
    EXPECT_NE(std::string::npos, again.out.find("a.jpg -> Error: " + out_dir + "/a.jpg already exists\n"));
    // The refused second run neither changes the earlier copies nor adds files under other names.
    EXPECT_EQ(out, snapshot(out_dir));
    EXPECT_EQ(before, snapshot(shots));
}

TEST_F(CliTree, restore_brings_back_the_first_backup) {
    // A strip and a restore leave the folder as it was.
    const auto before = snapshot(shots);
    cli({"strip", shots});
    const CliResult restored = cli({"restore", shots});
    // Equal snapshots also mean that the backups are gone: a restore uses up the backup instead of
    // copying it.
    EXPECT_EQ(before, snapshot(shots));
    // One file without a backup is enough for status 1, even though two others were restored.
    EXPECT_EQ(1, restored.status);  // files with no backup
    EXPECT_EQ(
        "a.jpg -> Restored from a.jpg.backup-000.\n"
        "plain.jpg -> Error: no backup found\n"
        "scan.tif -> Error: no backup found\n"
        "small.jpg -> Error: no backup found\n" +
            odd_shown + " -> Restored from " + odd_shown + ".backup-000.\n\nFiles restored: 2\n",
        restored.out);

    // With several backups, the lowest-numbered one takes the name (the
    // file there, the same picture, is replaced) and the later ones stay.
    const std::string first = test::jpeg_with({test::segment(0xFE, "first")});
    // The backups are created out of numeric order, so the choice cannot follow creation order.
    // Two of them hold plain words instead of a picture, so taking the wrong one would show in the
    // bytes.
    test::write_file(shots + "/plain.jpg.backup-002", "second");
    test::write_file(shots + "/plain.jpg.backup-001", first);
    test::write_file(shots + "/plain.jpg.backup-010", "tenth");
    const CliResult one = cli({"restore", shots + "/plain.jpg"});
    EXPECT_EQ(0, one.status);
    EXPECT_EQ("plain.jpg -> Restored from plain.jpg.backup-001.\n\nFiles restored: 1\n", one.out);
    EXPECT_EQ(first, test::read_file(shots + "/plain.jpg"));
    EXPECT_FALSE(fs::exists(shots + "/plain.jpg.backup-001"));
    EXPECT_EQ("second", test::read_file(shots + "/plain.jpg.backup-002"));
    EXPECT_EQ("tenth", test::read_file(shots + "/plain.jpg.backup-010"));
}

TEST_F(CliTree, paths_come_from_a_list_and_missing_ones_are_errors) {
    const std::string a = shots + "/a.jpg";
    // The odd name contains a newline, so it can be listed only with NUL separators. Each
    // separator is built with an explicit length of 1, since a bare "\0" literal would become an
    // empty string.
    const std::string listed = shots + "/" + odd + std::string("\0", 1) + dir.file("gone.jpg") + std::string("\0", 1);
    const CliResult nul = cli({"strip", "--dry-run", a, "--files-from", "-", "-0"}, listed);
    EXPECT_EQ(1, nul.status);
    // The missing file is reported first, although a.jpg comes before it on the command line.
    // Paths from the arguments and from the list end up in one run.
    EXPECT_EQ(0, nul.out.find("gone.jpg -> Error: No such file or directory\na.jpg -> Shrunk "));
    EXPECT_NE(std::string::npos, nul.out.find("\n-n\\x0Ab \\xFF.jpg -> Shrunk "));

    // The empty first line is skipped rather than taken as a path: the run ends with status 0 and
    // counts two files.
    test::write_file(dir.file("list"), "\n" + a + "\n" + shots + "/sub\n");
    const CliResult lines = cli({"strip", "--dry-run", "--files-from=" + dir.file("list")});
    EXPECT_EQ(0, lines.status);
    EXPECT_EQ(0, lines.out.find("a.jpg -> Shrunk "));
    // Names are logged relative to the folder that was given. Here that is sub itself, so the 4
    // characters of "sub/" are cut from the expected name.
    EXPECT_NE(std::string::npos, lines.out.find("\n" + odd_shown.substr(4) + " -> Shrunk "));
    EXPECT_NE(std::string::npos, lines.out.find("Files processed: 2\n"));
}

TEST(cli, usage_errors_are_one_line_with_status_2) {
    test::TempDir dir;
    test::write_file(dir.file("a.jpg"), "x");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string a = dir.file("a.jpg");
    // The cases cover both ways of giving a value, "--jobs 0" and "--jobs=2x". A name with a
    // leading dash, such as -x.jpg, is read as an option.
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"shrink", a}, "unknown command 'shrink'"},
        {{"strip"}, "no file or folder given"},
        {{"info"}, "no file or folder given"},
        {{"strip", "--dry-run"}, "no file or folder given"},
        {{"strip", "--bogus", a}, "unknown option '--bogus' for strip"},
        {{"strip", "-x.jpg"}, "unknown option '-x.jpg' for strip"},
        {{"restore", "--all", a}, "unknown option '--all' for restore"},
        {{"check", "--output", "out", a}, "unknown option '--output' for check"},
        {{"info", "--jobs", "2", a}, "unknown option '--jobs' for info"},
        {{"strip", a, "--output"}, "option --output needs a value"},
        {{"strip", "--output=", a}, "option --output needs a value"},
        {{"strip", "--output", a, a}, "--output " + a + " is not a folder"},
        {{"strip", "--jobs", "0", a}, "--jobs takes a whole number from 1 to 1024, not '0'"},
        {{"strip", "--jobs=2x", a}, "--jobs takes a whole number from 1 to 1024, not '2x'"},
        {{"strip", "--dry-run", a, "--dry-run"}, "option --dry-run given twice"},
        {{"strip", "--dry-run=yes", a}, "option --dry-run takes no value"},
        {{"check", "-0", a}, "option -0 needs --files-from"},
        {{"strip", "--files-from", dir.file("none")},
         "cannot read --files-from " + dir.file("none") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const CliResult r = cli(c.args);
        EXPECT_EQ(2, r.status);
        EXPECT_EQ("", r.out);
        // Comparing the whole stream proves that one line is printed and nothing follows it. The
        // empty standard output shows that no file entry was logged.
        EXPECT_EQ("pixelvane-cli: " + c.message + " (see pixelvane-cli --help)\n", r.err);
    }
}

TEST(cli, help_and_version_answer_before_the_options_end) {
    // In the last case -h wins over the unknown option after it, so --bogus is not reported.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"strip", "--help"}, {"check", "a.jpg", "-h", "--bogus"}}) {
        const CliResult r = cli(args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(0, r.out.find("Usage: pixelvane-cli strip"));
        EXPECT_EQ("", r.err);
    }
    EXPECT_EQ("pixelvane-cli 1.0\n", cli({"--version"}).out);
    // After "--" a name like an option is a path.
    const CliResult dashed = cli({"strip", "--", "--help"});
    // Status 1 rather than 2: the command line is valid, and it is the file that is missing.
    EXPECT_EQ(1, dashed.status);
    EXPECT_EQ("--help -> Error: No such file or directory\n\nFiles processed: 0\n", dashed.out);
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
    // Entries follow the order of the arguments, so plain.jpg comes before "a b.jpg". The size
    // drops by 104 - 18 = 86 bytes. The first 24 characters of total_entry are cut and the heading
    // is spelled out here with a plain newline. A file without metadata does not count as
    // processed.
    EXPECT_EQ("plain.jpg -> No EXIF data!\n" + shrunk_entry("a b.jpg", before, before - 86) +
                  "\n\nFiles processed: 1\nTotal size reduction: \n" + total_entry(before, before - 86).substr(24) +
                  "\n",
              ok.out);
    EXPECT_EQ("", ok.err);  // no progress when standard error is not a terminal

    // The big-endian counterpart of the fixture's TIFF, again with the directory at offset 8 and
    // an entry count of 0.
    std::string tiff = std::string("MM\0\x2A\0\0\0\x08", 8);
    tiff.resize(40, '\0');
    const std::string scan = dir.file("scan.tif");
    test::write_file(scan, tiff);
    const CliResult bad = cli({"strip", scan});
    EXPECT_EQ(1, bad.status);
    // Searching backwards from position 0 tests for a prefix without scanning the rest of the
    // output.
    EXPECT_EQ(0, bad.out.rfind("scan.tif -> Error: TIFF structure error: ", 0));
}

TEST(cli, info_names_each_file_and_reports_failed_reads) {
    test::TempDir dir;
    const std::string with = dir.file("with.jpg");
    test::tiff_builder exif(false);
    // Tag 0x010F is the camera make, which gives the file an Exif section to print.
    exif.add_ascii(exif.add_directory(), 0x010F, "Canon");
    test::write_file(with, test::jpeg_with({test::exif_segment(exif.bytes())}));
    const std::string without = dir.file("without.png");
    test::write_file(without, "png");
    const std::string missing = dir.file("missing.jpg");
    const CliResult r = cli({"info", with, without, missing});
    // One failed read sets the status, but the remaining files are still reported under their own
    // headings.
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0, r.out.find("== " + with + " ==\n-- Exif --\n"));
    EXPECT_NE(std::string::npos, r.out.find("== " + without + " ==\nCannot read: not a PNG file\n"));
    EXPECT_NE(std::string::npos, r.out.find("== " + missing + " ==\nCannot read: No such file or directory\n"));
    EXPECT_EQ(std::string::npos, r.out.find("\n\n"));
    EXPECT_EQ(std::string::npos, r.out.find('\r'));
}

TEST_F(CliTree, check_lists_the_files_holding_metadata_and_tells_by_status) {
    const auto before = snapshot(dir.path());
    const CliResult held = cli({"check", shots});
    EXPECT_EQ(before, snapshot(dir.path()));
    // Status 1 here means that metadata was found, not that a file could not be read.
    EXPECT_EQ(1, held.status);
    // A TIFF file is never rewritten, so no strip removes anything from it.
    EXPECT_EQ(
        "a.jpg -> still holds: Exif, comment\n"
        "small.jpg -> still holds: comment\n" +
            odd_shown + " -> still holds: comment\n",
        held.out);

    // The copy that was not smaller keeps its comment; the stripped ones are
    // clean.
    const std::string out_dir = dir.file("out");
    cli({"strip", "--output", out_dir, shots});
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "all" : "classic");
        std::vector<std::string> args = {"check", out_dir};
        // The option goes right after the command, so the path stays last and can be replaced
        // through args.back() below.
        if (all) args.insert(args.begin() + 1, "--all");
        const CliResult copies = cli(args);
        EXPECT_EQ(1, copies.status);
        EXPECT_EQ("small.jpg -> still holds: comment\n", copies.out);
        // Swaps the folder for two single files and keeps the mode. With small.jpg left out, check
        // prints nothing and returns 0.
        args.back() = out_dir + "/a.jpg";
        args.push_back(out_dir + "/plain.jpg");
        const CliResult clean = cli(args);
        EXPECT_EQ(0, clean.status);
        EXPECT_EQ("", clean.out);
    }
}

}  // namespace
}  // namespace pixelvane
