#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "metadata/exif/tag_entry.h"

namespace pixelvane {

// Module settings of the Exif decoder. The program never changes them; tests
// may, to reach the paths they guard.
inline bool interpret_values = true;          // code lists and row formatters are applied
inline bool estimate_focal_fallback = false;  // derive the 35 mm focal length without a focal plane
inline int trace_level = 0;                   // above 0, trace lines carry numbers, sizes and positions

// Module texts.
inline constexpr const char* list_separator = ", ";  // between the components of a value
inline constexpr char code_separator = ',';          // between the pairs of a code list
inline constexpr const char* trace_assign = " = ";   // between caption and value in a trace line

// Which table names the entries of a directory.
enum directory_kind : int { image_directory = 1, gps_directory = 2 };

// The tags of the image, Exif and interoperability directories: 250 rows in
// ascending number, then the closing row (number 0, "Unknown").
inline constexpr std::size_t exif_table_size = 251;
inline constexpr std::size_t gps_table_size = 31;
extern const std::span<const TTagEntry, exif_table_size> exif_tag_table;
extern const std::span<const TTagEntry, gps_table_size> gps_tag_table;

// The closing row of exif_tag_table: what an unknown number is named by.
extern const TTagEntry& unknown_tag_row;

// All numbers 0, all texts empty, no formatter: a failed lookup by name.
extern const TTagEntry empty_tag_entry;

// The caption made from an identifier-style name: a space before every
// capital A-Z that follows a non-capital other than the first character.
std::string spaced_caption(const std::string& name);

// Gives every row of the Exif and GPS tables that has no caption the spaced
// form of its name. Only the first call in the process does anything; a
// second caller, on any thread, waits until the first has finished.
void fill_captions();

// A copy of the row that names an entry of a directory of the given kind;
// unknown_tag_row when no row has the number or the kind has no table.
const TTagEntry& find_tag_row(std::uint16_t tag_number, int kind);

// Index of the first of rows 0-249 of exif_tag_table whose name equals the
// given one, ASCII letters compared without case; -1 when none.
int find_tag_index_by_name(const std::string& name);

// Over any table (a maker-note table, for instance): the index of the first
// row with the number, or -1.
int find_row_index(std::uint16_t tag_number, std::span<const TTagEntry> rows);

// Over any table: the code list of the last row with the number, or an empty
// text.
std::string code_list_of(std::uint16_t tag_number, std::span<const TTagEntry> rows);

}  // namespace pixelvane
