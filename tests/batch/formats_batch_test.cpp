#include <gtest/gtest.h>

#include <png.h>
#include <webp/demux.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "batch/strip_batch.h"
#include "byte_builder.h"
#include "corpus.h"
#include "run_fakes.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

using test::NoProgress;
using test::RecordingLog;

// Runs a strip over the named files of a folder, one job at a time.
RecordingLog run_strip(const std::string& folder, const std::vector<std::string>& names, const StripOptions& options) {
    std::vector<FileRec> files;
    for (const std::string& n : names) files.push_back({n, folder + "/"});
    RecordingLog log;
    NoProgress progress;
    RunFlags flags;
    strip_batch(
        files, log, progress, [] {}, flags, options);
    return log;
}

std::string corpus_formats_dir() {
    std::error_code ec;
    return fs::is_directory(PIXELVANE_CORPUS_FORMATS_DIR, ec) ? PIXELVANE_CORPUS_FORMATS_DIR : "";
}

// The RGBA pixels of a PNG's picture (the first frame of an APNG), by
// libpng's simplified reader; nothing when libpng cannot read it.
std::optional<std::string> decode_png(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
    return pixels;
}

// Every frame of a WebP as libwebp's animation decoder composes it (one
// frame for a still), with its timestamp; nothing when libwebp cannot read
// it.
std::optional<std::string> decode_webp(const std::string& bytes) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
    options.color_mode = MODE_RGBA;
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) return std::nullopt;
    WebPAnimInfo info;
    std::optional<std::string> frames;
    if (WebPAnimDecoderGetInfo(decoder, &info)) {
        frames.emplace();
        const std::size_t frame_size = std::size_t(info.canvas_width) * info.canvas_height * 4;
        while (WebPAnimDecoderHasMoreFrames(decoder)) {
            std::uint8_t* pixels = nullptr;
            int timestamp = 0;
            if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
                frames.reset();
                break;
            }
            frames->append(reinterpret_cast<const char*>(pixels), frame_size);
            frames->append(std::to_string(timestamp));
        }
    }
    WebPAnimDecoderDelete(decoder);
    return frames;
}

// The pictures of a file by the reference decoder of its format (by its
// name here: these are the corpus's own names).
std::optional<std::string> decode_picture(const std::string& path) {
    const std::string ext = fs::path(path).extension().native();
    if (ext == ".png" || ext == ".apng") return decode_png(test::read_file(path));
    if (ext == ".webp") return decode_webp(test::read_file(path));
    if (ext == ".jpg") {
        const std::vector<std::uint8_t> p = test::decode_pixels(path);
        return std::string(p.begin(), p.end());
    }
    return std::nullopt;
}

// The formats corpus's pictures that a strip cleans, and those whose pixels
// a reference decoder reads.
std::vector<std::string> cleaned_names(const std::string& formats) {
    std::vector<std::string> out;
    for (const fs::directory_entry& e : fs::directory_iterator(formats)) {
        const std::string name = e.path().filename().native();
        if (name.ends_with(".json") || name.ends_with(".md") || name.starts_with("broken_") ||
            name.ends_with("_no_metadata.webp") || name.ends_with("_no_metadata.apng") || name.ends_with(".dng"))
            continue;
        out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Both modes clean a format other than JPEG with its one cleaner: the same
// copy, the same entry; the pictures decode the same before and after.
TEST(FormatsBatch, both_modes_write_the_same_copy_with_the_picture_unchanged) {
    const std::string formats = corpus_formats_dir();
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_FORMATS_DIR);
    std::vector<std::string> names;
    for (const std::string& n : cleaned_names(formats))
        if (!n.ends_with(".jpg") && !n.ends_with(".mpo")) names.push_back(n);
    test::TempDir classic_dir, all_dir;
    for (const std::string& n : names) {
        fs::copy_file(formats + "/" + n, classic_dir.file(n));
        fs::copy_file(formats + "/" + n, all_dir.file(n));
    }
    StripOptions classic;
    StripOptions all;
    all.mode = StripMode::all_metadata;
    const RecordingLog classic_log = run_strip(classic_dir.path(), names, classic);
    const RecordingLog all_log = run_strip(all_dir.path(), names, all);
    std::set<std::string> decoded_formats;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(all_log.entry_of(n).starts_with("Shrunk ")) << all_log.entry_of(n);
        EXPECT_EQ(all_log.entry_of(n), classic_log.entry_of(n));
        EXPECT_TRUE(test::read_file(all_dir.file(n)) == test::read_file(classic_dir.file(n))) << "the bytes differ";
        EXPECT_TRUE(test::read_file(formats + "/" + n) == test::read_file(all_dir.file(n) + ".backup-000"))
            << "the bytes differ";
        const std::optional<std::string> before = decode_picture(formats + "/" + n);
        if (!before) continue;
        const std::optional<std::string> after = decode_picture(all_dir.file(n));
        ASSERT_TRUE(after) << "the reference decoder cannot read the copy";
        EXPECT_TRUE(*before == *after) << "the picture changed";
        decoded_formats.insert(fs::path(n).extension().native());
    }
    EXPECT_TRUE(decoded_formats.count(".png") && decoded_formats.count(".webp"))
        << "no PNG or no WebP was decoded: the corpus lost its files";
}

// A dry run logs the entry a run writes, sizes included, and changes
// nothing; an output folder gets the copies and the originals stay.
TEST(FormatsBatch, dry_run_and_output_folder_agree_with_the_run) {
    const std::string formats = corpus_formats_dir();
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_FORMATS_DIR);
    const std::vector<std::string> names = cleaned_names(formats);
    test::TempDir work, out_dir, in_place;
    for (const std::string& n : names) {
        fs::copy_file(formats + "/" + n, work.file(n));
        fs::copy_file(formats + "/" + n, in_place.file(n));
    }
    StripOptions dry;
    dry.mode = StripMode::all_metadata;
    dry.dry_run = true;
    const RecordingLog dry_log = run_strip(work.path(), names, dry);
    StripOptions to_folder;
    to_folder.mode = StripMode::all_metadata;
    to_folder.output_dir = out_dir.path();
    const RecordingLog folder_log = run_strip(work.path(), names, to_folder);
    StripOptions all;
    all.mode = StripMode::all_metadata;
    const RecordingLog run_log = run_strip(in_place.path(), names, all);
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        EXPECT_EQ(run_log.entry_of(n), dry_log.entry_of(n));
        EXPECT_EQ(run_log.entry_of(n), folder_log.entry_of(n));
        EXPECT_TRUE(test::read_file(formats + "/" + n) == test::read_file(work.file(n))) << "the bytes differ";
        EXPECT_FALSE(fs::exists(work.file(n) + ".backup-000"));
        EXPECT_TRUE(test::read_file(in_place.file(n)) == test::read_file(out_dir.file(n))) << "the bytes differ";
    }
}

// A damaged file of another format is an error entry in both modes and
// stays as it is, without a backup.
TEST(FormatsBatch, damaged_files_are_refused_and_left_unchanged) {
    const std::string formats = corpus_formats_dir();
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_FORMATS_DIR);
    const std::string png = test::read_file(formats + "/png_exif_iccp_itxt_xmp_ztxt_iptc.png");
    const std::string webp = test::read_file(formats + "/webp_canon_eos_7d_icc_exif_xmp.webp");
    // clang-format off
    const struct { std::string name; std::string bytes; } cases[] = {
        {.name = "cut.png",        .bytes = png.substr(0, 100)},
        {.name = "cut_png.jpg",    .bytes = png.substr(0, 100)},
        {.name = "cut.webp",       .bytes = webp.substr(0, 200)},
        {.name = "broken.heif",    .bytes = test::read_file(formats + "/broken_heif_invalid_box_size.heif")},
    };
    // clang-format on
    for (const StripMode mode : {StripMode::classic, StripMode::all_metadata}) {
        test::TempDir dir;
        std::vector<std::string> names;
        for (const auto& c : cases) {
            test::write_file(dir.file(c.name), c.bytes);
            names.push_back(c.name);
        }
        StripOptions options;
        options.mode = mode;
        const RecordingLog log = run_strip(dir.path(), names, options);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (mode == StripMode::classic ? " classic" : " all"));
            EXPECT_TRUE(log.entry_of(c.name).starts_with("Error: ")) << log.entry_of(c.name);
            EXPECT_TRUE(c.bytes == test::read_file(dir.file(c.name))) << "the bytes differ";
            EXPECT_FALSE(fs::exists(dir.file(c.name) + ".backup-000"));
        }
    }
}

}  // namespace
}  // namespace pixelvane
