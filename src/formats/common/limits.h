#pragma once

#include <cstddef>
#include <cstdint>

// Bounds on the work of reading one file's Exif structure. Real files stay
// far below them; a crafted structure can claim 65535 entries in each
// directory, point all of them at one large value, or nest directories
// through pointers.
namespace pixelvane {

// Directory entries the selection of kept tags looks at in one file: real
// structures hold a few hundred at most; the entries past it are dropped.
inline constexpr std::int64_t max_kept_scan_entries = 4096;

// Value bytes the selection of kept tags copies from one file: every kept
// tag at its longest adds up to a few kilobytes; values past it are dropped.
inline constexpr std::int64_t max_kept_value_bytes = std::int64_t(64) << 10;

// Longest text (closing zero included) or byte string a kept tag carries:
// names of makes, models, lenses and owners of a copyright are short.
inline constexpr std::uint32_t max_kept_value_size = 256;

// Directories nested through pointers in one Exif decode: real structures
// nest three or four deep, and each level costs stack.
inline constexpr int max_directory_depth = 32;

// Work units every directory entry of an Exif decode costs, whatever its
// value: a count of 65535 entries of nothing still costs time.
inline constexpr std::int64_t entry_cost = 64;

// Work units of one Exif decode (value bytes copied and texts made, plus
// entry_cost per entry): real files use well under a megabyte.
inline constexpr std::int64_t exif_decode_work = std::int64_t(64) << 20;

// Parts (blocks, boxes, chunks) a clean notes in the plan its copy is
// checked against: real files hold a few dozen. A file of more is checked by
// reading its source again, so that a plan's memory stays small.
inline constexpr std::size_t max_planned_parts = 4096;

}  // namespace pixelvane
