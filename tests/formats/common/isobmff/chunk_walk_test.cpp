// The chunk walk over sample tables left in a source: the same chunks as the
// tables read whole place, whatever the table layout and the pieces the
// source hands out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format_error.h"
#include "common/isobmff/box_bytes.h"
#include "formats/common/isobmff/boxes.h"
#include "formats/common/isobmff/chunk_walk.h"
#include "formats/common/isobmff/sample_tables.h"
#include "piece_bytes.h"

namespace pixelvane::isobmff {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

// A sample table of chunk_count chunks, each at 1000 * its number, in runs
// of four chunks of 1, 2 or 3 samples; sizes 1, 2, 3 ... in the table type
// asks for.
std::string sample_table(std::uint32_t chunk_count, FourCC offsets_type, FourCC sizes_type, unsigned field_bits) {
    // The count comes first, then the entries: 8 bytes wide in a co64 box, 4 in a stco box.
    std::string offsets = be32s(chunk_count);
    for (std::uint32_t c = 1; c <= chunk_count; ++c) {
        if (offsets_type == box::co64)
            put_u64(offsets, std::uint64_t(c) * 1000);
        else
            put_u32(offsets, c * 1000);
    }
    std::string runs;
    std::uint32_t run_count = 0;
    std::uint64_t samples = 0;
    for (std::uint32_t c = 1; c <= chunk_count; ++c) {
        // Integer division makes the count change at chunk numbers divisible by 4: chunks 1 to 3
        // hold 1 sample, 4 to 7 hold 2, 8 to 11 hold 3, and chunk 12 starts again at 1.
        const std::uint32_t per_chunk = c / 4 % 3 + 1;
        samples += per_chunk;
        // A chunk with the same count as the one before it belongs to the open run and adds no
        // entry; chunk 1 has none before it and so opens one. Five chunks give two runs, (1, 1)
        // and (4, 2) as first chunk and samples per chunk, and 7 samples in all.
        if (c > 1 && (c - 1) / 4 % 3 + 1 == per_chunk) continue;
        runs += be32s(c) + be32s(per_chunk) + be32s(1);
        ++run_count;
    }
    std::string sizes;
    if (sizes_type == box::stsz) {
        // A leading 0 says that the samples have sizes of their own; another value there would be
        // the one size for all of them.
        sizes = be32s(0) + be32s(std::uint32_t(samples));
        for (std::uint64_t s = 0; s < samples; ++s) sizes += be32s(std::uint32_t(s % 97 + 1));
    } else {
        sizes = be32s(field_bits) + be32s(std::uint32_t(samples));
        for (std::uint64_t s = 0; s < samples; ++s) {
            // The largest size has to fit the field: 15 in 4 bits, 97 in the wider ones.
            const auto v = std::uint32_t(s % (field_bits == 4 ? 15 : 97) + 1);
            if (field_bits == 16) {
                put_u16(sizes, std::uint16_t(v));
            } else if (field_bits == 8) {
                put_u8(sizes, std::uint8_t(v));
            } else if (s % 2 == 0) {
                // Two samples share a byte, the earlier one in the high half: sizes 1 and 2 become
                // 0x12. An odd number of samples leaves the last low half at 0.
                put_u8(sizes, std::uint8_t(v << 4));
            } else {
                sizes.back() = char(std::uint8_t(sizes.back()) | v);
            }
        }
    }
    return make_full_box(offsets_type, 0, 0, offsets) + make_full_box(box::stsc, 0, 0, be32s(run_count) + runs) +
           make_full_box(sizes_type, 0, 0, sizes);
}

TEST(isobmff_chunk_walk, places_the_chunks_the_tables_read_whole_place) {
    struct Case {
        const char* name;
        std::uint32_t chunks;
        FourCC offsets;
        FourCC sizes;
        unsigned field_bits;
    };
    // 30000 chunks make tables of several pieces.
    const Case cases[] = {
        {"a few chunks", 5, box::stco, box::stsz, 32},
        {"tables of many pieces", 30000, box::stco, box::stsz, 32},
        {"64-bit offsets", 30000, box::co64, box::stsz, 32},
        {"compact sizes of 16 bits", 30000, box::stco, box::stz2, 16},
        {"compact sizes of 8 bits", 301, box::stco, box::stz2, 8},
        {"compact sizes of 4 bits", 301, box::stco, box::stz2, 4},
        {"no chunks", 0, box::stco, box::stsz, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stbl = sample_table(c.chunks, c.offsets, c.sizes, c.field_bits);
        ChunkPlacement whole;
        ChunkTables tables;
        for (const BoxHeader& b : walk_boxes(stbl, 0, std::int64_t(stbl.size()), {"Test", "stbl"})) {
            // ChunkPlacement is given the table bytes, while ChunkTables gets the header alone, so
            // the walk has to fetch the entries from src later.
            EXPECT_TRUE(whole.take(stbl, b, "Test"));
            EXPECT_TRUE(tables.take(b, "Test"));
        }
        // The last chunk starts at chunks * 1000 and holds at most 3 samples of at most 97 bytes,
        // so it ends well before this size.
        const std::int64_t file_size = std::int64_t(c.chunks + 2) * 1000;
        test::PieceBytes src(stbl);
        const std::vector<ByteRange> walked = all_chunks(src, tables, file_size, "Test");
        // Checked apart from the comparison below, which would also hold if both readers lost the
        // same chunks.
        EXPECT_EQ(walked.size(), c.chunks);
        EXPECT_EQ(walked, whole.chunk_ranges(file_size, "Test"));
        EXPECT_EQ(ChunkWalker(src, tables, file_size, "Test").count(), c.chunks);
    }
}

TEST(isobmff_chunk_walk, refuses_tables_it_cannot_follow) {
    const std::string good = sample_table(4, box::stco, box::stsz, 32);
    // Overwrites bytes in place, so the box sizes stay true and only the field is wrong. Positions
    // count from just after the type: 0 is version and flags, 4 the first field of the payload.
    const auto changed = [&](FourCC type, std::size_t at, const std::string& with) {
        std::string s = good;
        s.replace(s.find(fourcc_text(type)) + 4 + at, with.size(), with);
        return s;
    };
    struct Case {
        const char* name;
        std::string stbl;
        std::int64_t file_size;
        const char* message;
    };
    // The good table has runs (1, 1) and (4, 2), so 5 samples of sizes 1 to 5. Chunk 4 holds the
    // last two and covers 4000 to 4009, past a file of 4001 bytes. Position 20 in stsc is the
    // second run's first chunk; changed from 4 to 1 it no longer comes after the first run's.
    const Case cases[] = {
        {"a chunk past the end of the file", good, 4001, "samples lie outside the file"},
        {"more chunks than offsets", changed(box::stco, 4, be32s(5)), 10000, "'stco' box is cut short"},
        {"more sizes than the table holds", changed(box::stsz, 8, be32s(99)), 10000, "'stsz' box is cut short"},
        {"more samples in chunks than sizes", changed(box::stsz, 8, be32s(3)), 10000,
         "chunks hold more samples than it has"},
        {"runs out of order", changed(box::stsc, 20, be32s(1)), 10000, "sample-to-chunk table is out of order"},
        {"a compact field of 5 bits", make_full_box(box::stz2, 0, 0, be32s(5) + be32s(0)), 10000, "fields of 5 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkTables tables;
        // Done outside the lambda below, so the headers must be accepted here and the error has to
        // come from the walk itself.
        for (const BoxHeader& b : walk_boxes(c.stbl, 0, std::int64_t(c.stbl.size()), {"Test", "stbl"}))
            tables.take(b, "Test");
        test::PieceBytes src(c.stbl);
        EXPECT_THAT([&] { all_chunks(src, tables, c.file_size, "Test"); },
                    ThrowsMessage<format_error>(HasSubstr(c.message)));
    }
}

}  // namespace
}  // namespace pixelvane::isobmff
