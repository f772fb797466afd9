#pragma once

#include "base/byte_source.h"
#include "formats/format.h"

namespace pixelvane {

// QuickTime and MP4 movies: the metadata is the user data (udta) and
// metadata (meta) boxes of the movie and its tracks, XMP and vendor XML in
// uuid boxes, timed-metadata tracks (GPS telemetry, Live Photo and location
// tracks), the times of the movie, track and media headers, and data after
// the last box.

// The kinds a file holds: "user data", "QuickTime keys", "iTunes metadata",
// "location", "Live Photo pairing id", "XMP", "vendor XML", "GPS track",
// "Live Photo track", "timed metadata track", "dates", "data after the last
// box" ...; with want_blocks, the XMP packets and the movie's user data and
// metadata items and timed-metadata tracks (movie_entries.h). Throws format_error when the
// structure cannot be followed or the movie is fragmented.
// A Canon CR3 file is surveyed as canon_raw.h tells.
FormatSurvey survey_video(ByteSource& src, bool want_blocks);

// Writes the copy: the movie box rewritten without those boxes and tracks,
// its times set to 0 and its chunk offsets moved with the media data; the
// media data streamed through with the dropped tracks' samples overwritten
// with zeros; every kept track's samples byte for byte. The groups the
// options keep do not apply: a movie holds no Exif. Throws format_error
// "QuickTime structure error: ..." for a structure it cannot follow or
// rewrite safely; format_error raw_camera_text for a Canon CR3 file.
CleanResult clean_video(ByteSource& src, ByteSink& out, const CleanOptions& options);

// Checks a written copy against its source: it parses and holds none of the
// dropped kinds; it keeps the same tracks, each chunk of them holding the
// source's bytes; its movie box is the source's rewrite; every other kept box
// holds the source's bytes but the dropped tracks' samples, which are zeros.
// Throws format_error naming what is wrong.
void verify_video(ByteSource& source, ByteSource& written, const CleanOptions& options);

// The same check against the plan clean_video answered with (made.plan):
// the source's structure is not read again, only its media and tables.
void verify_planned_video(ByteSource& source, ByteSource& written, const CleanResult& made);

}  // namespace pixelvane
