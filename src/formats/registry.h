#pragma once

#include <span>
#include <string>
#include <string_view>

#include "formats/format.h"

namespace pixelvane {

// How many of a file's first bytes recognition looks at.
inline constexpr std::size_t recognition_bytes = 64;

// The container formats in recognition order: one row per folder under
// src/formats/, collected by the build (cmake/format_rows.cmake).
std::span<const FormatRow* const> format_rows();

// The format whose first bytes head holds, or null for none.
const FormatRow* format_of_content(std::string_view head);

// The format of a source, by its first bytes; null for none. Throws
// io_error when the read fails.
const FormatRow* format_of_source(ByteSource& src);

// The format a file's name claims by its extension (ASCII case ignored), or
// null for none.
const FormatRow* format_of_name(std::string_view path);

// The names a folder listing takes: every row's extensions and the raw
// camera names a row lists (.nef).
bool is_listed_name(std::string_view path);

// True when the name is a raw camera file's (.nef, .dng, .cr2, ...), as the
// rows name them: such files are never rewritten.
bool has_raw_camera_name(std::string_view path);

// The names a folder listing takes, in row order, separated by spaces
// (".jpg .jpeg .jpe .png ...").
std::string listed_extensions_text();

// The extension of a path's last component, with its dot; empty for none.
std::string_view extension_of(std::string_view path);

// The folder of a row under src/formats/ ("png"); empty for a row not in
// the registry.
std::string_view format_folder(const FormatRow& row);

// Why a file whose content no row recognises cannot be read: "not a PNG
// file" where its name claims a format, else unknown_format_text.
std::string unreadable_content_reason(std::string_view path);

// True for the JPEG row.
bool is_jpeg(const FormatRow* row);

}  // namespace pixelvane
