/*
 * Holds the table of formats in this build and looks rows up by a file's first bytes or by its
 * extension. make_rows fills the table once, and format_rows shares it with both lookups. Either
 * lookup answers with the first row that matches, so row order decides between formats that would
 * both accept a file. The raw camera names are a separate list, independent of the rows.
 */
#include "formats/registry.h"

#include <algorithm>
#include <vector>

#include "base/ascii_text.h"
#include "formats/jpeg/jpeg_format.h"
#ifdef PIXELVANE_FORMAT_PNG
#include "formats/png/png_format.h"
#endif
#ifdef PIXELVANE_FORMAT_WEBP
#include "formats/webp/webp_format.h"
#endif
#ifdef PIXELVANE_FORMAT_JXL
#include "formats/jxl/jxl_format.h"
#endif
#ifdef PIXELVANE_FORMAT_HEIF
#include "formats/heif/heif_format.h"
#endif
#ifdef PIXELVANE_FORMAT_TIFF
#include "formats/tiff/tiff_format.h"
#endif
#ifdef PIXELVANE_FORMAT_VIDEO
#include "formats/video/video_format.h"
#endif

namespace pixelvane {

namespace {

// JPEG is added unconditionally, so the table is never empty; the other formats join only when
// their macro is defined. The rows are held by address and must outlive the table.
std::vector<const FormatRow*> make_rows() {
    std::vector<const FormatRow*> rows{&jpeg_format()};
#ifdef PIXELVANE_FORMAT_PNG
    rows.push_back(&png_format());
#endif
#ifdef PIXELVANE_FORMAT_WEBP
    rows.push_back(&webp_format());
#endif
#ifdef PIXELVANE_FORMAT_JXL
    rows.push_back(&jxl_format());
#endif
#ifdef PIXELVANE_FORMAT_HEIF
    rows.push_back(&heif_format());
#endif
#ifdef PIXELVANE_FORMAT_TIFF
    rows.push_back(&tiff_format());
#endif
#ifdef PIXELVANE_FORMAT_VIDEO
    rows.push_back(&video_format());
#endif
    return rows;
}

// The extension of the last path component, with its dot; empty for none.
std::string_view extension_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "a.b/c.png"
    // gives ".png".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return path.substr(dot);
}

// The names read as TIFF-structured files, raw camera files among them.
constexpr std::string_view tiff_structured_names[] = {".tif", ".tiff", ".nef"};

constexpr std::string_view raw_camera_names[] = {".nef", ".nrw", ".dng", ".cr2", ".crw", ".arw", ".srf",
                                                 ".sr2", ".orf", ".rw2", ".raf", ".pef", ".srw", ".3fr",
                                                 ".erf", ".kdc", ".mef", ".mos", ".mrw", ".x3f", ".iiq"};

}  // namespace

std::span<const FormatRow* const> format_rows() {
    // Built on the first call and not changed afterwards, so the returned span stays valid.
    static const std::vector<const FormatRow*> rows = make_rows();
    return rows;
}

const FormatRow* format_of_content(std::string_view head) {
    for (const FormatRow* row : format_rows())
        if (row->recognise(head)) return row;
    return nullptr;
}

const FormatRow* format_of_source(ByteSource& src) {
    // The second cut holds the recognisers to 64 bytes even if bytes_at answers with more.
    return format_of_content(src.bytes_at(0, recognition_bytes).substr(0, recognition_bytes));
}

const FormatRow* format_of_name(std::string_view path) {
    const std::string_view ext = extension_of(path);
    if (ext.empty()) return nullptr;
    for (const FormatRow* row : format_rows())
        for (const std::string_view known : row->extensions)
            if (ascii::equal_ignoring_case(ext, known)) return row;
    return nullptr;
}

bool is_listed_name(std::string_view path) {
    // The fixed names below are accepted even when no row claims them.
    if (format_of_name(path)) return true;
    const std::string_view ext = extension_of(path);
    return std::any_of(std::begin(tiff_structured_names), std::end(tiff_structured_names),
                       [&](std::string_view raw) { return ascii::equal_ignoring_case(ext, raw); });
}

bool has_raw_camera_name(std::string_view path) {
    const std::string_view ext = extension_of(path);
    return std::any_of(std::begin(raw_camera_names), std::end(raw_camera_names),
                       [&](std::string_view raw) { return ascii::equal_ignoring_case(ext, raw); });
}

// Compares addresses, so a copy of the JPEG row does not count, and null gives false.
bool is_jpeg(const FormatRow* row) { return row == &jpeg_format(); }

}  // namespace pixelvane
