#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/common/isobmff/boxes.h"
#include "formats/common/isobmff/chunk_walk.h"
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
    FourCC handler = 0;           // mdia/hdlr's handler type ("vide", "soun", "meta" ...)
    FourCC sample_format = 0;     // the first sample description's format ("avc1", "gpmd" ...)
    std::int64_t trak_start = 0;  // in the source read
    // Where its chunk tables lie in the source read: they stay there, read a
    // piece at a time by isobmff::ChunkWalker.
    isobmff::ChunkTables tables;
    // Every chunk's bytes in the file: listed by parse_movie only, for a
    // movie box held in memory.
    std::vector<ByteRange> chunks;
    // Why the track goes ("GPS track" ...); empty for a track that stays.
    std::string dropped_as;
    bool dropped() const { return !dropped_as.empty(); }
};

// The movie box, read but for its sample tables.
struct Movie {
    BoxHeader box;  // the moov box in the source read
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

// Reads the moov box b of src, leaving its tracks' sample tables in src:
// what it holds depends on its metadata, not on the number of samples.
// Throws format_error when its boxes cannot be followed.
Movie read_movie(ByteSource& src, const BoxHeader& b);

// Reads a moov box held whole in bytes, of a file of file_size bytes, and
// lists each track's chunks. Throws format_error when its boxes or a track's
// sample table cannot be followed or a track's samples lie outside the file.
Movie parse_movie(std::string bytes, std::int64_t file_size);

// One part of a movie box as rendered, in the order written: bytes of its
// own, a run of the source's bytes, or a kept track's chunk offsets as the
// copy places them (count entries of 4 bytes, or of 8 when wide).
struct MoviePiece {
    enum class Kind { bytes, source, offsets };
    Kind kind = Kind::bytes;
    std::string bytes;
    ByteRange source{};
    std::size_t track = 0;  // in Movie::tracks
    std::uint32_t count = 0;
    bool wide = false;
    std::int64_t size() const;
};

// A moov box as rendered, and whether it lost anything (more than its chunk
// offsets changed).
struct RenderedMovie {
    std::vector<MoviePiece> pieces;
    std::int64_t size = 0;
    bool dropped = false;
    // The kinds the user data and metadata boxes it keeps still hold.
    std::vector<std::string> kinds_kept;
};

// The new moov box of movie (read from src): the dropped tracks, user data,
// metadata boxes and XMP left out, references to dropped tracks taken out of
// tref, the movie's, tracks' and media's times set to 0, and each kept
// track's chunk offsets left to write_movie, in a co64 where the source has
// one or wide says one is needed; everything else byte for byte. What the
// groups keep stays: the times (date), and the items of user data and
// metadata boxes as kept_user_data and kept_metadata (movie_entries.h) keep
// them.
RenderedMovie render_movie(ByteSource& src, const Movie& movie, KeepGroups groups,
                           const std::function<bool(const Track&)>& wide);

// Writes a rendered movie box to out: its pieces in order, each kept
// track's chunk offsets as new_offset places each of its chunks, read a
// piece at a time from the tables in src (a file of file_size bytes).
void write_movie(ByteSource& src, std::int64_t file_size, const Movie& movie, const RenderedMovie& rendered,
                 ByteSink& out, const std::function<std::uint64_t(const ByteRange&)>& new_offset);

// The kind a track is dropped as, by its handler, its sample format and its
// sample description box's bytes ("GPS track", "Live Photo track" ...);
// empty for a track that stays.
std::string dropped_track_kind(FourCC handler, FourCC sample_format, std::string_view sample_description);

}  // namespace pixelvane::video
