#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include <unistd.h>

#include "byte_builder.h"
#include "child_process.h"
#include "cli/cli.h"
#include "cli_result.h"
#include "corpus.h"
#include "exiftool.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

using test::cli;
using test::CliResult;

std::string corpus_formats_dir() {
    std::error_code ec;
    return fs::is_directory(PIXELVANE_CORPUS_FORMATS_DIR, ec) ? PIXELVANE_CORPUS_FORMATS_DIR : "";
}

// The picture files of a corpus folder (not its exiftool JSON or manifest),
// sorted by name.
std::vector<std::string> picture_files(const std::string& dir) {
    std::vector<std::string> out;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().native();
        if (!name.ends_with(".json") && !name.ends_with(".md")) out.push_back(e.path().native());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The log line of a file given by its path: the one that starts with its
// name.
std::string entry_of(const std::string& log, const std::string& path) {
    const std::string name = fs::path(path).filename().native() + " -> ";
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name)) return line.substr(name.size());
    return {};
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = std::uint8_t(text[i]);
        const std::size_t n = b < 0x80             ? 1
                              : (b & 0xE0) == 0xC0 ? 2
                              : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0 ? 4
                                                   : 0;
        if (n == 0 || i + n > text.size() || (n == 2 && b < 0xC2)) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((std::uint8_t(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// What strip --all does to a file of the corpora, by name: these are the
// files it leaves; every other file shrinks.
// clang-format off
const std::map<std::string, std::string_view> left_by_all_strip = {
    {"apng_animated_no_metadata.apng",       "No EXIF data!"},
    {"webp_animated_lossy_no_metadata.webp", "No EXIF data!"},
    {"broken_heif_invalid_box_size.heif",    "Error: "},
    {"dng_canon_350d_fixture.dng",           "Error: raw camera files are left as they are"},
    {"broken_huge_tag_count.jpg",            "Error: "},
    {"broken_junk_after_app1.jpg",           "Error: "},
    {"broken_junk_after_app2.jpg",           "Error: "},
    {"casio_ex-z70_truncated.jpg",           "Error: "},
    {"nikon_d80_truncated.jpg",              "Error: "},
    {"olympus_fe370_truncated.jpg",          "Error: "},
    {"nikon_d70_fixture.nef",                "Error: raw camera files are left as they are"},
    {"tiff_classic_aware.tif",               "No EXIF data!"},
};
// clang-format on

// The tags exiftool finds in stripped files that a strip of all metadata
// should have dropped: "file: group:tag" lines. IFD0 keeps the orientation
// (and in a TIFF the tags that describe the pictures); the ICC profile, a
// gain map's description and the container's own fields stay.
std::string metadata_exiftool_finds(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"-j", "-G1", "-a"};
    args.insert(args.end(), files.begin(), files.end());
    const test::ChildResult run = test::run_exiftool(args);
    const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    if (!report.is_array()) return "exiftool gave no JSON: " + run.err;
    // clang-format off
    constexpr std::string_view dropped_groups[] = {
        "XMP", "ExifIFD", "GPS", "IFD1", "InteropIFD", "IPTC", "Photoshop", "MakerNotes", "Apple", "Canon",
        "Nikon", "Samsung", "FujiFilm", "Olympus", "Sony", "Casio", "Panasonic", "Google",
    };
    constexpr std::string_view dropped_text_tags[] = {
        "IFD0:Software", "IFD0:Artist", "IFD0:Copyright", "IFD0:Make", "IFD0:Model", "IFD0:ImageDescription",
        "IFD0:ModifyDate",
    };
    // clang-format on
    std::string found;
    for (const auto& file : report) {
        const std::string name = file.value("SourceFile", "");
        const bool tiff = fs::path(name).extension().native().starts_with(".tif");
        for (const auto& [key, value] : file.items()) {
            bool dropped = std::any_of(std::begin(dropped_groups), std::end(dropped_groups),
                                       [&](std::string_view g) { return key.starts_with(g); });
            // A gain map's description stays with the gain map it tells a
            // viewer how to apply; further pages of a TIFF are pictures.
            const bool gain_map = key.starts_with("XMP-hdrgm:") || key.starts_with("XMP-HDRGainMap:") ||
                                  key.starts_with("XMP-Container:") || key == "XMP-x:XMPToolkit";
            if (gain_map || (tiff && key.starts_with("IFD"))) dropped = false;
            if (key.starts_with("IFD0:"))
                dropped = tiff ? std::find(std::begin(dropped_text_tags), std::end(dropped_text_tags), key) !=
                                     std::end(dropped_text_tags)
                               : key != "IFD0:Orientation";
            if (dropped) found += name + ": " + key + "\n";
        }
    }
    return found;
}

struct CorpusCase {
    std::string label;
    bool camera;  // the camera corpus (JPEG, TIFF) rather than the formats corpus
    friend void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.label; }
};

class StripAllOnCorpus : public ::testing::TestWithParam<CorpusCase> {};

// strip --all over copies of every file: the entries, the backups equal to
// the originals, files left alone unchanged; then check --all is silent on
// what was stripped or left clean, and answers 2 for the damaged files.
TEST_P(StripAllOnCorpus, strips_everything_and_check_then_finds_nothing) {
    const std::string corpus = GetParam().camera ? test::corpus_dir() : corpus_formats_dir();
    PIXELVANE_SKIP_WITHOUT_CORPUS(GetParam().camera ? PIXELVANE_CORPUS_DIR : PIXELVANE_CORPUS_FORMATS_DIR);
    test::TempDir dir;
    std::vector<std::string> sources, copies;
    for (const std::string& s : picture_files(corpus)) {
        // A JPEG under a raw or stereo name: see NamesThatDisagreeWithContent.
        if (s.find("jpeg_named_nef") != std::string::npos || fs::path(s).extension() == ".mpo") continue;
        sources.push_back(s);
        copies.push_back(dir.file(fs::path(s).filename().native()));
        fs::copy_file(s, copies.back());
    }
    std::vector<std::string> args = {"strip", "--all", "--jobs", "2"};
    args.insert(args.end(), copies.begin(), copies.end());
    const CliResult strip = cli(args);
    EXPECT_EQ(1, strip.status) << "the damaged files are errors";

    std::vector<std::string> clean, damaged;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string name = fs::path(sources[i]).filename().native();
        SCOPED_TRACE(name);
        const std::string entry = entry_of(strip.out, copies[i]);
        const std::string original = test::read_file(sources[i]);
        const auto left = left_by_all_strip.find(name);
        if (left == left_by_all_strip.end()) {
            EXPECT_TRUE(entry.starts_with("Shrunk ")) << entry;
            EXPECT_TRUE(original == test::read_file(copies[i] + ".backup-000")) << "the bytes differ";
            EXPECT_LT(fs::file_size(copies[i]), original.size());
            clean.push_back(copies[i]);
            const std::string ext = fs::path(name).extension().native();
            if (ext == ".jpg" || ext == ".mpo") {
                EXPECT_TRUE(test::decode_pixels(copies[i] + ".backup-000") == test::decode_pixels(copies[i]))
                    << "the picture changed";
            }
        } else {
            EXPECT_TRUE(entry.starts_with(left->second)) << entry;
            EXPECT_TRUE(original == test::read_file(copies[i])) << "the bytes differ";
            EXPECT_FALSE(fs::exists(copies[i] + ".backup-000"));
            (entry.starts_with("Error: ") ? damaged : clean).push_back(copies[i]);
        }
    }

    std::vector<std::string> check_clean = {"check", "--all"};
    check_clean.insert(check_clean.end(), clean.begin(), clean.end());
    const CliResult silent = cli(check_clean);
    EXPECT_EQ(0, silent.status);
    EXPECT_EQ("", silent.out);
    if (test::exiftool_installed()) {
        EXPECT_EQ("", metadata_exiftool_finds(clean));
    }

    for (const std::string& d : damaged) {
        SCOPED_TRACE(d);
        const CliResult check = cli({"check", "--all", d});
        if (fs::path(d).extension() == ".nef" || fs::path(d).extension() == ".dng") {
            // A raw file is read, and it does hold metadata.
            EXPECT_NE(0, check.status) << check.out;
        } else {
            EXPECT_EQ(2, check.status) << check.out;
            EXPECT_NE(std::string::npos, check.out.find(" -> Error: ")) << check.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(both_corpora, StripAllOnCorpus,
                         ::testing::Values(CorpusCase{"formats", false}, CorpusCase{"camera", true}),
                         [](const auto& param_info) { return param_info.param.label; });

struct NameCase {
    std::string source;  // in the formats corpus ("formats/...") or the camera corpus ("camera/...")
    std::string name;    // the name it is given
    bool damaged = false;
    // What a classic check still finds after a classic strip: the later
    // pictures, which no classic strip reaches.
    std::string left_by_classic{};
};

std::string source_path(const std::string& source) {
    const auto slash = source.find('/');
    const std::string root = source.substr(0, slash) == "camera" ? test::corpus_dir() : corpus_formats_dir();
    return root.empty() ? root : root + source.substr(slash);
}

// clang-format off
const NameCase name_cases[] = {
    {.source = "formats/png_exif_iccp_itxt_xmp_ztxt_iptc.png", .name = "png_named.jpg"},
    {.source = "formats/webp_canon_eos_7d_icc_exif_xmp.webp",  .name = "webp_named.png"},
    {.source = "camera/canon_ixus_400.jpg",                    .name = "jpeg_named.png"},
    {.source = "formats/tiff_mm_16bit_xmp_exif_icc.tiff",      .name = "tiff_named.jpg"},
    {.source = "formats/jxl_container_exif_xml.jxl",           .name = "jxl_named.heic"},
    {.source = "formats/mpo_nintendo_3ds_stereo_1.mpo",        .name = "stereo.mpo",
     .left_by_classic = "Exif in the second picture, multi-picture data in the second picture"},
    {.source = "formats/broken_heif_invalid_box_size.heif",    .name = "broken_named.jpg", .damaged = true},
};
// clang-format on

// A name that claims another format than the content: strip (both modes, the
// classic one included for JPEG content), check and info go by the content;
// damaged content is refused and left.
TEST(NamesThatDisagreeWithContent, strip_check_and_info_go_by_content) {
    for (const NameCase& c : name_cases) {
        const std::string source = source_path(c.source);
        PIXELVANE_SKIP_WITHOUT_CORPUS(source.empty() ? std::string(c.source) : source);
    }
    for (const char* mode : {"--all", ""}) {
        for (const NameCase& c : name_cases) {
            SCOPED_TRACE(c.name + (*mode ? " with --all" : " classic"));
            const std::string source = source_path(c.source);
            test::TempDir dir;
            const std::string file = dir.file(c.name);
            fs::copy_file(source, file);
            const std::string original = test::read_file(file);
            std::vector<std::string> with_mode = {"check"};
            if (*mode) with_mode.push_back(mode);

            const CliResult info = cli({"info", file});
            const CliResult strip =
                cli(*mode ? std::vector<std::string>{"strip", "--all", file} : std::vector<std::string>{"strip", file});
            const std::string entry = entry_of(strip.out, file);
            with_mode.push_back(file);
            const CliResult check = cli(with_mode);
            if (c.damaged) {
                EXPECT_TRUE(entry.starts_with("Error: ")) << strip.out;
                EXPECT_TRUE(original == test::read_file(file)) << "the bytes differ";
                EXPECT_EQ(2, check.status) << check.out;
                EXPECT_EQ(1, info.status) << info.out;
                continue;
            }
            EXPECT_EQ(0, info.status) << info.out;
            EXPECT_NE(std::string::npos, info.out.find("-- Exif --")) << info.out;
            EXPECT_TRUE(entry.starts_with("Shrunk ")) << strip.out;
            EXPECT_TRUE(original == test::read_file(file + ".backup-000")) << "the bytes differ";
            if (!*mode && !c.left_by_classic.empty()) {
                EXPECT_EQ(1, check.status) << check.out;
                EXPECT_EQ(c.name + " -> still holds: " + c.left_by_classic + "\n", check.out);
                continue;
            }
            EXPECT_EQ(0, check.status) << check.out;
            EXPECT_EQ("", check.out);
        }
    }
}

// A JPEG under a raw camera name is left as it is, like the raw files, and
// check agrees with the strip about it.
TEST(NamesThatDisagreeWithContent, jpeg_under_a_raw_name_is_left_and_check_agrees) {
    const std::string source = test::corpus_dir() + "/nikon_d70s_jpeg_named_nef_1.nef";
    PIXELVANE_SKIP_WITHOUT_CORPUS(source);
    test::TempDir dir;
    const std::string file = dir.file("shot.nef");
    fs::copy_file(source, file);
    const CliResult strip = cli({"strip", "--all", file});
    EXPECT_TRUE(test::read_file(source) == test::read_file(file)) << "the bytes differ";
    const CliResult check = cli({"check", "--all", file});
    // Check does not list it as holding what a strip would remove.
    EXPECT_EQ(std::string::npos, check.out.find(" -> still holds: ")) << strip.out << check.out;
}

// A raw camera file is never rewritten: check answers the same for it
// whether or not groups are kept.
TEST(NamesThatDisagreeWithContent, check_answers_alike_for_a_raw_file_with_and_without_groups) {
    const std::string source = corpus_formats_dir() + "/dng_canon_350d_fixture.dng";
    PIXELVANE_SKIP_WITHOUT_CORPUS(source);
    const CliResult all = cli({"check", "--all", source});
    const CliResult keeping = cli({"check", "--all", "--keep", "date", source});
    EXPECT_EQ(all.status, keeping.status) << all.out << keeping.out;
}

// Bytes appended after a file's structure are named and dropped in the same
// words whatever the format: check lists them, strip notes them, and info
// reads the file as it reads it without them.
TEST(DataAfterTheImage, is_said_alike_in_every_format) {
    const char* files[] = {"jpeg/photo.jpg",  "png/photo.png",  "webp/photo.webp",           "jxl/photo.jxl",
                           "heif/photo.heic", "tiff/photo.tif", "gif/still_xmp_comment.gif", "video/clip.mp4"};
    const std::string tail = std::string("text a tool appended after the picture") + std::string(16, '\xFF');
    for (const char* name : files) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const std::string source = std::string(PIXELVANE_TEST_DATA_DIR) + "/" + name;
        const std::string file = dir.file(fs::path(name).filename().native());
        test::write_file(file, test::read_file(source) + tail);

        const CliResult check = cli({"check", "--all", file});
        EXPECT_EQ(1, check.status);
        // One of the kinds the entry lists, where the format's order puts it.
        std::string listed = check.out;
        std::replace(listed.begin(), listed.end(), '\n', ',');
        EXPECT_NE(std::string::npos, listed.find(", data after the image,")) << check.out;
        const CliResult info = cli({"info", file});
        EXPECT_EQ(0, info.status) << info.out << info.err;
        const CliResult info_before = cli({"info", source});
        EXPECT_EQ(info_before.out.substr(info_before.out.find('\n')), info.out.substr(info.out.find('\n')));
        const CliResult strip = cli({"strip", "--all", file});
        EXPECT_TRUE(entry_of(strip.out, file).starts_with("Shrunk ")) << strip.out;
        EXPECT_NE(std::string::npos, strip.out.find("\n   dropped: data after the image")) << strip.out;
        EXPECT_EQ(0, cli({"check", "--all", file}).status);
    }
}

struct ExitCase {
    std::vector<std::string> files;  // names in the temporary folder
    std::vector<std::string> options;
    int status;
};

// check answers 0 when no file holds what the mode removes, 1 when one
// does, 2 when one could not be read (whatever the others hold).
TEST(CheckExitStatus, answers_none_holds_and_unreadable) {
    const std::string formats = corpus_formats_dir();
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_FORMATS_DIR);
    test::TempDir dir;
    fs::copy_file(formats + "/webp_animated_lossy_no_metadata.webp", dir.file("clean.webp"));
    fs::copy_file(formats + "/png_iccp_ztxt_raw_profile_exif_xmp.png", dir.file("holds.png"));
    fs::copy_file(formats + "/broken_heif_invalid_box_size.heif", dir.file("broken.heif"));
    test::write_file(dir.file("clean.jpg"), test::jpeg_with({}));
    test::write_file(dir.file("comment.jpg"), test::jpeg_with({test::segment(0xFE, std::string(40, 'c'))}));
    // clang-format off
    const ExitCase cases[] = {
        {.files = {"clean.webp"},                           .options = {"--all"}, .status = 0},
        {.files = {"clean.webp", "clean.jpg"},              .options = {},        .status = 0},
        {.files = {"holds.png"},                            .options = {},        .status = 1},
        {.files = {"clean.webp", "holds.png"},              .options = {"--all"}, .status = 1},
        {.files = {"comment.jpg"},                          .options = {"--all"}, .status = 1},
        {.files = {"broken.heif"},                          .options = {"--all"}, .status = 2},
        {.files = {"holds.png", "broken.heif"},             .options = {},        .status = 2},
        {.files = {"missing.png"},                          .options = {"--all"}, .status = 2},
        {.files = {"clean.webp", "missing.png"},            .options = {},        .status = 2},
        {.files = {"holds.png"},                            .options = {"--all", "--keep", "date"}, .status = 1},
        {.files = {"clean.webp"},                           .options = {"--all", "--keep", "camera"}, .status = 0},
    };
    // clang-format on
    for (const ExitCase& c : cases) {
        std::vector<std::string> args = {"check"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string label;
        for (const std::string& f : c.files) {
            args.push_back(dir.file(f));
            label += f + " ";
        }
        for (const std::string& o : c.options) label += o + " ";
        SCOPED_TRACE(label);
        const CliResult check = cli(args);
        EXPECT_EQ(c.status, check.status) << check.out << check.err;
        EXPECT_EQ(c.status == 0, check.out.empty()) << check.out;
    }
}

// exiftool's XMP tags of a file (from FILE.exiftool.json) whose values are
// texts: "XMP-dc:Creator" as ("dc", "creator") lower case, to the value.
std::map<std::string, std::string> exiftool_xmp_texts(const std::string& json_path) {
    std::map<std::string, std::string> out;
    std::ifstream in(json_path);
    if (!in) return out;
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_array() || j.empty()) return out;
    for (const auto& [key, value] : j[0].items()) {
        // The toolkit is an attribute of the packet's wrapper, not a
        // property; exiftool writes dates in the Exif manner.
        if (!key.starts_with("XMP-") || !value.is_string() || key == "XMP-x:XMPToolkit" ||
            key.find("Date") != std::string::npos)
            continue;
        std::string name = key.substr(4);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        out[name] = value.get<std::string>();
    }
    return out;
}

// info and info --json on every file of the formats corpus: valid UTF-8,
// JSON that parses, the XMP exiftool reads (some of its text values the
// same), and PNG text under its own heading.
TEST(InfoOnFormatsCorpus, reports_every_file_in_text_and_json) {
    const std::string formats = corpus_formats_dir();
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_FORMATS_DIR);
    int same_in_corpus = 0;
    for (const std::string& file : picture_files(formats)) {
        const std::string name = fs::path(file).filename().native();
        SCOPED_TRACE(name);
        const CliResult text = cli({"info", file});
        const CliResult json = cli({"info", "--json", file});
        EXPECT_TRUE(valid_utf8(text.out));
        EXPECT_TRUE(valid_utf8(json.out));
        EXPECT_EQ(text.status, json.status);
        const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(report.is_array() && report.size() == 1) << json.out;
        const nlohmann::json& entry = report[0];
        if (name.starts_with("broken_")) {
            EXPECT_EQ(1, json.status);
            EXPECT_TRUE(entry.contains("error"));
            continue;
        }
        EXPECT_EQ(0, json.status) << json.out;

        const std::map<std::string, std::string> xmp = exiftool_xmp_texts(file + ".exiftool.json");
        if (!xmp.empty()) {
            EXPECT_NE(std::string::npos, text.out.find("-- XMP --"));
            ASSERT_TRUE(entry.contains("xmp")) << json.out.substr(0, 2000);
            int same = 0;
            std::string differing;
            for (const auto& tag : entry["xmp"]) {
                std::string property = tag["name"].get<std::string>();
                std::transform(property.begin(), property.end(), property.begin(),
                               [](unsigned char ch) { return char(std::tolower(ch)); });
                const auto theirs = xmp.find(property);
                if (theirs == xmp.end()) continue;
                if (theirs->second == tag["value"].get<std::string>())
                    ++same;
                else
                    differing += property + ": '" + tag["value"].get<std::string>() + "' / '" + theirs->second + "'\n";
            }
            // exiftool flattens structures under names of its own; the
            // properties named alike hold the same texts.
            if (same > 0 || !differing.empty()) {
                EXPECT_GT(same, 0) << differing;
            }
            same_in_corpus += same;
        }
        if (name.starts_with("png_imagemagick")) {
            EXPECT_NE(std::string::npos, text.out.find("-- Text --\n")) << text.out;
            EXPECT_NE(std::string::npos, text.out.find("date:create = ")) << text.out;
            ASSERT_TRUE(entry.contains("text"));
        }
    }
    EXPECT_GE(same_in_corpus, 10) << "few XMP values read as exiftool reads them";
}

}  // namespace
}  // namespace pixelvane
