#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/common/isobmff/boxes.h"

namespace pixelvane::isobmff {

// A range of bytes: of a file, or of a block.
struct ByteRange {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t size() const { return to - from; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Sorted, non-overlapping ranges covering the same bytes as ranges (empty
// ones left out).
std::vector<ByteRange> merge_ranges(std::vector<ByteRange> ranges);

// True when some range of a overlaps some range of b (both sorted and
// merged).
bool ranges_overlap(const std::vector<ByteRange>& a, const std::vector<ByteRange>& b);

// One run of stsc: from first_chunk (counting from 1) on, each chunk holds
// samples_per_chunk samples.
struct ChunkRun {
    std::uint32_t first_chunk = 0;
    std::uint32_t samples_per_chunk = 0;
};

// The sizes of the samples: one size for all (count of them), or a table.
struct SampleSizes {
    std::uint32_t uniform = 0;
    std::uint64_t count = 0;
    std::vector<std::uint32_t> table;
};

// stco: entry count (4), offsets (4 each); co64 the same with 8-byte
// offsets. payload is the box's, version and flags included.
std::vector<std::uint64_t> read_chunk_offsets(std::string_view payload, FourCC type, std::string_view family);

// stsc: entry count (4), then first chunk, samples per chunk, sample
// description index (4 each).
std::vector<ChunkRun> read_chunk_runs(std::string_view payload, std::string_view family);

// stsz: sample size (4; 0 when each has its own), sample count (4), then the
// sizes (4 each). stz2: reserved (3), field size (1: 4, 8 or 16 bits), sample
// count (4), then the sizes packed.
SampleSizes read_sample_sizes(std::string_view payload, FourCC type, std::string_view family);

// The tables of one sample table box (stbl) that place its track's bytes,
// gathered from its children in any order.
struct ChunkPlacement {
    std::vector<std::uint64_t> offsets;
    std::vector<ChunkRun> runs;
    SampleSizes sizes;
    bool has_sizes = false;
    std::int64_t offsets_box = -1;  // the stco or co64 box's start in the block walked; -1 for none
    FourCC offsets_type = 0;

    // Takes the child c of stbl (held in bytes) when it is stco, co64, stsc,
    // stsz or stz2; false for any other box. Throws format_error for a
    // second offset table or a damaged one.
    bool take(std::string_view bytes, const BoxHeader& c, std::string_view family);

    // The file ranges of the chunks: each chunk holds the next samples, as
    // many as its stsc run says. Throws format_error when the sizes are
    // missing, the chunks hold more samples than there are, or a chunk lies
    // outside a file of file_size bytes.
    std::vector<ByteRange> chunk_ranges(std::int64_t file_size, std::string_view family) const;
};

// A chunk offset box holding offsets: stco when type is stco and they all
// fit in 32 bits, else co64 (a stco widened).
std::string chunk_offsets_box(FourCC type, std::uint8_t version, std::uint32_t flags,
                              const std::vector<std::uint64_t>& offsets);

}  // namespace pixelvane::isobmff
