#include "formats/tiff/tiff_survey.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/format_error.h"
#include "formats/common/data_after.h"
#include "formats/tiff/carried_exif.h"
#include "formats/tiff/raw_camera.h"
#include "formats/tiff/referenced_end.h"
#include "formats/tiff/sub_images.h"
#include "formats/tiff/tiff_structure.h"
#include "formats/tiff/tiff_tags.h"

namespace pixelvane {

namespace {

constexpr int first_orientation = 1;
constexpr int last_orientation = 8;

int orientation_of(const TiffHeader& header, const TiffDirectory& ifd0) {
    const TiffEntry* e = ifd0.find(tiff_tag::orientation);
    if (!e || e->type != tiff_short || e->count != 1) return 0;
    const std::optional<std::uint64_t> value = single_number(header, *e);
    return value && *value >= first_orientation && *value <= last_orientation ? int(*value) : 0;
}

MetadataBlock block_of(MetadataBlock::Kind kind, std::string bytes) {
    MetadataBlock b;
    b.kind = kind;
    b.bytes = std::move(bytes);
    return b;
}

bool is_standard_classic(std::string_view head) {
    return head.substr(0, 4) == std::string_view("II*\0", 4) || head.substr(0, 4) == std::string_view("MM\0*", 4);
}

void add_kind(FormatSurvey& survey, std::string_view kind) {
    if (std::find(survey.kinds.begin(), survey.kinds.end(), kind) == survey.kinds.end())
        survey.kinds.emplace_back(kind);
}

// The Exif block of the file: a raw camera file as it stands (its maker
// notes may count offsets from the file's start), any other file as the
// structure of its metadata directories alone.
std::optional<MetadataBlock> exif_block(ByteSource& src, const TiffHeader& header, std::string_view head, bool raw,
                                        ValueBudget& budget) {
    if (!raw) {
        try {
            return block_of(MetadataBlock::Kind::exif, metadata_structure(src, header, budget));
        } catch (const format_error&) {
            // Directories that cannot be followed give no block; the page
            // chain's walk tells whether the file can be cleaned.
            return std::nullopt;
        }
    }
    if (is_standard_classic(head) && src.size() <= max_exif_block)
        return block_of(MetadataBlock::Kind::exif, read_bytes(src, 0, std::size_t(src.size())));
    return std::nullopt;
}

// The kinds a directory holds that the cleaner drops; with want_blocks, its
// XMP packet and IPTC datasets.
void survey_directory(ByteSource& src, const TiffHeader& header, const TiffDirectory& dir, bool want_blocks,
                      ValueBudget& budget, FormatSurvey& survey) {
    for (const TiffEntry& e : dir.entries) {
        if (is_kept_tag(e.tag) || e.tag == tiff_tag::sub_ifds) continue;
        add_kind(survey, dropped_kind(e.tag));
        if (!want_blocks) continue;
        if (e.tag == tiff_tag::xmp)
            survey.blocks.push_back(block_of(MetadataBlock::Kind::xmp, read_value(src, header, e, budget)));
        if (e.tag == tiff_tag::iptc)
            survey.blocks.push_back(block_of(MetadataBlock::Kind::iptc, read_value(src, header, e, budget)));
    }
}

// The page's sub-images: the kind of the SubIFDs entry when previews are
// dropped (or the entry cannot be followed), and what the kept ones hold.
void survey_sub_images(ByteSource& src, const TiffHeader& header, const TiffDirectory& page, bool want_blocks,
                       ValueBudget& budget, FormatSurvey& survey) {
    if (!page.find(tiff_tag::sub_ifds)) return;
    SubImages sub_images;
    try {
        sub_images = sort_sub_images(src, header, page, budget);
    } catch (const format_error&) {
        // The cleaner refuses such a file; what it holds is still an entry
        // a copy would not keep as it is.
        add_kind(survey, dropped_kind(tiff_tag::sub_ifds));
        return;
    }
    if (sub_images.dropped) add_kind(survey, dropped_kind(tiff_tag::sub_ifds));
    for (const TiffDirectory& dir : sub_images.kept) survey_directory(src, header, dir, want_blocks, budget, survey);
}

}  // namespace

FormatSurvey survey_tiff(ByteSource& src, bool want_blocks) {
    const std::string head = read_bytes(src, 0, 16);
    const std::optional<TiffHeader> header = parse_tiff_header(head);
    if (!header) fail_format("TIFF structure error: no TIFF header");
    FormatSurvey survey;
    ValueBudget budget;
    const bool raw = is_raw_camera_file(src);
    if (want_blocks && header->first_directory != 0)
        if (std::optional<MetadataBlock> exif = exif_block(src, *header, head, raw, budget))
            survey.blocks.push_back(std::move(*exif));
    walk_pages(src, *header, [&](const TiffDirectory& dir, int page) {
        if (page == 0) survey.orientation = orientation_of(*header, dir);
        survey_directory(src, *header, dir, want_blocks, budget, survey);
        survey_sub_images(src, *header, dir, want_blocks, budget, survey);
    });
    if (!raw && referenced_end(src, *header) < src.size()) add_kind(survey, data_after_kind);
    // A raw camera file is never rewritten: its kinds are what it holds.
    if (raw) {
        survey.raw_camera = true;
        survey.kinds = raw_camera_kinds(src);
    }
    return survey;
}

}  // namespace pixelvane
