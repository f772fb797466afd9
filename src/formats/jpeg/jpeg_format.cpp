/*
 * Connects the JPEG strips to the format registry through one row of functions. Cleaning picks the
 * classic or the all-metadata strip by mode, plans it, writes it and hands the plan back in the
 * result. A written copy can then be checked in two ways: against a plan made afresh from the
 * source and the same options, or against the plan the cleaning returned, which avoids scanning
 * the source again.
 */
#include "formats/jpeg/jpeg_format.h"

#include <iterator>

#include "base/format_error.h"
#include "formats/jpeg/all_metadata_strip.h"
#include "formats/jpeg/classic_strip.h"
#include "formats/jpeg/jpeg_image.h"
#include "formats/jpeg/markers.h"

namespace pixelvane {

namespace {

using namespace jpeg_marker;

constexpr std::string_view exif_header{"Exif\0\0", 6};
constexpr std::string_view xmp_header{"http://ns.adobe.com/xap/1.0/\0", 29};

bool recognise_jpeg(std::string_view head) {
    // The third byte has to begin another marker after SOI. The casts keep the comparison with
    // 0xFF right where char is signed.
    return head.size() >= 3 && std::uint8_t(head[0]) == fill && std::uint8_t(head[1]) == soi &&
           std::uint8_t(head[2]) == fill;
}

std::vector<std::string> kind_names(KindSet kinds) {
    std::vector<std::string> out;
    // Bit k of the set stands for the kind with value k, so a set of binary 101 yields the names
    // of kinds 0 and 2, in that order.
    for (unsigned k = 0; k < metadata_kind_count; ++k)
        if (kinds & (KindSet(1) << k)) out.emplace_back(kind_name(MetadataKind(k)));
    return out;
}

// The Exif and XMP blocks of the segments before the image data.
std::vector<MetadataBlock> header_blocks(ByteSource& src) {
    std::vector<MetadataBlock> blocks;
    walk_header(src, [&](const HeaderSegment& s) {
        if (s.marker != app1) return;
        const std::string_view p = s.payload();
        // The signature is cut off, so an Exif block starts at its TIFF header. Payloads are
        // copied into strings so that the blocks outlast the walk.
        if (p.starts_with(exif_header))
            blocks.push_back({MetadataBlock::Kind::exif, {}, std::string(p.substr(exif_header.size()))});
        else if (p.starts_with(xmp_header))
            blocks.push_back({MetadataBlock::Kind::xmp, {}, std::string(p.substr(xmp_header.size()))});
    });
    return blocks;
}

FormatSurvey survey_jpeg(ByteSource& src, bool want_blocks) {
    // The kinds reported are those a full strip would remove, so survey and cleaning agree. Blocks
    // take a second walk, made on request.
    const FullStripPlan plan = plan_full_strip(src);
    FormatSurvey survey{.kinds = kind_names(plan.removed), .orientation = plan.orientation};
    if (want_blocks) survey.blocks = header_blocks(src);
    return survey;
}

// The header is read through libjpeg first, in either mode: a copy is made
// only of a file that JPEG decoders take.
CleanResult clean_jpeg(ByteSource& src, ByteSink& out, const CleanOptions& options) {
    if (options.mode == CleanMode::classic) {
        ClassicStripPlan plan = plan_classic_strip(src);
        write_classic_strip(plan, out);
        return {.changed = true, .plan = std::move(plan)};
    }
    check_jpeg_header(src);
    FullStripPlan plan = plan_full_strip(src, options.exif);
    // Nothing has been written to out at this point, and the default result carries no plan for a
    // later check.
    if (plan.nothing_to_drop()) return {};
    write_full_strip(src, plan, out);
    // The notes are copied while the plan is still whole; the next statement moves it away.
    CleanResult made{.changed = true, .notes = plan.notes};
    made.plan = std::move(plan);
    return made;
}

void verify_jpeg(ByteSource& source, ByteSource& written, const CleanOptions& options) {
    if (options.mode == CleanMode::classic) {
        verify_classic_strip(source, written, plan_classic_strip(source));
        return;
    }
    verify_full_strip(written, plan_full_strip(source, options.exif));
}

void verify_planned_jpeg(ByteSource& source, ByteSource& written, const CleanResult& made) {
    // The pointer form of the cast gives null for another type, which selects the full strip. The
    // reference form below throws if the result holds neither plan, so it needs a result from a
    // cleaning that wrote a copy.
    if (const auto* classic = std::any_cast<ClassicStripPlan>(&made.plan)) {
        verify_classic_strip(source, written, *classic);
        return;
    }
    verify_full_strip(written, std::any_cast<const FullStripPlan&>(made.plan));
}

constexpr std::string_view jpeg_extensions[] = {".jpg", ".jpeg", ".jpe"};

}  // namespace

const FormatRow& jpeg_format() {
    // Built on the first call and kept for the program's life, so callers may hold on to the
    // reference.
    static const FormatRow row{
        .name = "JPEG",
        .recognise = recognise_jpeg,
        .extensions = jpeg_extensions,
        .survey = survey_jpeg,
        .clean = clean_jpeg,
        .verify = verify_jpeg,
        .verify_planned = verify_planned_jpeg,
        .classic_reader = true,
    };
    return row;
}

}  // namespace pixelvane
