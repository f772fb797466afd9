#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "formats/common/data_after.h"
#include "formats/heif/heif_boxes.h"
#include "formats/heif/heif_meta.h"
#include "formats/heif/heif_movie.h"

namespace pixelvane::heif {

// The most of a meta or moov box, or of one metadata item, held in memory.
inline constexpr std::int64_t max_held_box = std::int64_t(64) << 20;

// A top-level box that the copy leaves out. kind names the metadata it is
// for the survey (empty for free space, which is not metadata); note is the
// log line its loss gets (empty for none).
struct DroppedBoxRow {
    FourCC type;
    std::string_view user_type;  // for 'uuid' boxes: the 16 bytes after the header
    std::string_view kind;
    std::string_view note;
};

// The row of a top-level box the copy leaves out, or nullptr when it stays.
const DroppedBoxRow* dropped_box_row(ByteSource& src, const BoxHeader& b);

// The survey's word for media data that no item or track uses (bytes after
// the last box are formats/common/data_after.h's).
inline constexpr std::string_view unreferenced_kind = "unreferenced data";

// A HEIF file's structure: its top-level boxes, its item meta box and its
// movie box, read whole (up to max_held_box each); the media data stays in
// the file.
struct HeifFile {
    std::int64_t size = 0;
    std::vector<BoxHeader> boxes;
    // Where the boxes end: bytes from here on (up to size) start no box that
    // can be read, and nothing uses them.
    std::int64_t boxes_end = 0;
    std::optional<std::size_t> meta_index;
    std::optional<std::size_t> movie_index;
    std::optional<MetaBox> meta;
    std::optional<Movie> movie;

    // Every item meta box: the file's, then the movie's.
    std::vector<const MetaBox*> metas() const;
    bool has_data_after() const { return boxes_end < size; }
};

// Reads the structure. The top-level boxes end where no box can be read (a
// header cut short, an impossible size or one past the end of the file, a
// type that is not text): what follows is data after the image. Throws
// format_error "HEIF structure error: ..." when the first box is not ftyp, an
// item or track uses bytes after the boxes (naming why no box is read there),
// a meta or moov box is given twice or is too large to hold, or a table in
// them cannot be followed.
HeifFile read_heif(ByteSource& src);

// The file ranges that the items of every item meta box (those whose bytes
// are counted from the start of the file) and the tracks' chunks cover;
// sorted and merged.
std::vector<ByteRange> referenced_ranges(const HeifFile& f);

// True when some of an mdat box's payload lies in none of referenced (sorted
// and merged).
bool holds_unreferenced_bytes(const BoxHeader& mdat, const std::vector<ByteRange>& referenced);

// True when some of a meta box's idat payload belongs to none of its items.
bool idat_holds_unreferenced_bytes(const MetaBox& meta, std::int64_t file_size);

// The bytes of an item (all its extents, in order), up to max_held_box.
std::string read_item(ByteSource& src, const MetaBox& meta, const ItemLocation& loc);

// True when two runs of bytes (each a list of ranges, of a and of b) hold
// the same bytes. Reads piece by piece.
bool same_bytes(ByteSource& a, const std::vector<ByteRange>& ranges_a, ByteSource& b,
                const std::vector<ByteRange>& ranges_b);

}  // namespace pixelvane::heif
