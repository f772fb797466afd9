#pragma once

#include <string_view>

namespace pixelvane {

// Bytes after the end of a file's structure (past the last box, chunk,
// block or referenced byte): every row drops them, and names them alike in
// its survey's kinds and in its clean's notes.
inline constexpr std::string_view data_after_kind = "data after the image";
inline constexpr std::string_view data_after_note = "dropped: data after the image";

}  // namespace pixelvane
