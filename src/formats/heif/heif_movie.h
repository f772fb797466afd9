#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/heif/heif_layout.h"
#include "formats/heif/heif_meta.h"
#include "formats/heif/heif_meta_rewrite.h"

namespace pixelvane::heif {

// The chunks of one track's samples, as the sample table gives them: the
// offsets of stco or co64, the sizes summed from stsc and stsz (or stz2).
struct ChunkTable {
    std::uint32_t track_id = 0;
    std::int64_t box_start = 0;     // the stco or co64 box, in Movie::bytes
    std::vector<ByteRange> chunks;  // in the file
};

// The movie box of an image sequence, read whole.
struct Movie {
    std::string bytes;  // the moov box, header included
    std::int64_t file_offset = 0;
    std::vector<ChunkTable> tracks;
    // Item meta boxes right inside moov or a trak, and the id of that track
    // (0 for moov).
    std::vector<MetaBox> metas;
    std::vector<std::uint32_t> meta_tracks;
};

// Reads a moov box (bytes holds the whole box) found at file_offset in a
// file of file_size bytes. Throws format_error when a sample table cannot be
// followed, a chunk lies outside the file, data lies in another file, or the
// tracks carry offsets this reader does not place (saio).
Movie parse_movie(std::string bytes, std::int64_t file_offset, std::int64_t file_size);

// The new moov box: every chunk offset placed by layout, each item meta box
// as its rewrite (rewrites[i] for metas[i]) renders it, or left out when it
// keeps no items; everything else as it is. Throws format_error when a chunk
// is not copied in one run or its new offset does not fit stco.
std::string render_movie(const Movie& movie, std::vector<MetaRewrite>& rewrites, const Layout& layout);

}  // namespace pixelvane::heif
