/*
 * Fills the HEIF row of the format registry, tying the brand check and file extensions to the
 * survey, clean and verify functions.
 */
#include "formats/heif/heif_format.h"

#include "formats/heif/heif_boxes.h"
#include "formats/heif/heif_cleaner.h"

namespace pixelvane {

namespace {

bool recognise_heif(std::string_view head) { return heif::has_heif_brand(head); }

constexpr std::string_view heif_extensions[] = {".heic", ".heif", ".hif", ".avif"};

}  // namespace

// Built on the first call; the returned reference stays valid afterwards.
const FormatRow& heif_format() {
    static const FormatRow row{
        .name = "HEIF",
        .recognise = recognise_heif,
        .extensions = heif_extensions,
        .survey = survey_heif,
        .clean = clean_heif,
        .verify = verify_heif,
        .verify_planned = verify_heif_planned,
    };
    return row;
}

}  // namespace pixelvane
