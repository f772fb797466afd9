#pragma once

#include <span>

#include "metadata/exif/tag_entry.h"

namespace pixelvane {

// Tag tables of the camera makers' private directories. Rows carry a number,
// a name and a caption, and where needed a code list or a formatter; a row
// captioned "Skip" (any case) marks a tag the maker-note walk passes over.
// Lookups are linear, first match first; no table repeats a tag number.
extern const TTagEntry nikon1_tag_table[11];
extern const TTagEntry nikon_tag_table[28];
extern const TTagEntry olympus_tag_table[33];
extern const TTagEntry casio1_tag_table[26];
extern const TTagEntry casio2_tag_table[45];
extern const TTagEntry fuji_tag_table[18];
extern const TTagEntry canon_tag_table[16];
extern const TTagEntry seiko_tag_table[12];
extern const TTagEntry sanyo_tag_table[6];
extern const TTagEntry minolta_tag_table[2];

using MakerRows = std::span<const TTagEntry>;

}  // namespace pixelvane
