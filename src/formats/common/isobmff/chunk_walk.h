#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "formats/common/isobmff/boxes.h"
#include "formats/common/isobmff/sample_tables.h"

namespace pixelvane::isobmff {

// Where one track's chunk tables lie in a source: the boxes found among the
// children of its sample table box (stbl); a type of 0 for one missing.
struct ChunkTables {
    BoxHeader offsets;  // stco or co64
    BoxHeader runs;     // stsc
    BoxHeader sizes;    // stsz or stz2

    // Takes the child c of stbl when it is one of these tables; false for
    // any other box. Throws format_error for a second chunk offset table.
    bool take(const BoxHeader& c, std::string_view family);
};

// The fields of one table box read in order from a source, a piece at a
// time: what it holds is never read whole.
class TableCursor {
public:
    // The payload [from, to) of a box of type type.
    TableCursor(ByteSource& src, std::int64_t from, std::int64_t to, FourCC type, std::string_view family);
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    // Fails as a read past the end of the box does when fewer than n bytes
    // are left.
    void need(std::int64_t n) const;

private:
    std::string_view take(std::size_t n);
    ByteSource& src_;
    std::int64_t pos_;  // in the source, of piece_[at_]
    std::int64_t end_;
    FourCC type_;
    std::string_view family_;
    std::string piece_;
    std::size_t at_ = 0;
};

// The chunks of a track as its tables place them in the file, read one at a
// time from the tables in a source (the file, or a block holding the movie
// box): each chunk holds the next samples, as many as its stsc run says.
// Whatever the number of samples, it holds a piece of each table.
class ChunkWalker {
public:
    // Throws format_error when a table is cut short. file_size is the size
    // of the file the chunks lie in.
    ChunkWalker(ByteSource& src, const ChunkTables& tables, std::int64_t file_size, std::string_view family);
    // The number of chunks.
    std::uint32_t count() const { return count_; }
    // The next chunk's bytes in the file; nothing after the last. Throws
    // format_error when the sizes are missing, the chunks hold more samples
    // than there are, a chunk lies outside the file, or the sample-to-chunk
    // table is out of order.
    std::optional<ByteRange> next();

private:
    std::uint64_t samples_in(std::uint64_t chunk_number);
    std::uint64_t next_sample_size();
    ChunkRun read_run();

    std::string_view family_;
    std::int64_t file_size_;
    bool wide_ = false;
    std::optional<TableCursor> offsets_;
    std::optional<TableCursor> runs_;
    std::optional<TableCursor> sizes_;
    std::uint32_t count_ = 0;
    std::uint32_t done_ = 0;
    std::uint32_t runs_left_ = 0;
    ChunkRun run_{};
    std::optional<ChunkRun> next_run_;
    std::uint32_t uniform_ = 0;
    std::uint64_t sample_count_ = 0;
    std::uint64_t sample_ = 0;
    unsigned field_bits_ = 32;
    std::optional<std::uint8_t> low_nibble_;  // of a 4-bit pair read
};

// The file ranges of every chunk of the track, in order (for a movie held
// in memory). Throws like ChunkWalker.
std::vector<ByteRange> all_chunks(ByteSource& src, const ChunkTables& tables, std::int64_t file_size,
                                  std::string_view family);

}  // namespace pixelvane::isobmff
