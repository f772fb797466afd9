#include <gtest/gtest.h>

#include <zlib.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "base/byte_source.h"
#include "byte_builder.h"
#include "cli/cli.h"
#include "cli_result.h"
#include "corpus.h"
#include "formats/clean_file.h"
#include "formats/common/kept_exif.h"
#include "formats/registry.h"
#include "metadata/img_data.h"
#include "metadata/kept_metadata.h"
#include "tiff_builder.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

using test::cli;
using test::CliResult;

enum : std::uint16_t {
    tag_orientation = 0x0112,
    tag_artist = 0x013B,
    tag_copyright = 0x8298,
    tag_exif_pointer = 0x8769,
    tag_gps_pointer = 0x8825,
    tag_interop_pointer = 0xA005,
};

// Tags a strip that keeps groups never carries, whatever the groups.
// clang-format off
constexpr struct { std::uint16_t tag; std::string_view name; } never_kept[] = {
    {.tag = 0x927C, .name = "MakerNote"},
    {.tag = 0xA431, .name = "BodySerialNumber"},
    {.tag = 0xA435, .name = "LensSerialNumber"},
    {.tag = 0xA430, .name = "CameraOwnerName"},
    {.tag = 0xA420, .name = "ImageUniqueID"},
    {.tag = 0x0131, .name = "Software"},
    {.tag = 0x0201, .name = "JPEGInterchangeFormat (thumbnail)"},
    {.tag = 0x0202, .name = "JPEGInterchangeFormatLength (thumbnail)"},
    {.tag = 0x9286, .name = "UserComment"},
    {.tag = 0x010E, .name = "ImageDescription"},
};
// clang-format on

// The Exif entries of a file as the project's reader lists them: (block,
// tag) to the value bytes, block 0 for IFD0 and the Exif directory, 1 for
// GPS. Maker-note entries are counted apart.
struct ReadEntry {
    std::uint16_t type = 0;
    std::string raw;
};

struct ExifRead {
    bool has_exif = false;
    std::map<std::pair<int, std::uint16_t>, ReadEntry> entries;
    std::set<std::uint16_t> exif_directory_tags;  // the tags of the directory IFD0's Exif pointer leads to
    int maker_note_entries = 0;
};

// The tag numbers of the Exif directory of a TIFF structure: the listing
// does not tell IFD0's entries from that directory's.
std::set<std::uint16_t> exif_directory_tags(std::string_view tiff) {
    const bool big = tiff.starts_with("MM");
    const auto u16 = [&](std::size_t at) -> unsigned {
        if (at + 2 > tiff.size()) return 0;
        const unsigned a = std::uint8_t(tiff[at]), b = std::uint8_t(tiff[at + 1]);
        return big ? a << 8 | b : b << 8 | a;
    };
    const auto u32 = [&](std::size_t at) { return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); };
    std::set<std::uint16_t> tags;
    const std::size_t ifd0 = u32(4);
    for (std::size_t n = 0, count = u16(ifd0); n < count; ++n) {
        const std::size_t at = ifd0 + 2 + 12 * n;
        if (u16(at) != tag_exif_pointer) continue;
        const std::size_t exif = u32(at + 8);
        for (std::size_t k = 0, entries = u16(exif); k < entries; ++k)
            tags.insert(std::uint16_t(u16(exif + 2 + 12 * k)));
        break;
    }
    return tags;
}

void take_listing(TimgData& data, ExifRead& read) {
    const TImageInfo* info = data.exif();
    if (!info) return;
    read.has_exif = true;
    for (const TListedEntry& e : info->listing) {
        if (e.block == TagBlock::maker_note) {
            ++read.maker_note_entries;
            continue;
        }
        const std::string& raw = e.tag_index >= 0 ? info->tags[std::size_t(e.tag_index)].raw_bytes : e.raw_bytes;
        // The first of two equal numbers (IFD0 before IFD1) is the one kept.
        read.entries.emplace(std::pair{e.block == TagBlock::gps ? 1 : 0, e.tag_number},
                             ReadEntry{.type = e.value_type, .raw = raw});
    }
}

// Reads the Exif by content: JPEG and TIFF files through TimgData, other
// formats through their survey's first Exif block.
ExifRead read_exif(const std::string& path) {
    const std::string bytes = test::read_file(path);
    ExifRead read;
    const FormatRow* row = format_of_content(std::string_view(bytes).substr(0, recognition_bytes));
    if (!row) return read;
    TimgData data(build_traces_and_tags);
    if (is_jpeg(row) || row->name == std::string_view("TIFF")) {
        data.read_bytes(bytes, is_jpeg(row) ? FileKind::jpeg : FileKind::tiff);
        take_listing(data, read);
        const std::size_t exif_mark = is_jpeg(row) ? bytes.find(std::string("Exif\0\0", 6)) : std::string::npos;
        read.exif_directory_tags = exif_directory_tags(
            is_jpeg(row) ? std::string_view(bytes).substr(std::min(bytes.size(), exif_mark + 6)) : bytes);
        return read;
    }
    MemoryBytes src(bytes);
    const FormatSurvey survey = row->survey(src, true);
    for (const MetadataBlock& b : survey.blocks) {
        if (b.kind != MetadataBlock::Kind::exif) continue;
        data.read_bytes(b.bytes, FileKind::tiff);
        take_listing(data, read);
        read.exif_directory_tags = exif_directory_tags(b.bytes);
        break;
    }
    return read;
}

bool is_pointer(std::uint16_t tag) {
    return tag == tag_exif_pointer || tag == tag_gps_pointer || tag == tag_interop_pointer;
}

// The directory that keeps an entry of the reader's listing, if any.
std::optional<ExifDirectory> directory_of_entry(int block, std::uint16_t tag) {
    for (const ExifDirectory d : {ExifDirectory::ifd0, ExifDirectory::exif, ExifDirectory::gps})
        if ((block == 1) == (d == ExifDirectory::gps) && group_of_tag(d, tag)) return d;
    return std::nullopt;
}

// The same for an entry of the source, whose directory is known: an Exif
// tag that stands in IFD0 is not kept.
std::optional<ExifDirectory> directory_of_entry(const ExifRead& read, int block, std::uint16_t tag) {
    const std::optional<ExifDirectory> d = directory_of_entry(block, tag);
    if (d == ExifDirectory::exif && !read.exif_directory_tags.count(tag)) return std::nullopt;
    return d;
}

// The group that keeps an entry of the reader's listing, if any.
std::optional<KeepGroup> group_of_entry(int block, std::uint16_t tag) {
    const std::optional<ExifDirectory> d = directory_of_entry(block, tag);
    return d ? group_of_tag(*d, tag) : std::nullopt;
}

// The bytes a strip keeping the groups carries of a source entry: nothing
// when its tag, type or count is not one the groups keep.
std::optional<std::string> kept_bytes(const ExifRead& read, int block, std::uint16_t tag, const ReadEntry& e,
                                      KeepGroups groups) {
    const std::optional<ExifDirectory> d = directory_of_entry(read, block, tag);
    if (!d) return std::nullopt;
    constexpr std::size_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    const std::size_t size = e.type < std::size(sizes) ? sizes[e.type] : 0;
    if (size == 0) return std::nullopt;
    const ExifEntry entry{.tag = tag, .type = e.type, .count = std::uint32_t(e.raw.size() / size), .value = e.raw};
    const std::optional<ExifEntry> kept = kept_form(*d, entry, groups);
    return kept ? std::optional(kept->value) : std::nullopt;
}

std::string corpus_formats_dir() {
    std::error_code ec;
    return fs::is_directory(PIXELVANE_CORPUS_FORMATS_DIR, ec) ? PIXELVANE_CORPUS_FORMATS_DIR : "";
}

// The files a keep strip is tried on: the first camera JPEGs by name that
// are not damaged (15 of them keeps each group's run to a few seconds; the
// rest of the corpus adds no layout the first ones lack for this check), and
// every file of the formats corpus that the all-metadata mode cleans.
std::vector<std::string> keep_sources() {
    std::vector<std::string> out;
    constexpr std::size_t camera_jpegs = 15;
    std::vector<std::string> jpegs = test::corpus_files({".jpg"});
    std::sort(jpegs.begin(), jpegs.end());
    for (const std::string& p : jpegs) {
        const std::string name = fs::path(p).filename().native();
        if (name.starts_with("broken_") || name.find("truncated") != std::string::npos) continue;
        if (out.size() < camera_jpegs) out.push_back(p);
    }
    const std::string formats = corpus_formats_dir();
    if (formats.empty()) return out;
    // Not cleaned: damaged, raw, or holding nothing; the stereo JPEG's name
    // is not a JPEG name (NamesThatDisagreeWithContent covers it).
    const std::set<std::string> left_alone = {"broken_heif_invalid_box_size.heif", "dng_canon_350d_fixture.dng",
                                              "apng_animated_no_metadata.apng", "webp_animated_lossy_no_metadata.webp",
                                              "mpo_nintendo_3ds_stereo_1.mpo"};
    std::vector<std::string> others;
    for (const fs::directory_entry& e : fs::directory_iterator(formats)) {
        const std::string name = e.path().filename().native();
        if (name.ends_with(".json") || name.ends_with(".md") || left_alone.count(name)) continue;
        others.push_back(e.path().native());
    }
    std::sort(others.begin(), others.end());
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

struct KeepCase {
    std::string groups;
    friend void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.groups; }
};

TEST(KeepGroupNames, parse_as_a_comma_list) {
    EXPECT_EQ(unsigned(KeepGroup::date) | unsigned(KeepGroup::location), parse_keep_groups("location,date"));
    EXPECT_EQ("date,location", keep_group_names(*parse_keep_groups("location,date")));
    for (const char* bad : {"", "dates", "date,", ",date", "date,,camera", "Date"})
        EXPECT_FALSE(parse_keep_groups(bad)) << bad;
}

class KeepGroupsOnCorpus : public ::testing::TestWithParam<KeepCase> {};

// Strips copies of the sources with the groups, then reads back what each
// copy carries: exactly the source's entries of the groups, byte for byte,
// and the orientation; nothing a strip never keeps; the picture unchanged;
// a second strip writes nothing; check and info agree.
TEST_P(KeepGroupsOnCorpus, keeps_the_groups_values_and_nothing_else) {
    const std::vector<std::string> sources = keep_sources();
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_DIR);
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_FORMATS_DIR);
    const std::string list = GetParam().groups;
    const std::optional<KeepGroups> groups = parse_keep_groups(list);
    ASSERT_TRUE(groups);

    test::TempDir dir;
    std::vector<std::string> copies;
    for (const std::string& s : sources) {
        copies.push_back(dir.file(fs::path(s).filename().native()));
        fs::copy_file(s, copies.back());
    }
    std::vector<std::string> args = {"strip", "--all", "--keep", list, "--jobs", "2"};
    args.insert(args.end(), copies.begin(), copies.end());
    const CliResult strip = cli(args);
    EXPECT_EQ(0, strip.status) << strip.out << strip.err;

    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i] + " keeping " + list);
        const std::string backup = copies[i] + ".backup-000";
        if (!fs::exists(backup)) {
            ADD_FAILURE() << "not stripped:\n" << strip.out;
            continue;
        }
        EXPECT_TRUE(test::read_file(sources[i]) == test::read_file(backup)) << "the bytes differ";

        const ExifRead before = read_exif(sources[i]);
        const ExifRead after = read_exif(copies[i]);
        const bool tiff = fs::path(copies[i]).extension().native().starts_with(".tif");
        EXPECT_EQ(0, after.maker_note_entries);
        for (const auto& never : never_kept) {
            EXPECT_FALSE(after.entries.count({0, never.tag})) << never.name << " left in the copy";
        }

        // Every entry of a kept group comes over with the source's bytes,
        // text cut at its first zero byte; one of another type or count
        // does not.
        for (const auto& [key, entry] : before.entries) {
            if (is_pointer(key.second) || (key.first == 0 && key.second == tag_orientation)) continue;
            const std::optional<std::string> expected = kept_bytes(before, key.first, key.second, entry, *groups);
            const auto found = after.entries.find(key);
            if (!expected) {
                const bool fallback_text = (key.second == tag_copyright || key.second == tag_artist) && key.first == 0;
                if (!fallback_text) {
                    EXPECT_EQ(after.entries.end(), found) << "tag 0x" << std::hex << key.second << " kept";
                }
                continue;
            }
            if (found == after.entries.end()) {
                ADD_FAILURE() << "tag 0x" << std::hex << key.second << " of the group is missing";
                continue;
            }
            EXPECT_EQ(*expected, found->second.raw) << "tag 0x" << std::hex << key.second;
        }
        // And nothing outside the groups, but the orientation and the
        // copyright texts taken from IPTC or XMP. A TIFF keeps the tags
        // that describe its picture, so only the list above is looked at.
        if (!tiff) {
            for (const auto& [key, entry] : after.entries) {
                if (is_pointer(key.second) || (key.first == 0 && key.second == tag_orientation)) continue;
                const std::optional<KeepGroup> g = group_of_entry(key.first, key.second);
                EXPECT_TRUE(g && keeps(*groups, *g)) << "tag 0x" << std::hex << key.second << " outside the groups";
                const bool fallback_text = (key.second == tag_copyright || key.second == tag_artist) && key.first == 0;
                if (!fallback_text) {
                    EXPECT_TRUE(before.entries.count(key)) << "tag 0x" << std::hex << key.second;
                }
            }
        }
        // The orientation stays when it turns the picture.
        const auto source_orientation = before.entries.find({0, tag_orientation});
        const auto copy_orientation = after.entries.find({0, tag_orientation});
        if (source_orientation != before.entries.end() && copy_orientation != after.entries.end()) {
            EXPECT_EQ(source_orientation->second.raw, copy_orientation->second.raw);
        }

        if (fs::path(copies[i]).extension() == ".jpg") {
            EXPECT_TRUE(test::decode_pixels(backup) == test::decode_pixels(copies[i])) << "the picture changed";
        }
    }

    // Stripped once, the copies hold only what the groups keep.
    std::vector<std::string> again_args = {"strip", "--all", "--keep", list, "--jobs", "2"};
    again_args.insert(again_args.end(), copies.begin(), copies.end());
    const CliResult again = cli(again_args);
    std::istringstream lines(again.out);
    std::size_t unchanged = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.ends_with(" -> No EXIF data!")) ++unchanged;
    EXPECT_EQ(copies.size(), unchanged) << again.out;
    for (const std::string& c : copies) EXPECT_FALSE(fs::exists(c + ".backup-001")) << c;

    std::vector<std::string> check_args = {"check", "--all", "--keep", list};
    check_args.insert(check_args.end(), copies.begin(), copies.end());
    const CliResult check = cli(check_args);
    EXPECT_EQ(0, check.status) << check.out;
    EXPECT_EQ("", check.out);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(each_group_and_all, KeepGroupsOnCorpus, ::testing::Values(
    KeepCase{"date"},
    KeepCase{"camera"},
    KeepCase{"copyright"},
    KeepCase{"location"},
    KeepCase{"date,camera,copyright,location"}
), [](const auto& param_info) {
    const std::string& g = param_info.param.groups;
    return g.find(',') == std::string::npos ? g : "all_four";
});
// clang-format on

// The options a keep builds say whether the file holds nothing else to
// drop, as a survey of their own would find: no for the sources; for their
// copies what the survey says, and a second clean leaves them alone.
TEST(KeepOptions, say_what_a_survey_of_the_file_says) {
    const std::vector<std::string> sources = keep_sources();
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_DIR);
    const KeepGroups groups = parse_keep_groups("date,camera,copyright").value();
    for (const std::string& path : sources) {
        SCOPED_TRACE(path);
        const std::string bytes = test::read_file(path);
        const FormatRow* row = format_of_content(std::string_view(bytes).substr(0, recognition_bytes));
        ASSERT_NE(nullptr, row);
        MemoryBytes src(bytes);
        const CleanOptions options = keep_options(*row, src, groups);
        if (!options.exif) continue;
        const std::optional<std::string> copy = clean_bytes(*row, bytes, options);
        ASSERT_TRUE(copy.has_value());
        EXPECT_FALSE(*options.source_holds_only_exif);
        MemoryBytes in(*copy);
        CleanOptions again = keep_options(*row, in, groups);
        ASSERT_TRUE(again.source_holds_only_exif.has_value());
        const bool said = *again.source_holds_only_exif;
        again.source_holds_only_exif.reset();
        EXPECT_EQ(holds_only_kept_exif(*row, in, again), said);
        EXPECT_FALSE(clean_bytes(*row, *copy, again).has_value()) << "a second clean changes the copy";
    }
}

// A PNG file of one pixel whose eXIf chunk holds the TIFF structure.
std::string png_with_exif(const std::string& tiff) {
    const auto chunk = [](std::string_view type, std::string_view data) {
        std::string c = test::be16(unsigned(data.size() >> 16)) + test::be16(unsigned(data.size() & 0xFFFF));
        c += std::string(type) + std::string(data);
        const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4)));
        return c + test::be16(crc >> 16) + test::be16(crc & 0xFFFF);
    };
    const std::string pixel("\0\0", 2);  // the row's filter byte, then its one grey pixel
    std::string idat(64, '\0');
    uLongf size = uLongf(idat.size());
    compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(pixel.data()), 2);
    idat.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\0\0\0\0", 13)) +
           chunk("eXIf", tiff) + chunk("IDAT", idat) + chunk("IEND", "");
}

// check --all --keep reports a file whose Exif holds anything beyond what
// the groups keep, however it is hidden, and passes the file that holds
// exactly the kept structure.
TEST(KeepGroupsCheck, reports_exif_beyond_the_kept_tags) {
    test::tiff_builder t(true);
    const int ifd0 = t.add_directory();
    const int exif = t.add_directory();
    t.add_ascii(ifd0, 0x010F, "Canon");
    t.add_pointer(ifd0, tag_exif_pointer, exif);
    t.add_rational(exif, 0x829A, {{1, 60}});
    const KeepGroups camera = unsigned(KeepGroup::camera);
    const ExifEntries kept = select_kept_entries(t.bytes(), camera);
    ASSERT_EQ(1u, kept.ifd0.size());
    ASSERT_EQ(1u, kept.exif.size());

    struct Case {
        const char* name;
        void (*add)(ExifEntries&);
        bool clean;
        const char* groups = "camera,location";
    };
    // clang-format off
    const Case cases[] = {
        {"the kept structure", [](ExifEntries&) {}, true},
        {"a serial number beside it", [](ExifEntries& e) {
             e.exif.push_back({.tag = 0xA431, .type = 2, .count = 10, .value = std::string("SN 123456\0", 10)});
         }, false},
        {"a text behind the zero byte of Make", [](ExifEntries& e) {
             e.ifd0[0].value = std::string("Canon\0SN 123456\0", 16);
             e.ifd0[0].count = 16;
         }, false},
        {"Make typed UNDEFINED", [](ExifEntries& e) { e.ifd0[0].type = 7; }, false},
        {"a GPS directory of other groups", [](ExifEntries& e) {
             e.gps.push_back({.tag = 0x0001, .type = 2, .count = 2, .value = std::string("N\0", 2)});
         }, false, "camera"},
        {"a GPS number past the standard ones", [](ExifEntries& e) {
             e.gps.push_back({.tag = 0x0020, .type = 2, .count = 2, .value = std::string("N\0", 2)});
         }, false},
    };
    // clang-format on
    test::TempDir dir;
    for (const Case& c : cases) {
        for (const bool png : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (png ? " in a PNG" : " in a JPEG"));
            ExifEntries entries = kept;
            c.add(entries);
            const std::string tiff = write_exif_structure(entries);
            const std::string path = dir.file(png ? "file.png" : "file.jpg");
            test::write_file(path, png ? png_with_exif(tiff) : test::jpeg_with({test::exif_segment(tiff)}));
            const std::string list = c.groups;
            const CliResult check = cli({"check", "--all", "--keep", list, path});
            if (c.clean) {
                EXPECT_EQ("", check.out);
                EXPECT_EQ(0, check.status);
                continue;
            }
            EXPECT_NE(std::string::npos, check.out.find("still holds: Exif")) << check.out << check.err;
            // Stripped with the same groups, the file passes.
            ASSERT_EQ(0, cli({"strip", "--all", "--keep", list, path}).status);
            EXPECT_EQ("", cli({"check", "--all", "--keep", list, path}).out);
            fs::remove(path + ".backup-000");
        }
    }
}

// A file whose Exif points 200 Make entries at one 64 KB value: check,
// strip and info each read the value once, and the stripped copy is small.
TEST(KeepGroupsCheck, a_value_shared_by_many_entries_is_read_once) {
    test::tiff_builder t(false);
    const int ifd0 = t.add_directory();
    constexpr std::uint32_t size = 64 << 10;
    t.add_ascii(ifd0, 0x010F, std::string(size - 1, 'C'));
    const std::uint32_t value_at = t.offset_of(ifd0) + 2 + 12 * 200 + 4;
    for (int n = 1; n < 200; ++n) t.add_raw_entry(ifd0, 0x010F, 2, size, value_at);
    test::TempDir dir;
    const std::string path = dir.file("shared.png");
    test::write_file(path, png_with_exif(t.bytes()));
    const CliResult info = cli({"info", path});
    std::size_t makes = 0;
    for (std::size_t at = info.out.find("\nMake = "); at != std::string::npos; at = info.out.find("\nMake = ", at + 1))
        ++makes;
    EXPECT_EQ(1u, makes) << info.out.substr(0, 2000);
    EXPECT_NE(std::string::npos, cli({"check", "--all", "--keep", "camera", path}).out.find("still holds: Exif"));
    ASSERT_EQ(0, cli({"strip", "--all", "--keep", "camera", path}).status);
    EXPECT_LT(fs::file_size(path), 1024u);
    EXPECT_EQ("", cli({"check", "--all", "--keep", "camera", path}).out);
}

// info --keep marks exactly the Exif and GPS lines the strip keeps: on a
// source, the marked lines are the tags of the groups; on the stripped copy,
// every line but the orientation is marked.
TEST(KeepGroupsInfo, marks_the_lines_the_strip_keeps) {
    const std::string source = test::corpus_dir() + "/nikon_coolpix_p6000_gps_1.jpg";
    PIXELVANE_SKIP_WITHOUT_CORPUS(source);
    test::TempDir dir;
    const std::string copy = dir.file("p6000.jpg");
    fs::copy_file(source, copy);
    const std::string groups = "date,location";

    const CliResult marked = cli({"info", "--keep", groups, source});
    EXPECT_NE(std::string::npos, marked.out.find("  [kept]")) << marked.out;
    const CliResult source_json = cli({"info", "--json", "--keep", groups, source});
    const nlohmann::json before = nlohmann::json::parse(source_json.out);
    int kept_before = 0;
    for (const char* key : {"exif", "gps"}) {
        ASSERT_TRUE(before[0].contains(key)) << key;
        for (const auto& tag : before[0][key]) {
            const bool kept = tag["kept"].get<bool>();
            kept_before += kept ? 1 : 0;
            if (std::string(key) == "gps" && tag["number"].is_number()) {
                EXPECT_TRUE(kept) << tag.dump();
            }
            if (std::string(key) == "exif" && tag["number"].is_number()) {
                const auto number = tag["number"].get<std::uint16_t>();
                const bool dated = group_of_entry(0, number) == KeepGroup::date;
                EXPECT_EQ(dated, kept) << tag.dump();
            }
        }
    }
    EXPECT_GT(kept_before, 0);

    ASSERT_EQ(0, cli({"strip", "--all", "--keep", groups, copy}).status);
    const nlohmann::json after = nlohmann::json::parse(cli({"info", "--json", "--keep", groups, copy}).out);
    for (const char* key : {"exif", "gps"}) {
        ASSERT_TRUE(after[0].contains(key)) << key;
        for (const auto& tag : after[0][key]) {
            if (!tag["number"].is_number()) continue;  // a value worked out of others
            const auto number = tag["number"].get<std::uint16_t>();
            if (number == tag_orientation || is_pointer(number)) continue;
            EXPECT_TRUE(tag["kept"].get<bool>()) << key << ' ' << tag.dump();
        }
    }
}

}  // namespace
}  // namespace pixelvane
