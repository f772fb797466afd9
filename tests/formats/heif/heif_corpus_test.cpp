#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libheif/heif.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/format_error.h"
#include "corpus.h"
#include "exiftool.h"
#include "formats/common/kept_exif.h"
#include "formats/heif/heif_cleaner.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

// These two strings must stand above kept_tag_files, which is built from them when the program
// starts. Within one source file such objects are initialised in the order they are defined.
const std::string corpus = PIXELVANE_CORPUS_FORMATS_DIR;
const std::string checked_in = std::string(PIXELVANE_TEST_DATA_DIR) + "/heif";

// A file that cannot be opened gives an empty string and no error, so a caller notices it only
// through its own checks or when parsing the result fails.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// --- Decoding through libheif ----------------------------------------------------

struct ContextDeleter {
    // A unique_ptr does not call its deleter for a null pointer. That lets the readers below wrap
    // a raw pointer straight after a call, before they know whether the call filled it.
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;

// A picture decoded to interleaved RGB(A), 8 or 16 bits a sample, row by
// row without padding; empty with the decoder's message when it fails.
struct Pixels {
    int width = 0;
    int height = 0;
    std::string bytes;
    // Empty after a successful decode. On failure it holds libheif's message, while the sizes stay
    // 0 and the bytes stay empty.
    std::string error;
};

// Picks the output layout from the picture itself, so that alpha and samples deeper than 8 bits
// take part in the comparison. A 10-bit picture without alpha comes out as big-endian 16-bit RGB,
// 6 bytes a pixel.
Pixels decode(heif_image_handle* h) {
    const bool alpha = heif_image_handle_has_alpha_channel(h);
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(h) > 8;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_BE : heif_chroma_interleaved_RRGGBB_BE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* raw = nullptr;
    const heif_error err = heif_decode_image(h, &raw, heif_colorspace_RGB, chroma, nullptr);
    // Takes ownership before the error is looked at, so both the early return and the normal one
    // release the image.
    Image img(raw);
    Pixels p;
    if (err.code != heif_error_Ok) {
        p.error = err.message;
        return p;
    }
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    p.width = heif_image_get_width(img.get(), heif_channel_interleaved);
    p.height = heif_image_get_height(img.get(), heif_channel_interleaved);
    // The bytes of a row that carry samples. A 100 pixel wide picture with alpha and 16-bit
    // samples has 100 * 4 * 2 = 800 of them, whatever the stride is.
    const std::size_t row = std::size_t(p.width) * (alpha ? 4 : 3) * (deep ? 2 : 1);
    // The offset is computed in ptrdiff_t because row times stride can pass the range of an int in
    // a large picture. Only the sample bytes are appended, so padding cannot make equal pictures
    // differ.
    for (int y = 0; y < p.height; ++y)
        p.bytes.append(reinterpret_cast<const char*>(plane) + std::ptrdiff_t(y) * stride, row);
    return p;
}

// What libheif reads of a file: the primary picture and its thumbnails
// decoded (unless decode_pictures is false), its colour profile, its
// metadata blocks and auxiliary images.
struct Reading {
    std::string error;  // when the file cannot be opened at all
    // Has its own error, apart from the one above: a file may open and list its items although its
    // main picture does not decode.
    Pixels primary;
    std::vector<Pixels> thumbnails;
    std::string icc;
    int metadata_blocks = 0;
    int auxiliary_images = 0;
};

// Works on the caller's bytes without copying them, which holds because the context is gone before
// the function returns. With decode_pictures false the counts and the profile are still read, but
// primary and thumbnails stay at their defaults.
Reading read_with_libheif(const std::string& bytes, bool decode_pictures = true) {
    Reading r;
    Context ctx(heif_context_alloc());
    heif_error err = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (err.code != heif_error_Ok) {
        r.error = err.message;
        return r;
    }
    heif_image_handle* raw = nullptr;
    err = heif_context_get_primary_image_handle(ctx.get(), &raw);
    Handle primary(raw);
    if (err.code != heif_error_Ok) {
        r.error = err.message;
        return r;
    }
    if (decode_pictures) r.primary = decode(primary.get());
    const int n = heif_image_handle_get_number_of_thumbnails(primary.get());
    // The count is raised to at least 0 before the cast, since a negative one would turn into an
    // enormous vector size.
    std::vector<heif_item_id> ids(std::size_t(std::max(n, 0)));
    heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), ids.data(), n);
    for (const heif_item_id id : ids) {
        heif_image_handle* t = nullptr;
        // A thumbnail that libheif cannot open is left out, so the list may be shorter than the
        // count. If that happens in the copy but not in the source, the comparison of the list
        // sizes shows it.
        if (heif_image_handle_get_thumbnail(primary.get(), id, &t).code != heif_error_Ok) continue;
        Handle thumb(t);
        if (decode_pictures) r.thumbnails.push_back(decode(thumb.get()));
    }
    // The string must have its full size before libheif writes into it. A picture without an ICC
    // profile reports size 0, which leaves the string empty and skips the second call.
    r.icc.resize(heif_image_handle_get_raw_color_profile_size(primary.get()));
    if (!r.icc.empty()) heif_image_handle_get_raw_color_profile(primary.get(), r.icc.data());
    // The null filter counts blocks of every type, Exif and XMP alike. The count covers blocks
    // attached to the primary picture, not those attached to other images in the file.
    r.metadata_blocks = heif_image_handle_get_number_of_metadata_blocks(primary.get(), nullptr);
    r.auxiliary_images = heif_image_handle_get_number_of_auxiliary_images(primary.get(), 0);
    return r;
}

// The ipco box of a file's meta (the item properties), found by its type.
std::string property_box(const std::string& file) {
    // Takes the first place where the four letters occur. A box starts with its size in the four
    // bytes before its type, so a match nearer to the start than that cannot be a box.
    const std::size_t type = file.find("ipco");
    if (type == std::string::npos || type < 4) return {};
    std::size_t size = 0;
    // Builds the big-endian size byte by byte: 00 00 01 2C gives 300. The size counts the box's
    // own header, so the substring starts at the size field. The cast keeps bytes of 0x80 and
    // above from being sign-extended.
    for (std::size_t i = type - 4; i < type; ++i) size = size << 8 | std::uint8_t(file[i]);
    return file.substr(type - 4, size);
}

// --- exiftool --------------------------------------------------------------------

// exiftool's JSON report on a file, all groups and unknown tags included.
std::string exiftool_report(const std::string& path) { return test::run_exiftool({"-j", "-G0", "-a", "-u", path}).out; }

// Owns a file on disk for as long as the object lives, since exiftool is given a path and not
// bytes. It cannot be copied, because two owners would both remove the same file.
class TempFile {
public:
    explicit TempFile(const std::string& bytes) {
        char name[] = "/tmp/pixelvane-heif-XXXXXX";
        // Replaces the X characters in the array with a unique suffix, so the name must be
        // writable and path_ can be set only afterwards. The descriptor is closed at once because
        // the stream opens the file again by name.
        const int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) ::close(fd);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before path() is handed to another process.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The Orientation exiftool found in IFD0, from the file's companion, else 0.
int exiftool_orientation(const std::string& path) {
    const nlohmann::json tags = nlohmann::json::parse(read_file(path + ".exiftool.json"));
    if (!tags.is_array() || tags.empty()) return 0;
    // exiftool reports an array with one object per file, hence the first element. A missing tag
    // gives 0, which the survey's orientation must then equal as well.
    return tags[0].value("IFD0:Orientation", 0);
}

// --- The files -------------------------------------------------------------------

struct CorpusFile {
    const char* name;
    // What the survey must name, in this order, since whole vectors are compared. One Samsung file
    // therefore lists XMP before Exif.
    std::vector<std::string> kinds = {};
    std::vector<std::string> notes = {};
    // A property of the XMP item that stays: the parameters of an auxiliary
    // gain-map image.
    const char* kept_xmp = nullptr;
};

// clang-format off
const CorpusFile corpus_files[] = {
    {.name = "iphone_11_pro_exif_at_eof.heic",           .kinds = {"Exif", "XMP"}},
    {.name = "iphone_13_pro_max_hdr_gainmap_aux.heic",   .kinds = {"Exif"},
                                                         .kept_xmp = "HDRGainMap:HDRGainMapVersion"},
    {.name = "iphone_xr_gps_xmp_grid.heic",              .kinds = {"Exif", "XMP"}},
    {.name = "samsung_galaxy_s24_fe_hdrgm_bad_icc.heic", .kinds = {"XMP", "Exif"}},
    {.name = "samsung_sm-s906u_motion_photo.heic",       .kinds = {"Exif", "XMP", "motion photo video", "Samsung trailer"},
                                                         .notes = {"dropped: motion photo video"}},
    {.name = "avif_animated_alpha_exif_xmp.avif",        .kinds = {"Exif", "XMP"}},
    {.name = "avif_canon_eos_70d_exif_xmp.avif",         .kinds = {"Exif", "XMP"}},
    {.name = "avif_gainmap_tmap_exif_xmp.avif",          .kinds = {"Exif", "XMP"}},
};
// clang-format on

// Names the case by its file in test listings.
void PrintTo(const CorpusFile& file, std::ostream* os) { *os << file.name; }

class HeifCorpus : public testing::TestWithParam<CorpusFile> {};

// Strings are compared inside EXPECT_TRUE, so a difference prints one short line and not two whole
// pictures.
void expect_same_pixels(const Pixels& before, const Pixels& after) {
    EXPECT_EQ(before.width, after.width);
    EXPECT_EQ(before.height, after.height);
    EXPECT_TRUE(before.bytes == after.bytes) << "the decoded pixels differ";
}

TEST_P(HeifCorpus, cleans_to_the_same_pictures_without_metadata) {
    const CorpusFile& c = GetParam();
    const std::string path = corpus + "/" + c.name;
    PIXELVANE_SKIP_WITHOUT_CORPUS(path);
    const std::string in = read_file(path);
    MemoryBytes src(in);

    const FormatSurvey before = survey_heif(src, true);
    // The survey of the source is checked before anything is cleaned. If it found no metadata
    // here, the empty survey of the copy further down would prove nothing.
    EXPECT_EQ(c.kinds, before.kinds);
    EXPECT_EQ(exiftool_orientation(path), before.orientation);
    ASSERT_FALSE(before.blocks.empty());
    for (const MetadataBlock& b : before.blocks) {
        if (b.kind == MetadataBlock::Kind::exif) {
            // An Exif block is handed over from its TIFF header on, which starts with II for
            // little-endian or MM for big-endian data. No other prefix may stand before it.
            EXPECT_TRUE(b.bytes.starts_with("II") || b.bytes.starts_with("MM"));
        } else {
            EXPECT_NE(std::string::npos, b.bytes.find("x:xmpmeta"));
        }
    }

    StringSink sink(src);
    const CleanResult r = clean_heif(src, sink, {});
    const std::string& out = sink.out;
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(c.notes, r.notes);
    EXPECT_LT(out.size(), in.size());
    MemoryBytes written(out);
    // verify_heif reports a bad copy by throwing, and it needs the source as well as the copy to
    // compare the two.
    EXPECT_NO_THROW(verify_heif(src, written, {}));
    const FormatSurvey after = survey_heif(written, true);
    // This must be empty even for the file whose XMP item stays. The kinds and the blocks are thus
    // separate answers: the kept item shows up in the blocks alone.
    EXPECT_TRUE(after.kinds.empty());
    if (c.kept_xmp) {
        // The gain map's XMP item stays as it was, holding its parameters.
        ASSERT_EQ(1u, after.blocks.size());
        EXPECT_EQ(MetadataBlock::Kind::xmp, after.blocks[0].kind);
        EXPECT_THAT(after.blocks[0].bytes, testing::HasSubstr(c.kept_xmp));
        EXPECT_THAT(before.blocks, testing::Contains(testing::Field(&MetadataBlock::bytes, after.blocks[0].bytes)));
    } else {
        EXPECT_TRUE(after.blocks.empty());
    }

    // Every property (colr with its ICC profile, irot, imir, ...) is kept as
    // it was.
    const std::string properties = property_box(in);
    // property_box returns an empty string when it finds no box, so without this check two failed
    // searches would compare as equal.
    EXPECT_FALSE(properties.empty());
    EXPECT_TRUE(properties == property_box(out)) << "the item properties changed";

    // A second run finds nothing to do.
    StringSink again(written);
    // Cleaning a clean copy must report no change and also write nothing at all, so a caller
    // cannot take the sink's content for a copy in that case.
    EXPECT_FALSE(clean_heif(written, again, {}).changed);
    EXPECT_TRUE(again.out.empty());

    const Reading a = read_with_libheif(in);
    const Reading b = read_with_libheif(out);
    // A source that libheif cannot open gives nothing to compare with, so the case prints a note
    // and goes on. When the source does open, the copy has to open too.
    if (!a.error.empty()) {
        // libheif cannot open the source: the items' bytes were compared by
        // the check above.
        std::cout << "[ NOTE     ] libheif cannot open " << c.name << ": " << a.error << "\n";
    } else {
        ASSERT_EQ("", b.error);
        if (a.primary.error.empty())
            expect_same_pixels(a.primary, b.primary);
        else
            std::cout << "[ NOTE     ] libheif cannot decode " << c.name << ": " << a.primary.error << "\n";
        // Must stop the test on a mismatch, because the loop below indexes the copy's thumbnails
        // by the source's count.
        ASSERT_EQ(a.thumbnails.size(), b.thumbnails.size());
        for (std::size_t i = 0; i < a.thumbnails.size(); ++i) expect_same_pixels(a.thumbnails[i], b.thumbnails[i]);
        EXPECT_TRUE(a.icc == b.icc) << "the colour profile changed";
        EXPECT_EQ(a.auxiliary_images, b.auxiliary_images);
        // The source must show at least one block, otherwise the zero expected of the copy would
        // say nothing. Zero also holds for the file with the kept XMP, as that item is not counted
        // for the primary picture.
        EXPECT_GT(a.metadata_blocks, 0);
        EXPECT_EQ(0, b.metadata_blocks);
    }

    // Returns and does not skip, so the case counts as passed on the strength of the checks
    // already made.
    if (!test::exiftool_installed()) return;
    const TempFile copy(out);
    const std::string json = exiftool_report(copy.path());
    // Proves that exiftool ran and reported on the copy. Empty output would otherwise pass the
    // searches below, which look for things that must be absent.
    ASSERT_NE(std::string::npos, json.find("\"SourceFile\""));
    for (const char* group : {"\"EXIF:", "\"MakerNotes:"})
        EXPECT_EQ(std::string::npos, json.find(group)) << "exiftool still finds " << group;
    // The kept gain-map item still yields XMP tags, so the last check applies to the other files
    // alone.
    if (c.kept_xmp) return;
    EXPECT_EQ(std::string::npos, json.find("\"XMP:")) << "exiftool still finds XMP";
}

INSTANTIATE_TEST_SUITE_P(heif, HeifCorpus, testing::ValuesIn(corpus_files),
                         [](const testing::TestParamInfo<CorpusFile>& file) {
                             std::string name = file.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "samsung_sm-s906u_motion_photo.heic" becomes
                             // "samsung_sm_s906u_motion_photo_heic". Two files must not end up
                             // with the same name. The cast is needed because isalnum is undefined
                             // for negative values.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// --- Kept tags ------------------------------------------------------------------

// The tags of the date, camera and copyright groups as exiftool names them.
// clang-format off
const char* const kept_tag_keys[] = {
    "EXIF:Make", "EXIF:Model", "EXIF:DateTimeOriginal", "EXIF:CreateDate", "EXIF:OffsetTimeOriginal",
    "EXIF:ExposureTime", "EXIF:FNumber", "EXIF:ISO", "EXIF:FocalLength", "EXIF:LensModel",
    "EXIF:Copyright", "EXIF:Artist",
};
// clang-format on

nlohmann::json exiftool_tags(const std::string& path) {
    // The last argument turns parse exceptions off. Broken or empty output then yields a value
    // that is no array, and the caller gets an empty object in which lookups find nothing.
    const nlohmann::json all = nlohmann::json::parse(exiftool_report(path), nullptr, false);
    if (!all.is_array() || all.empty()) return nlohmann::json::object();
    return all[0];
}

class HeifKeptTags : public testing::TestWithParam<std::string> {};

// With date, camera and copyright kept, the copy's one Exif item holds those
// tags, where exiftool (and the photo libraries built like it) reads them:
// its bytes in the media data, counted from the start of the file.
TEST_P(HeifKeptTags, are_read_back_by_exiftool) {
    const std::string& path = GetParam();
    PIXELVANE_SKIP_WITHOUT_CORPUS(path);
    const std::string in = read_file(path);
    MemoryBytes src(in);
    const FormatSurvey before = survey_heif(src, true);
    std::string tiff;
    // Takes the first Exif block and ignores later ones, matching the single item the copy is
    // expected to hold.
    for (const MetadataBlock& b : before.blocks)
        if (b.kind == MetadataBlock::Kind::exif && tiff.empty()) tiff = b.bytes;
    const KeepGroups groups = unsigned(KeepGroup::date) | unsigned(KeepGroup::camera) | unsigned(KeepGroup::copyright);
    // The kept tags are chosen from the source's Exif and written as a new structure before the
    // clean. The cleaner receives finished bytes and does no choosing of tags here.
    const CleanOptions options{.exif = write_exif_structure(select_kept_entries(tiff, groups))};
    ASSERT_FALSE(options.exif->empty()) << "the file's Exif holds none of the groups' tags";

    StringSink sink(src);
    ASSERT_TRUE(clean_heif(src, sink, options).changed);
    const std::string out = sink.out;
    MemoryBytes written(out);
    EXPECT_NO_THROW(verify_heif(src, written, options));
    const FormatSurvey after = survey_heif(written, true);
    EXPECT_EQ(std::vector<std::string>{"Exif"}, after.kinds);
    std::vector<std::string> exif_after;
    for (const MetadataBlock& b : after.blocks)
        if (b.kind == MetadataBlock::Kind::exif) exif_after.push_back(b.bytes);
    // Comparing with a vector of one element fails for a missing block, for a second one and for
    // any changed byte.
    EXPECT_TRUE(exif_after == std::vector{*options.exif});
    // Cleaned again with the same tags, the copy comes out the same.
    StringSink again(written);
    // The result's changed flag is left unchecked here, unlike in the test without kept tags. What
    // counts is that the bytes written the second time equal the first copy.
    clean_heif(written, again, options);
    EXPECT_TRUE(again.out == out) << "a second clean changed the copy";

    const Reading a = read_with_libheif(in);
    const Reading b = read_with_libheif(out);
    if (a.error.empty() && a.primary.error.empty()) {
        ASSERT_EQ("", b.error);
        expect_same_pixels(a.primary, b.primary);
        EXPECT_EQ(1, b.metadata_blocks);
    }

    // Stands after the libheif checks, so those have run even where exiftool is not installed.
    PIXELVANE_SKIP_WITHOUT_TOOL(test::exiftool_installed(), "exiftool");
    const nlohmann::json source_tags = exiftool_tags(path);
    const TempFile copy(out);
    const nlohmann::json copy_tags = exiftool_tags(copy.path());
    int compared = 0;
    for (const char* key : kept_tag_keys) {
        // An empty text is not kept.
        if (!source_tags.contains(key) || source_tags[key] == "") continue;
        ++compared;
        // A tag missing from the copy reads as null, which differs from the source's value and
        // fails under the tag's name.
        EXPECT_EQ(source_tags[key], copy_tags.value(key, nlohmann::json())) << key;
    }
    // Guards against a loop that skipped nearly everything: without a minimum, a source in which
    // exiftool reads none of the tags would pass.
    EXPECT_GE(compared, 3) << "exiftool reads too few of the kept tags in the source";
    // No warning the source does not raise (the source's damaged ICC
    // profile, say, stays).
    const nlohmann::json warning = copy_tags.value("ExifTool:Warning", nlohmann::json());
    // Passes when the copy has no warning or has exactly the source's one. A new or differently
    // worded warning fails, as it may point to damage done by the rewrite.
    EXPECT_TRUE(warning.is_null() || warning == source_tags.value("ExifTool:Warning", nlohmann::json())) << warning;
    std::cout << "[ NOTE     ] " << fs::path(path).filename().string() << ": " << in.size() << " -> " << out.size()
              << " bytes, " << compared << " kept tags read back by exiftool\n";
}

// clang-format off
const std::string kept_tag_files[] = {
    corpus + "/iphone_11_pro_exif_at_eof.heic",
    corpus + "/iphone_13_pro_max_hdr_gainmap_aux.heic",
    corpus + "/iphone_xr_gps_xmp_grid.heic",
    corpus + "/samsung_galaxy_s24_fe_hdrgm_bad_icc.heic",
    corpus + "/samsung_sm-s906u_motion_photo.heic",
    corpus + "/avif_animated_alpha_exif_xmp.avif",
    corpus + "/avif_canon_eos_70d_exif_xmp.avif",
    corpus + "/avif_gainmap_tmap_exif_xmp.avif",
    checked_in + "/photo.heic",
    checked_in + "/photo.avif",
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(heif, HeifKeptTags, testing::ValuesIn(kept_tag_files),
                         [](const testing::TestParamInfo<std::string>& file) {
                             std::string name = fs::path(file.param).filename().string();
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(heif_corpus, refuses_a_damaged_file) {
    // After the meta box, a header whose size runs past the end of the file
    // and whose type is not text: what follows could be data after the
    // image, but the meta box's item locations cannot be read.
    const std::string path = corpus + "/broken_heif_invalid_box_size.heif";
    PIXELVANE_SKIP_WITHOUT_CORPUS(path);
    const std::string in = read_file(path);
    MemoryBytes src(in);
    const auto message = testing::AllOf(testing::StartsWith("HEIF structure error: "),
                                        testing::HasSubstr("an item location box with a field width"));
    // Refused even when the survey is asked with false, and with the same message as the clean
    // below, so a caller meets the error at whichever step it takes first.
    EXPECT_THAT([&] { survey_heif(src, false); }, testing::ThrowsMessage<format_error>(message));
    StringSink sink(src);
    EXPECT_THAT([&] { clean_heif(src, sink, {}); }, testing::ThrowsMessage<format_error>(message));
    // The refusal must come before the first byte is written, so that no partial copy is left in
    // the sink.
    EXPECT_TRUE(sink.out.empty());
}

TEST(heif_corpus, keeps_the_exif_it_is_given) {
    const std::string path = corpus + "/iphone_xr_gps_xmp_grid.heic";
    PIXELVANE_SKIP_WITHOUT_CORPUS(path);
    const std::string in = read_file(path);
    MemoryBytes src(in);
    const FormatSurvey before = survey_heif(src, true);
    ASSERT_EQ(MetadataBlock::Kind::exif, before.blocks.at(0).kind);
    // Hands the source's own Exif back unchanged. The clean still has work to do, because the file
    // also holds XMP, and so changed must be true.
    const CleanOptions options{.exif = before.blocks[0].bytes};
    StringSink sink(src);
    ASSERT_TRUE(clean_heif(src, sink, options).changed);
    MemoryBytes written(sink.out);
    EXPECT_NO_THROW(verify_heif(src, written, options));
    const FormatSurvey after = survey_heif(written, true);
    EXPECT_EQ(std::vector<std::string>{"Exif"}, after.kinds);
    ASSERT_EQ(1u, after.blocks.size());
    EXPECT_TRUE(after.blocks[0].bytes == before.blocks[0].bytes);
    // Pictures are not decoded here, since this test looks at the metadata count alone.
    const Reading b = read_with_libheif(sink.out, false);
    ASSERT_EQ("", b.error);
    EXPECT_EQ(1, b.metadata_blocks);
}

}  // namespace
}  // namespace pixelvane
