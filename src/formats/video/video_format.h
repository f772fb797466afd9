#pragma once

#include <string_view>

#include "formats/format.h"

namespace pixelvane {

// QuickTime and MP4 movies (and their 3GPP, 3GPP2 and M4V kin) as a row of
// the format registry.
const FormatRow& video_format();

// True when a file's first bytes are a movie's: an ftyp box naming a movie
// brand (and none of the brands of audio-only MP4, HEIF images or Canon raw
// files), or, for QuickTime files without ftyp, a first moov, mdat, wide,
// free or skip box.
bool is_movie_head(std::string_view head);

}  // namespace pixelvane
