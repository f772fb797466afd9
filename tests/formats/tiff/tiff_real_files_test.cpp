// Files written by libtiff with its compressions, and the real files of the
// corpus: cleaned, checked, and decoded by libtiff before and after.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>

#include "base/format_error.h"
#include "corpus.h"
#include "formats/common/kept_exif.h"
#include "formats/tiff/raw_camera.h"
#include "libtiff_pages.h"
#include "tiff_test_support.h"

namespace pixelvane {
namespace {

using namespace test;

// Guards the comparisons of pages before and after a clean: two failed decodes could compare
// equal. There must be at least one page, and no page may lack chunks or hold a chunk equal to
// "?".
bool decodes_whole(const std::vector<DecodedPage>& pages) {
    for (const DecodedPage& p : pages)
        if (p.chunks.empty() || std::find(p.chunks.begin(), p.chunks.end(), "?") != p.chunks.end()) return false;
    return !pages.empty();
}

// Most groups match by their exact name. An XMP namespace such as XMP-dc matches by its prefix,
// and a maker note group by having "Maker" anywhere in its name.
bool is_dropped_group(std::string_view group) {
    static constexpr std::string_view groups[] = {"ExifIFD",   "GPS", "InteropIFD", "IPTC",
                                                  "Photoshop", "XMP", "MakerNotes"};
    return std::find(std::begin(groups), std::end(groups), group) != std::end(groups) || group.starts_with("XMP-") ||
           group.find("Maker") != std::string_view::npos;
}

// IFD must be followed by digits alone, so IFD0 and IFD12 count while ExifIFD and a bare IFD do
// not. The name is checked too, because these directories also hold tags that describe the image,
// such as ImageWidth, and those have to stay.
bool is_text_tag_of_ifd(std::string_view group, std::string_view name) {
    static constexpr std::string_view names[] = {"Make",         "Model",        "Software",  "ModifyDate",
                                                 "Artist",       "HostComputer", "Copyright", "ImageDescription",
                                                 "DocumentName", "PageName"};
    const bool ifd = group.size() > 3 && group.starts_with("IFD") &&
                     std::all_of(group.begin() + 3, group.end(), [](char c) { return c >= '0' && c <= '9'; });
    return ifd && std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The tags exiftool still finds ("Group:Name") that the clean should have dropped.
std::vector<std::string> metadata_left(const std::vector<std::string>& tags) {
    std::vector<std::string> left;
    for (const std::string& t : tags) {
        const std::size_t colon = t.find(':');
        if (colon == std::string::npos) continue;
        // Both views point into t and are used within this round. "XMP-dc:Title" splits into
        // XMP-dc and Title.
        const std::string_view group = std::string_view(t).substr(0, colon);
        const std::string_view name = std::string_view(t).substr(colon + 1);
        if (is_dropped_group(group) || is_text_tag_of_ifd(group, name)) left.push_back(t);
    }
    return left;
}

// --- Files libtiff writes ---------------------------------------------------------

struct Written {
    const char* name;
    const char* mode;  // TIFFOpen's: "l"/"b" byte order, "8" BigTIFF
    std::uint16_t compression;
    std::uint16_t photometric;
    std::uint16_t samples;
    std::uint16_t bits;
    bool tiled;
    // Above 1, the writer also sets the subfile type and PageNumber, which changes the kinds the
    // test expects from the survey.
    int pages;
    std::uint16_t predictor;  // 0: none
    // The T4Options bits for Group 3 compression; 0 leaves the tag unset.
    std::uint32_t group3_options;
    std::uint16_t sample_format;
};

// clang-format off
const Written written_files[] = {
    {.name = "LZW, predictor, RGB strips, II, 2 pages", .mode = "wl",  .compression = COMPRESSION_LZW,           .photometric = PHOTOMETRIC_RGB,        .samples = 3, .bits = 8,  .tiled = false, .pages = 2, .predictor = 2, .group3_options = 0,                     .sample_format = SAMPLEFORMAT_UINT},
    {.name = "Deflate, 16-bit grey tiles, MM",          .mode = "wb",  .compression = COMPRESSION_ADOBE_DEFLATE, .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .bits = 16, .tiled = true,  .pages = 1, .predictor = 0, .group3_options = 0,                     .sample_format = SAMPLEFORMAT_UINT},
    {.name = "PackBits, BigTIFF II, 3 pages",           .mode = "w8l", .compression = COMPRESSION_PACKBITS,      .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .bits = 8,  .tiled = false, .pages = 3, .predictor = 0, .group3_options = 0,                     .sample_format = SAMPLEFORMAT_UINT},
    {.name = "JPEG YCbCr tiles, BigTIFF MM",            .mode = "w8b", .compression = COMPRESSION_JPEG,          .photometric = PHOTOMETRIC_YCBCR,      .samples = 3, .bits = 8,  .tiled = true,  .pages = 2, .predictor = 0, .group3_options = 0,                     .sample_format = SAMPLEFORMAT_UINT},
    {.name = "CCITT G3 2-D (T4Options)",                .mode = "wl",  .compression = COMPRESSION_CCITTFAX3,     .photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .bits = 1,  .tiled = false, .pages = 1, .predictor = 0, .group3_options = GROUP3OPT_2DENCODING, .sample_format = SAMPLEFORMAT_UINT},
    {.name = "CCITT G4, MM",                            .mode = "wb",  .compression = COMPRESSION_CCITTFAX4,     .photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .bits = 1,  .tiled = false, .pages = 2, .predictor = 0, .group3_options = 0,                     .sample_format = SAMPLEFORMAT_UINT},
    {.name = "float, LZW, floating-point predictor",    .mode = "wl",  .compression = COMPRESSION_LZW,           .photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .bits = 32, .tiled = false, .pages = 1, .predictor = 3, .group3_options = 0,                     .sample_format = SAMPLEFORMAT_IEEEFP},
    {.name = "palette with ColorMap, BigTIFF MM",       .mode = "w8b", .compression = COMPRESSION_NONE,          .photometric = PHOTOMETRIC_PALETTE,    .samples = 1, .bits = 8,  .tiled = false, .pages = 1, .predictor = 0, .group3_options = 0,                     .sample_format = SAMPLEFORMAT_UINT},
};
// clang-format on

constexpr std::uint32_t written_width = 64;
// Width and height are both multiples of written_block, so no strip or tile is cut short and one
// buffer size serves a whole page: 48 / 16 = 3 strips, or 4 x 3 = 12 tiles.
constexpr std::uint32_t written_height = 48;
constexpr std::uint32_t written_block = 16;  // rows a strip, and the tile size

// Smooth picture data (JPEG keeps it close), varying by page.
std::string picture_bytes(std::size_t size, int page) {
    std::string data(size, '\0');
    // The value rises by 1 every 3 bytes and by 5 more every 97, and wraps at 256. Byte 97 of page
    // 1 is 32 + 40 + 5 = 77.
    for (std::size_t i = 0; i < size; ++i) data[i] = char((i / 3 + std::size_t(page) * 40 + (i / 97) * 5) & 0xFF);
    return data;
}

// Gives the current page the text tags, XMP, IPTC and Photoshop block that the survey is expected
// to list. It has to run before TIFFWriteDirectory closes the page, and again for the next one.
void set_metadata(TIFF* tif, int page) {
    static const std::string icc = icc_bytes;
    static const std::string rich_iptc = iptc_datasets;  // 12 bytes: whole LONGs
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Writer 2.0");
    TIFFSetField(tif, TIFFTAG_ARTIST, "Someone");
    TIFFSetField(tif, TIFFTAG_COPYRIGHT, "(c) Someone");
    TIFFSetField(tif, TIFFTAG_DATETIME, "2024:02:03 04:05:06");
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "a test picture");
    TIFFSetField(tif, TIFFTAG_XMLPACKET, std::uint32_t(xmp_packet.size()), xmp_packet.data());
    TIFFSetField(tif, TIFFTAG_PHOTOSHOP, std::uint32_t(photoshop_block.size()), photoshop_block.data());
    // libtiff counts this tag in LONGs, not bytes, so the 12 bytes are passed as 3. A length that
    // is no multiple of 4 would lose its tail.
    TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, std::uint32_t(rich_iptc.size() / 4), rich_iptc.data());
    // The test reads the profile back from page 0, so it has to be set there.
    if (page == 0) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
    }
}

// Goes through a temporary file, because TIFFOpen takes a path, and returns the bytes written. An
// empty string means the file could not be created or opened; the caller asserts against that.
std::string write_with_libtiff(const Written& w) {
    char name[] = "/tmp/pixelvane-libtiff-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return {};
    ::close(fd);
    // The handlers belong to the whole process, so libtiff's messages stay off after this function
    // returns, until others are set.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(name, w.mode);
    if (!tif) return {};
    std::vector<std::uint16_t> colours(3 * 256);
    // Holds the red, green and blue maps as three runs of 256. The factor 257 spreads 0 to 255
    // over 16 bits, as 255 * 257 = 65535; the first green value, at i = 256, wraps to 65792 -
    // 65536 = 256.
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = std::uint16_t(i * 257 % 65536);
    for (int page = 0; page < w.pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, written_width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, written_height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, w.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, w.samples);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, w.sample_format);
        // Has to come before the predictor, the Group 3 options and the JPEG colour mode: libtiff
        // accepts those tags once the codec that defines them is selected.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, w.compression);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, w.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (w.pages > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, std::uint16_t(page), std::uint16_t(w.pages));
        }
        if (w.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, w.predictor);
        if (w.group3_options) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, w.group3_options);
        if (w.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (w.photometric == PHOTOMETRIC_PALETTE)
            TIFFSetField(tif, TIFFTAG_COLORMAP, colours.data(), colours.data() + 256, colours.data() + 512);
        set_metadata(tif, page);
        // libtiff codes JPEG from RGB: the buffers hold RGB samples.
        if (w.tiled) {
            // The tile size must be set before TIFFNumberOfTiles, which derives the count from it.
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, written_block);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, written_block);
            const std::size_t size = std::size_t(written_block) * written_block * w.samples * w.bits / 8;
            for (std::uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
                // A fresh buffer for each call, because libtiff may swap bytes or apply the
                // predictor in the caller's memory.
                std::string data = picture_bytes(size, page + int(t));
                TIFFWriteEncodedTile(tif, t, data.data(), tmsize_t(size));
            }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, written_block);
            // Multiplies by the bits before dividing by 8, so that bilevel data works: 16 * 64 * 1
            // * 1 / 8 = 128 bytes a strip, where 1 / 8 by itself would be 0.
            const std::size_t size = std::size_t(written_block) * written_width * w.samples * w.bits / 8;
            for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
                std::string data = picture_bytes(size, page + int(s));
                TIFFWriteEncodedStrip(tif, s, data.data(), tmsize_t(size));
            }
        }
        // Closes the page and starts the next with default tags, which is why the loop sets them
        // afresh each time.
        TIFFWriteDirectory(tif);
    }
    // Closing flushes what libtiff still holds, so it has to come before the file is read back.
    TIFFClose(tif);
    std::string bytes = read_whole_file(name);
    ::unlink(name);
    return bytes;
}

// Takes each row of written_files through write, survey, clean and verify, and compares what
// libtiff decodes before and after the clean.
TEST(tiff_clean, files_written_by_libtiff) {
    for (const Written& w : written_files) {
        SCOPED_TRACE(w.name);
        const std::string file = write_with_libtiff(w);
        ASSERT_FALSE(file.empty());
        const std::vector<DecodedPage> before = decode_pages(file);
        ASSERT_TRUE(decodes_whole(before));
        ASSERT_EQ(std::size_t(w.pages), before.size());
        // PageNumber, on pages of a multi-page file, is among the other tags.
        const std::vector<std::string> kinds =
            w.pages > 1 ? std::vector<std::string>{"text tags", "other tags", "XMP", "IPTC", "Photoshop block"}
                        : std::vector<std::string>{"text tags", "XMP", "IPTC", "Photoshop block"};
        // Compares the whole list, order included, so an extra kind fails as well as a missing
        // one.
        EXPECT_EQ(kinds, survey_bytes(file).kinds);

        const Cleaned c = clean_bytes(file);
        ASSERT_TRUE(c.result.changed);
        EXPECT_NO_THROW(verify_bytes(file, c.bytes));
        EXPECT_EQ(before, decode_pages(c.bytes));
        // Checked against the constant too: comparing before with after would also pass if the
        // profile had been missing from the start.
        EXPECT_EQ(icc_bytes, decode_pages(c.bytes).at(0).icc);
        EXPECT_TRUE(survey_bytes(c.bytes).kinds.empty());
        if (exiftool_available()) {
            EXPECT_EQ(std::vector<std::string>{}, metadata_left(exiftool_tags(c.bytes)));
        }
    }
}

// --- The corpus --------------------------------------------------------------------

std::vector<std::filesystem::path> corpus_files(const std::vector<std::string>& extensions) {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {PIXELVANE_CORPUS_FORMATS_DIR, PIXELVANE_CORPUS_DIR}) {
        // With an error code, a folder that cannot be opened gives an empty iteration instead of
        // an exception, so it adds no files.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            std::string ext = entry.path().extension().string();
            // Lower-casing lets ".TIF" match, so callers must pass their extensions in lower case
            // and with the dot. The lambda takes unsigned char because tolower is undefined for
            // negative values.
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char ch) { return char(std::tolower(ch)); });
            if (entry.is_regular_file() && holds(extensions, ext)) files.push_back(entry.path());
        }
    }
    // Directory iteration has no set order; sorting makes runs go through the files alike.
    std::sort(files.begin(), files.end());
    return files;
}

// The clean of a file read through the file source the program uses.
struct FileClean {
    std::string source;
    Cleaned cleaned;
};

// Reads the whole file first, which gives the tests their source bytes and FileBytes its length.
// When the file cannot be opened for the clean, cleaned keeps its defaults.
FileClean clean_file(const std::filesystem::path& path) {
    FileClean fc;
    fc.source = read_whole_file(path.string());
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return fc;
    FileBytes src(fd, std::int64_t(fc.source.size()));
    StringSink sink(src);
    try {
        fc.cleaned.result = tiff_format().clean(src, sink, {});
    } catch (...) {
        ::close(fd);
        // Passes the cleaner's own exception on once the descriptor is closed;
        // refuses_raw_camera_files depends on seeing it.
        throw;
    }
    ::close(fd);
    fc.cleaned.bytes = std::move(sink.out);
    return fc;
}

// The survey agrees with the kinds exiftool found in the source (its JSON
// beside the file, with family 1 groups).
void expect_survey_matches_exiftool(const std::filesystem::path& path, const FormatSurvey& survey) {
    const std::string json = read_whole_file(path.string() + ".exiftool.json");
    if (json.empty()) return;
    struct Group {
        const char* key;
        const char* kind;
    };
    // The keys are searched for as plain text in the JSON. The opening quote ties them to the
    // start of a string, and "XMP-" has no colon so that it finds whichever namespace follows.
    const Group groups[] = {{"\"ExifIFD:", "Exif"},
                            {"\"GPS:", "GPS"},
                            {"\"XMP-", "XMP"},
                            {"\"IPTC:", "IPTC"},
                            {"\"Photoshop:", "Photoshop block"}};
    // Works in one direction: a group found in the JSON must be among the survey's kinds, but a
    // kind that the survey alone reports does not fail.
    for (const Group& g : groups) {
        if (json.find(g.key) == std::string::npos) continue;
        EXPECT_TRUE(holds(survey.kinds, g.kind)) << g.kind << " " << testing::PrintToString(survey.kinds);
    }
}

TEST(tiff_corpus, cleans_each_file_keeping_its_pixels) {
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_FORMATS_DIR);
    const std::vector<std::filesystem::path> files = corpus_files({".tif", ".tiff"});
    ASSERT_FALSE(files.empty());
    const bool exiftool = exiftool_available();
    for (const std::filesystem::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const FileClean fc = clean_file(path);
        const FormatSurvey survey = survey_bytes(fc.source);
        expect_survey_matches_exiftool(path, survey);
        // Survey and clean have to agree: a file counts as changed exactly when the survey found
        // something in it. Unchanged files need no further checks.
        EXPECT_EQ(!survey.kinds.empty(), fc.cleaned.result.changed);
        if (!fc.cleaned.result.changed) continue;

        EXPECT_NO_THROW(verify_bytes(fc.source, fc.cleaned.bytes));
        const std::vector<DecodedPage> before = decode_pages(fc.source);
        ASSERT_FALSE(before.empty());
        // Compared inside EXPECT_TRUE, so a mismatch reports the expression and not whole pages of
        // pixel data.
        EXPECT_TRUE(before == decode_pages(fc.cleaned.bytes));
        EXPECT_EQ(std::vector<std::string>{}, survey_bytes(fc.cleaned.bytes).kinds);
        // A second clean must find nothing left to do.
        EXPECT_FALSE(clean_bytes(fc.cleaned.bytes).result.changed);
        if (exiftool) {
            EXPECT_EQ(std::vector<std::string>{}, metadata_left(exiftool_tags(fc.cleaned.bytes)));
        }
    }
}

// The options a strip that keeps the groups gives the cleaner: the kept
// entries of the survey's Exif block as a structure of their own.
CleanOptions keep_options_of(const std::string& file, KeepGroups groups, ExifEntries& kept) {
    const FormatSurvey survey = survey_bytes(file, true);
    std::string exif;
    // With several Exif blocks the last one is used; with none, exif stays empty.
    for (const MetadataBlock& b : survey.blocks)
        if (b.kind == MetadataBlock::Kind::exif) exif = b.bytes;
    kept = select_kept_entries(exif, groups);
    // Nothing selected gives default options instead of a structure without entries. The caller
    // also receives the selection through kept, to count what has to come back.
    if (kept.empty()) return {};
    return {.exif = write_exif_structure(kept)};
}

// The Exif and GPS directories count as a whole. IFD0 also holds the image's own tags, so four of
// its names are matched in full; Orientation is not among them, and expect_keeps_every_asked_tag
// leaves it out of its count to match.
bool is_kept_group(const std::string& tag) {
    static const std::string_view ifd0_tags[] = {"IFD0:Make", "IFD0:Model", "IFD0:Artist", "IFD0:Copyright"};
    return tag.starts_with("ExifIFD:") || tag.starts_with("GPS:") ||
           std::find(std::begin(ifd0_tags), std::end(ifd0_tags), tag) != std::end(ifd0_tags);
}

// The tags exiftool reads in the groups a keep of every group leaves.
std::map<std::string, std::string> kept_group_values(const std::string& bytes) {
    std::map<std::string, std::string> kept;
    for (const auto& [tag, value] : exiftool_values(bytes))
        if (is_kept_group(tag)) kept.emplace(tag, value);
    return kept;
}

constexpr KeepGroups all_groups = unsigned(KeepGroup::date) | unsigned(KeepGroup::camera) |
                                  unsigned(KeepGroup::copyright) | unsigned(KeepGroup::location);

// Cleans the file keeping every group: exiftool reads back every kept entry
// (Orientation aside) in IFD0, the Exif or the GPS directory, each with the
// source's value. False when the file holds no Exif or GPS entry to keep.
bool expect_keeps_every_asked_tag(const std::string& source) {
    ExifEntries kept;
    const CleanOptions options = keep_options_of(source, all_groups, kept);
    // Entries kept in IFD0 alone do not count: without an Exif or GPS entry the file is passed
    // over before the clean.
    if (kept.exif.empty() && kept.gps.empty()) return false;
    const Cleaned c = clean_bytes(source, options);
    EXPECT_TRUE(c.result.changed);
    EXPECT_NO_THROW(verify_bytes(source, c.bytes, options));
    EXPECT_EQ(decode_pages(source), decode_pages(c.bytes));
    const std::map<std::string, std::string> before = exiftool_values(source);
    const std::map<std::string, std::string> after = kept_group_values(c.bytes);
    std::size_t ifd0 = 0;
    // The comparison adds 1 or 0. With Make, Model and Orientation in IFD0, 2 Exif entries and 3
    // GPS entries, exiftool has to report 2 + 2 + 3 = 7 tags.
    for (const ExifEntry& e : kept.ifd0) ifd0 += e.tag != 274;
    EXPECT_EQ(ifd0 + kept.exif.size() + kept.gps.size(), after.size()) << testing::PrintToString(after);
    // A tag that the source did not have is compared with "(none)", so one that the clean brought
    // in fails under its own name.
    for (const auto& [tag, value] : after) EXPECT_EQ(before.count(tag) ? before.at(tag) : "(none)", value) << tag;
    return true;
}

TEST(tiff_clean, keeps_the_asked_tags_of_the_exif_and_gps_directories) {
    PIXELVANE_SKIP_WITHOUT_TOOL(exiftool_available(), "exiftool");
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "MM" : "II");
        TiffFileBuilder b(big_endian, false);
        BuiltPage& page = add_image_page(b, 24, 16, 3, false, 4);
        add_all_metadata(b, page);
        page.entries.push_back(b.ascii(model, "Model 9"));
        page.entries.push_back(b.ascii(artist, "Someone Else"));
        // These three tags belong in the Exif directory, so at(0) has to be that one. They may be
        // added in whatever order, as the builder sorts a directory's entries by tag.
        page.sub_directories.at(0).second.push_back(b.ascii(36868, "2024:05:06 07:08:10"));  // DateTimeDigitized
        page.sub_directories.at(0).second.push_back(b.shorts(34855, {200}));                 // ISO
        page.sub_directories.at(0).second.push_back(b.ascii(42036, "Lens 50"));              // LensModel
        EXPECT_TRUE(expect_keeps_every_asked_tag(b.bytes()));
    }
}

TEST(tiff_corpus, keeps_the_asked_tags_of_the_exif_and_gps_directories) {
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_FORMATS_DIR);
    PIXELVANE_SKIP_WITHOUT_TOOL(exiftool_available(), "exiftool");
    int with_exif = 0;
    for (const std::filesystem::path& path : corpus_files({".tif", ".tiff"})) {
        SCOPED_TRACE(path.filename().string());
        with_exif += expect_keeps_every_asked_tag(read_whole_file(path.string()));
    }
    // Without this the test would pass on a corpus where no file had an Exif or GPS entry to keep.
    EXPECT_GT(with_exif, 0);
}

TEST(tiff_corpus, keeps_the_icc_profile) {
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_FORMATS_DIR);
    int with_icc = 0;
    for (const std::filesystem::path& path : corpus_files({".tif", ".tiff"})) {
        SCOPED_TRACE(path.filename().string());
        const FileClean fc = clean_file(path);
        const std::vector<DecodedPage> before = decode_pages(fc.source);
        // Leaves out files that libtiff cannot decode, that have no profile on the first page, or
        // that the clean did not change; with_icc counts the rest, so that the test cannot pass
        // without a comparison.
        if (before.empty() || before[0].icc.empty() || !fc.cleaned.result.changed) continue;
        ++with_icc;
        EXPECT_EQ(before[0].icc, decode_pages(fc.cleaned.bytes).at(0).icc);
    }
    EXPECT_GT(with_icc, 0);
}

TEST(tiff_corpus, refuses_raw_camera_files) {
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_FORMATS_DIR);
    int raw = 0;
    for (const std::filesystem::path& path : corpus_files({".dng", ".nef", ".cr2", ".orf", ".rw2", ".arw", ".pef"})) {
        const std::string bytes = read_whole_file(path.string());
        // The first 64 bytes are enough for the format to be recognised or turned down.
        if (!tiff_format().recognise(bytes.substr(0, 64))) continue;  // a JPEG under a raw name
        SCOPED_TRACE(path.filename().string());
        ++raw;
        MemoryBytes src(bytes);
        EXPECT_TRUE(is_raw_camera_file(src));
        // Expects the full message, not a part of it, so rewording the cleaner's refusal means
        // changing this line too.
        EXPECT_THAT([&] { clean_file(path); },
                    testing::ThrowsMessage<format_error>(testing::StrEq("raw camera files are left as they are")));
    }
    // Files skipped above are not counted, so a corpus in which no raw file is recognised as TIFF
    // fails here.
    EXPECT_GT(raw, 0);
}

}  // namespace
}  // namespace pixelvane
