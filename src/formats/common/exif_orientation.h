#pragma once

#include <string>
#include <string_view>

namespace pixelvane {

// The Orientation (1 to 8) that a TIFF structure's first directory gives,
// else 0. tiff starts at the byte-order mark ("II" or "MM"); damaged data
// answers 0.
int tiff_orientation(std::string_view tiff);

// True when the TIFF structure holds nothing but one directory with the
// Orientation, as orientation_tiff writes it.
bool is_orientation_only(std::string_view tiff);

// The smallest TIFF structure holding an orientation: a big-endian header
// and one directory with the Orientation tag alone (26 bytes).
std::string orientation_tiff(int orientation);

// True for the orientations that a copy must carry: 2 to 8 (1 is the
// default).
constexpr bool carries_orientation(int orientation) { return orientation >= 2 && orientation <= 8; }

}  // namespace pixelvane
