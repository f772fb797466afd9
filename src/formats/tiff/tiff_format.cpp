#include "formats/tiff/tiff_format.h"

#include <iterator>

#include "formats/tiff/tiff_cleaner.h"
#include "formats/tiff/tiff_survey.h"

namespace pixelvane {

namespace {

// clang-format off
constexpr std::string_view magics[] = {
    std::string_view("II*\0", 4),  // classic, little-endian
    std::string_view("MM\0*", 4),  // classic, big-endian
    std::string_view("II+\0", 4),  // BigTIFF, little-endian
    std::string_view("MM\0+", 4),  // BigTIFF, big-endian
    std::string_view("IIRO", 4),   // Olympus ORF
    std::string_view("IIRS", 4),   // Olympus ORF
    std::string_view("MMOR", 4),   // Olympus ORF
    std::string_view("IIU\0", 4),  // Panasonic RW2
};
// clang-format on
static_assert(std::size(magics) == 8);

constexpr std::string_view extensions[] = {".tif", ".tiff"};

// Raw camera files: most are built on TIFF's structure (or close to it);
// Canon's CR3 on ISOBMFF boxes, which no row reads either.
constexpr std::string_view raw_extensions[] = {".nef", ".nrw", ".dng", ".cr2", ".crw", ".arw", ".srf", ".sr2",
                                               ".orf", ".rw2", ".raf", ".pef", ".srw", ".3fr", ".erf", ".kdc",
                                               ".mef", ".mos", ".mrw", ".x3f", ".iiq", ".cr3"};
// NEF files are listed in folders, as the classic mode reads them as TIFF.
constexpr std::string_view listed_raw_extensions[] = {".nef"};

}  // namespace

bool recognise_tiff(std::string_view head) {
    for (std::string_view magic : magics)
        if (head.substr(0, magic.size()) == magic) return true;
    return false;
}

const FormatRow& tiff_format() {
    static const FormatRow row{
        .name = "TIFF",
        .recognise = recognise_tiff,
        .extensions = extensions,
        .survey = survey_tiff,
        .clean = clean_tiff,
        .verify = verify_tiff_clean,
        .verify_planned = verify_tiff_planned,
        .raw_extensions = raw_extensions,
        .listed_raw_extensions = listed_raw_extensions,
        .classic_reader = true,
    };
    return row;
}

}  // namespace pixelvane
