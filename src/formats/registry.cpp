#include "formats/registry.h"

#include <algorithm>
#include <array>

#include "base/ascii_text.h"
#include "formats/format_table.inc"
#include "formats/jpeg/jpeg_format.h"

namespace pixelvane {

namespace {

std::array<const FormatRow*, std::size(format_table)> make_rows() {
    std::array<const FormatRow*, std::size(format_table)> rows{};
    std::transform(std::begin(format_table), std::end(format_table), rows.begin(),
                   [](FormatRowAccessor row) { return &row(); });
    return rows;
}

bool names_extension(std::span<const std::string_view> extensions, std::string_view ext) {
    return !ext.empty() && std::any_of(extensions.begin(), extensions.end(),
                                       [&](std::string_view known) { return ascii::equal_ignoring_case(ext, known); });
}

}  // namespace

std::string_view extension_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return path.substr(dot);
}

std::span<const FormatRow* const> format_rows() {
    static const auto rows = make_rows();
    return rows;
}

const FormatRow* format_of_content(std::string_view head) {
    for (const FormatRow* row : format_rows())
        if (row->recognise(head)) return row;
    return nullptr;
}

const FormatRow* format_of_source(ByteSource& src) {
    return format_of_content(src.bytes_at(0, recognition_bytes).substr(0, recognition_bytes));
}

const FormatRow* format_of_name(std::string_view path) {
    const std::string_view ext = extension_of(path);
    for (const FormatRow* row : format_rows())
        if (names_extension(row->extensions, ext)) return row;
    return nullptr;
}

bool is_listed_name(std::string_view path) {
    const std::string_view ext = extension_of(path);
    return std::any_of(format_rows().begin(), format_rows().end(), [&](const FormatRow* row) {
        return names_extension(row->extensions, ext) || names_extension(row->listed_raw_extensions, ext);
    });
}

bool has_raw_camera_name(std::string_view path) {
    const std::string_view ext = extension_of(path);
    return std::any_of(format_rows().begin(), format_rows().end(),
                       [&](const FormatRow* row) { return names_extension(row->raw_extensions, ext); });
}

std::string listed_extensions_text() {
    std::string text;
    for (const FormatRow* row : format_rows()) {
        for (std::string_view ext : row->extensions) text.append(text.empty() ? "" : " ").append(ext);
        for (std::string_view ext : row->listed_raw_extensions) text.append(" ").append(ext);
    }
    return text;
}

std::string_view format_folder(const FormatRow& row) {
    const auto rows = format_rows();
    const auto at = std::find(rows.begin(), rows.end(), &row);
    return at == rows.end() ? std::string_view() : format_folders[std::size_t(at - rows.begin())];
}

std::string unreadable_content_reason(std::string_view path) {
    if (const FormatRow* claimed = format_of_name(path)) return "not a " + std::string(claimed->name) + " file";
    return unknown_format_text;
}

bool is_jpeg(const FormatRow* row) { return row == &jpeg_format(); }

}  // namespace pixelvane
