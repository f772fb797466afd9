/*
 * Gathers from one file its format, the metadata blocks its survey finds, and the raw pieces a
 * decoder would read: header segments and XMP packets for each JPEG picture, text tags for each
 * TIFF page. read_format_content opens the file and hands one byte source to the survey first,
 * then to the JPEG or TIFF reader that fits the format. These steps fail separately, so a
 * format_error in the survey still lets the pictures and tags be read. Read errors of type
 * io_error are not caught here and reach the caller.
 */
#include "metadata/format_content.h"

#include <map>
#include <optional>

#include "base/byte_source.h"
#include "base/format_error.h"
#include "base/posix_io.h"
#include "formats/jpeg/all_metadata_strip.h"
#include "formats/jpeg/marker_walk.h"
#include "formats/jpeg/markers.h"
#include "formats/jpeg/multi_picture.h"
#include "formats/registry.h"
#include "formats/tiff/tiff_structure.h"
#include "formats/tiff/tiff_tags.h"

namespace pixelvane {

namespace {

using namespace jpeg_marker;

constexpr std::string_view start_of_image("\xFF\xD8", 2);
// The explicit length keeps the closing zero byte in the view; built from the literal alone, it
// would stop before it.
constexpr std::string_view exif_signature("Exif\0", 5);
constexpr std::string_view xmp_signature("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view text_tags_kind = "text tags";

std::string without_trailing_zeros(std::string text) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// The text tags of one page, each value read on its own: a value that
// cannot be read is left out.
void add_text_tags(ByteSource& src, const TiffHeader& header, const TiffDirectory& dir, int page, ValueBudget& budget,
                   std::vector<TiffTextTag>& out) {
    for (const TiffEntry& e : dir.entries) {
        if (dropped_kind(e.tag) != text_tags_kind) continue;
        try {
            out.push_back(
                {.page = page, .tag = e.tag, .text = without_trailing_zeros(read_value(src, header, e, budget))});
        } catch (const format_error&) {
            // A damaged value hides only itself.
        }
    }
}

}  // namespace

JpegPictureMetadata read_jpeg_picture_metadata(ByteSource& src) {
    JpegPictureMetadata picture;
    // The segments the reader takes, by where they start.
    std::map<std::int64_t, std::string> taken;
    std::optional<std::int64_t> exif_at, app13_at, comment_at;
    // Replaces the segment held under the same slot, so a slot contributes at most one. With
    // comments at 900 and 1500, the entry at 900 is erased and 1500 stays.
    const auto take = [&](std::optional<std::int64_t>& at, const HeaderSegment& s) {
        if (at) taken.erase(*at);
        at = s.start;
        taken[s.start] = std::string(s.bytes);
    };
    walk_header(src, [&](const HeaderSegment& s) {
        const std::string_view p = s.payload();
        if (s.marker == app1 && !exif_at && p.starts_with(exif_signature)) take(exif_at, s);
        // No slot guards this branch, so every XMP packet is kept, in walk order and without its
        // signature.
        if (s.marker == app1 && p.starts_with(xmp_signature))
            picture.xmp.push_back({MetadataBlock::Kind::xmp, {}, std::string(p.substr(xmp_signature.size()))});
        if (s.marker == app13 && !app13_at) take(app13_at, s);
        if (s.marker == com) take(comment_at, s);
    });
    picture.segments = std::string(start_of_image);
    // The map is keyed by start offset, so segments found at 2, 700 and 1500 are joined in that
    // order, whatever their kind.
    for (const auto& [at, bytes] : taken) picture.segments += bytes;
    return picture;
}

std::vector<JpegPictureMetadata> read_jpeg_pictures(ByteSource& src) {
    std::vector<JpegPictureMetadata> pictures{read_jpeg_picture_metadata(src)};
    for (const AppendedPicture& p : plan_full_strip(src).pictures) {
        // The window makes the picture's own start offset 0, as the header reader expects; a
        // picture from 5000 to 9000 gets a window of 4000 bytes.
        SourceWindow window(src, p.start, p.image_end.end - p.start);
        pictures.push_back(read_jpeg_picture_metadata(window));
    }
    return pictures;
}

std::vector<TiffTextTag> read_tiff_text_tags(ByteSource& src) {
    std::vector<TiffTextTag> tags;
    const std::optional<TiffHeader> header = parse_tiff_header(read_bytes(src, 0, 16));
    if (!header) return tags;
    // One budget serves the values of all pages, so it must live outside the page callback.
    ValueBudget budget;
    try {
        walk_pages(src, *header,
                   [&](const TiffDirectory& dir, int page) { add_text_tags(src, *header, dir, page, budget, tags); });
    } catch (const format_error&) {
        // The pages before the damage tell what they hold.
    }
    return tags;
}

FormatContent read_format_content(const std::string& path) {
    const OpenFile file = open_regular_file(path);
    FileBytes src(file.fd.get(), file.size());
    FormatContent content;
    content.format = format_of_source(src);
    if (!content.format) return content;
    try {
        content.blocks = content.format->survey(src, true).blocks;
    } catch (const format_error& e) {
        // The caller decides whether a damaged structure is the file's error.
        content.structure_error = e.what();
    }
    if (is_jpeg(content.format)) {
        try {
            // The list is assigned only once complete: a format_error in a later picture also
            // loses the primary one.
            content.jpeg_pictures = read_jpeg_pictures(src);
        } catch (const format_error&) {
            // A header that cannot be followed is read as the reader reads it.
            content.jpeg_pictures.clear();
        }
    }
    if (format_folder(*content.format) == "tiff") content.tiff_text_tags = read_tiff_text_tags(src);
    return content;
}

}  // namespace pixelvane
