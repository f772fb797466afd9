#include "formats/tiff/tiff_survey.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/format_error.h"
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

}  // namespace

FormatSurvey survey_tiff(ByteSource& src, bool want_blocks) {
    const std::string head = read_bytes(src, 0, 16);
    const std::optional<TiffHeader> header = parse_tiff_header(head);
    if (!header) fail_format("TIFF structure error: no TIFF header");
    FormatSurvey survey;
    if (want_blocks && is_standard_classic(head) && src.size() <= max_exif_block)
        survey.blocks.push_back(block_of(MetadataBlock::Kind::exif, read_bytes(src, 0, std::size_t(src.size()))));
    ValueBudget budget;
    walk_pages(src, *header, [&](const TiffDirectory& dir, int page) {
        if (page == 0) survey.orientation = orientation_of(*header, dir);
        for (const TiffEntry& e : dir.entries) {
            if (is_kept_tag(e.tag)) continue;
            const std::string_view kind = dropped_kind(e.tag);
            if (std::find(survey.kinds.begin(), survey.kinds.end(), kind) == survey.kinds.end())
                survey.kinds.emplace_back(kind);
            if (!want_blocks) continue;
            if (e.tag == tiff_tag::xmp)
                survey.blocks.push_back(block_of(MetadataBlock::Kind::xmp, read_value(src, *header, e, budget)));
            if (e.tag == tiff_tag::iptc)
                survey.blocks.push_back(block_of(MetadataBlock::Kind::iptc, read_value(src, *header, e, budget)));
        }
    });
    return survey;
}

}  // namespace pixelvane
