// The reveal command: its text and JSON reports, folders, files it cannot
// read, and the options it takes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "byte_builder.h"
#include "cli/cli.h"
#include "cli_result.h"

namespace pixelvane {
namespace {

using test::TempDir;

std::string data_file(const std::string& name) { return std::string(PIXELVANE_TEST_DATA_DIR) + "/" + name; }

// Takes the arguments by value, so the command name can be put in front without touching the
// caller's list.
test::CliResult reveal(std::vector<std::string> args) {
    args.insert(args.begin(), "reveal");
    return test::cli(args);
}

// The whole output is compared, so the order of files, the order of findings and the wording are
// all fixed here. Values from several places share one line, with their sources in brackets at the
// end: the location comes from both Exif GPS and IPTC. A file without findings still gets its
// heading and one sentence.
TEST(reveal_report, text_names_each_file_then_one_line_per_finding) {
    const TempDir dir;
    test::write_file(dir.file("plain.jpg"), test::tiny_jpeg());
    const test::CliResult r = reveal({data_file("jpeg/photo.jpg"), dir.file("plain.jpg")});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string expected =
        "== " + data_file("jpeg/photo.jpg") +
        " ==\n"
        "Location: 48.85837 N, 2.29448 E, 35 m above sea level; city \"Paris\" (Exif GPS, IPTC)\n"
        "Taken: 2024-05-01 18:03:11 (Exif)\n"
        "Device: Pixelvane Test Camera PV-1; body serial number \"PV123456\" (Exif)\n"
        "People: author \"Jane Doe\"; copyright \"CC0 test file\" (Exif Artist, Exif Copyright, XMP dc:creator)\n"
        "Text: comment \"a comment\"; description \"Test picture\" (JPEG comment, XMP dc:description)\n"
        "== " +
        dir.file("plain.jpg") +
        " ==\n"
        "Nothing that identifies a person, place or device.\n";
    EXPECT_EQ(expected, r.out);
}

TEST(reveal_report, json_lists_findings_with_their_sources_and_tags) {
    const TempDir dir;
    test::write_file(dir.file("notes.jpg"), "not a picture");
    const test::CliResult r = reveal({"--json", data_file("video/clip.mov"), dir.file("notes.jpg")});
    // One file that is no picture turns the status to 1, yet the output is still valid JSON with
    // an entry for each argument, in the order given.
    EXPECT_EQ(1, r.status);
    const auto json = nlohmann::json::parse(r.out);
    // The size checks are assertions because indexing a const JSON array past its end is
    // undefined, so the test must stop here if an entry is missing.
    ASSERT_EQ(2u, json.size());
    EXPECT_EQ(data_file("video/clip.mov"), json[0]["path"]);
    // The movie's keys name its place and the camera.
    ASSERT_EQ(2u, json[0]["findings"].size());
    EXPECT_EQ("location", json[0]["findings"][0]["category"]);
    EXPECT_EQ("48.85840 N, 2.29450 E", json[0]["findings"][0]["text"]);
    EXPECT_EQ(nlohmann::json::array({"QuickTime ISO 6709"}), json[0]["findings"][0]["sources"]);
    EXPECT_EQ("device", json[0]["findings"][1]["category"]);
    EXPECT_EQ("Pixelvane Test Camera PV-1; serial numbers: none", json[0]["findings"][1]["text"]);
    EXPECT_EQ(nlohmann::json::array({"location", "device"}), json[0]["tags"]);
    // A file that can't be read has an "error" text and no "findings" key at all, so a reader of
    // the JSON can tell it from a file with nothing to report.
    EXPECT_FALSE(json[1].contains("findings"));
    EXPECT_FALSE(json[1]["error"].get<std::string>().empty());
}

TEST(reveal_report, a_folder_stands_for_its_pictures_and_unreadable_files_are_said) {
    const TempDir dir;
    test::write_file(dir.file("a.jpg"), test::tiny_jpeg());
    test::write_file(dir.file("b.jpg"), test::tiny_jpeg());
    const test::CliResult r = reveal({dir.path(), dir.file("missing.jpg")});
    EXPECT_EQ(1, r.status);
    // Each entry is searched for on its own, which leaves the order of the files within the folder
    // open. The missing file gets an entry too, and it alone is the reason for status 1.
    EXPECT_NE(std::string::npos, r.out.find("== " + dir.path() + "/a.jpg ==\nNothing that identifies"));
    EXPECT_NE(std::string::npos, r.out.find("== " + dir.path() + "/b.jpg ==\nNothing that identifies"));
    EXPECT_NE(std::string::npos, r.out.find("missing.jpg ==\nCannot read: "));
}

TEST(reveal_report, takes_json_only) {
    // Options that belong to other uses of the program are refused here, as is a call without
    // files. x.jpg is never created, but a file that can't be read would give 1, so status 2 shows
    // that the arguments themselves were turned down.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--verbose", "x.jpg"}, 2},
        {{"--all", "x.jpg"}, 2},
        {{"--keep", "date", "x.jpg"}, 2},
        {{}, 2},
    };
    for (const auto& c : cases) {
        const test::CliResult r = reveal(c.args);
        EXPECT_EQ(c.status, r.status) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find("pixelvane-cli: "));
    }
    EXPECT_NE(std::string::npos, test::cli({"--help"}).out.find("pixelvane-cli reveal [--json] FILE|FOLDER..."));
}

TEST(strip_reveal, each_entry_says_what_the_strip_removed_and_kept) {
    // The same photo is stripped three ways. By default the owner name and text stay; --all
    // removes them too; --keep date,location then takes those two out of the removed list and
    // names them as kept. Both lists follow one order, from location to text, whatever order
    // --keep was given in. When nothing is kept, as with the first and only movie, the "kept:"
    // part is left out.
    const struct {
        std::vector<std::string> options;
        std::string file;
        std::string note;  // the last line under the entry
    } cases[] = {
        {{}, "jpeg/photo.jpg", "   removed: location, date taken, device, device serial; kept: owner name, text"},
        {{"--all"}, "jpeg/photo.jpg", "   removed: location, date taken, device, device serial, owner name, text"},
        {{"--all", "--keep", "date,location"},
         "jpeg/photo.jpg",
         "   removed: device, device serial, owner name, text; kept: location, date taken"},
        {{}, "video/clip.mp4", "   removed: location, software"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + (c.options.empty() ? "" : c.options.front()));
        const TempDir dir;
        // The part after the folder: in "jpeg/photo.jpg" the slash is at 4, so the name is
        // "photo.jpg". The strip works on a copy in a fresh folder, which leaves the shared test
        // data alone for the next case.
        const std::string name = c.file.substr(c.file.find('/') + 1);
        test::write_file(dir.file(name), test::read_file(data_file(c.file)));
        std::vector<std::string> args{"strip", "--reveal"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.file(name));
        const test::CliResult r = test::cli(args);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        const std::size_t entry = r.out.find(name + " -> Shrunk");
        const std::size_t blank = r.out.find("\n\n");
        // Both positions are needed by the substr below, which throws when it starts at npos, so a
        // missing entry or blank line ends the test here and prints the output.
        ASSERT_NE(std::string::npos, entry) << r.out;
        ASSERT_NE(std::string::npos, blank) << r.out;
        // The entry runs from its file name up to the first blank line, and the note is whatever
        // follows the last newline in that stretch.
        const std::string notes = r.out.substr(entry, blank - entry);
        EXPECT_EQ(c.note, notes.substr(notes.rfind('\n') + 1)) << r.out;
    }
}

TEST(strip_reveal, a_dry_run_and_a_strip_without_the_option_say_nothing_of_it) {
    // The vector type is spelled out for both elements so that the braces form a list of vectors
    // the loop can go through; the second, empty one is a plain strip.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--dry-run", "--reveal"}, std::vector<std::string>{}}) {
        const TempDir dir;
        test::write_file(dir.file("photo.jpg"), test::read_file(data_file("jpeg/photo.jpg")));
        std::vector<std::string> args{"strip"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir.file("photo.jpg"));
        const test::CliResult r = test::cli(args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("removed:")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("kept:")) << r.out;
    }
    // The option belongs to strip: info refuses it with 2.
    EXPECT_EQ(2, test::cli({"info", "--reveal", "x.jpg"}).status);
}

}  // namespace
}  // namespace pixelvane
