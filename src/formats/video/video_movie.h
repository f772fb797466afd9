#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/common/isobmff/boxes.h"
#include "formats/common/isobmff/sample_tables.h"
#include "formats/common/kept_exif.h"
#include "formats/format.h"

namespace pixelvane::video {

using isobmff::BoxHeader;
using isobmff::ByteRange;
using isobmff::FourCC;
using isobmff::fourcc;

// The name this format's errors carry: "QuickTime structure error: ...".
inline constexpr std::string_view family = "QuickTime";

// Throws format_error "QuickTime structure error: what".
[[noreturn]] void fail_structure(const std::string& what);

// The UUID of an XMP packet's box (uuid BE7ACFCB-97A9-42E8-9C71-999491E3AFAC).
inline constexpr std::string_view xmp_uuid("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);

// One track of the movie.
struct Track {
    std::uint32_t id = 0;
    FourCC handler = 0;             // mdia/hdlr's handler type ("vide", "soun", "meta" ...)
    FourCC sample_format = 0;       // the first sample description's format ("avc1", "gpmd" ...)
    std::int64_t trak_start = 0;    // in Movie::bytes
    std::int64_t offsets_box = -1;  // the stco or co64 box in Movie::bytes; -1 for none
    std::vector<ByteRange> chunks;  // in the file
    // Why the track goes ("GPS track" ...); empty for a track that stays.
    std::string dropped_as;
    bool dropped() const { return !dropped_as.empty(); }
};

// The movie box, read whole.
struct Movie {
    std::string bytes;  // the moov box, header included
    std::vector<Track> tracks;
    // The kinds of metadata the box holds beside the dropped tracks, in the
    // order met, and their blocks: XMP, the user data and metadata items,
    // the dropped timed-metadata tracks.
    std::vector<std::string> kinds;
    std::vector<MetadataBlock> blocks;
    bool has_dates = false;   // a creation or modification time is set
    bool fragmented = false;  // an mvex box announces movie fragments
    // The ids of the tracks that go.
    std::vector<std::uint32_t> dropped_ids() const;
};

// Reads a moov box (bytes holds the whole box) of a file of file_size
// bytes. Throws format_error when its boxes or a kept track's sample table
// cannot be followed or a track's samples lie outside the file.
Movie parse_movie(std::string bytes, std::int64_t file_size);

// A moov box as rendered, and whether it lost anything (more than its chunk
// offsets changed).
struct RenderedMovie {
    std::string bytes;
    bool dropped = false;
};

// The new moov box: the dropped tracks, user data, metadata boxes and XMP
// left out, references to dropped tracks taken out of tref, the movie's,
// tracks' and media's times set to 0, and each kept track's chunk offsets as
// new_offsets gives them (stco widened to co64 where one does not fit);
// everything else byte for byte. What the groups keep stays: the times
// (date), and the items of user data and metadata boxes as kept_user_data
// and kept_metadata (movie_entries.h) keep them.
RenderedMovie render_movie(const Movie& movie, KeepGroups groups,
                           const std::function<std::vector<std::uint64_t>(const Track&)>& new_offsets);

// The kind a track is dropped as, by its handler, its sample format and its
// sample description box's bytes ("GPS track", "Live Photo track" ...);
// empty for a track that stays.
std::string dropped_track_kind(FourCC handler, FourCC sample_format, std::string_view sample_description);

}  // namespace pixelvane::video
