// The shared ISOBMFF box walk, box writer and sample tables on built boxes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format_error.h"
#include "common/isobmff/box_bytes.h"
#include "formats/common/isobmff/boxes.h"
#include "formats/common/isobmff/sample_tables.h"

namespace pixelvane::isobmff {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

struct Walked {
    std::string type;
    std::int64_t start, header, size;
    bool to_end;
    // Lets whole vectors be compared in one expectation, so a missing or extra box fails as well
    // as a wrong field.
    friend bool operator==(const Walked&, const Walked&) = default;
};

std::vector<Walked> walked(const std::vector<BoxHeader>& boxes) {
    std::vector<Walked> out;
    for (const BoxHeader& b : boxes) out.push_back({fourcc_text(b.type), b.start, b.header_size, b.size, b.to_end});
    return out;
}

TEST(isobmff_walk, reads_compact_large_and_to_the_end_sizes) {
    // A 32-bit size of 1 means that a 64-bit size follows the type, and 0 means that the box runs
    // to the end. The ftyp box takes 8 + 4 = 12 bytes, mdat 16 + 3 = 19 from offset 12, and free 8
    // + 16 = 24 from offset 31.
    const std::string file = make_box(fourcc("ftyp"), "isom") + be32s(1) + "mdat" + be64s(16 + 3) + "abc" + be32s(0) +
                             "free" + "rest of the file";
    MemoryBytes src(file);
    const std::vector<Walked> expected = {
        {"ftyp", 0, 8, 12, false}, {"mdat", 12, 16, 19, false}, {"free", 31, 8, 24, true}};
    EXPECT_EQ(walked(walk_file_boxes(src, "Test")), expected);
    // The walk over a string in memory must give the same boxes as the walk over a byte source.
    EXPECT_EQ(walked(walk_boxes(file, 0, std::int64_t(file.size()), {"Test", "x"})), expected);
    // A walk within a block: size 0 runs to the end of the block, not the file.
    const std::string nested = make_box(fourcc("moov"), be32s(0) + "udta" + "abcd") + "after";
    // The moov payload lies at 8 to 20, and "after" follows it. The udta box of size 0 must come
    // out as 12 bytes, not 17.
    EXPECT_EQ(walked(walk_boxes(nested, 8, 20, {"Test", "moov"})), (std::vector<Walked>{{"udta", 8, 8, 12, true}}));
    // A box copied elsewhere gets its size written out.
    EXPECT_EQ(copied_box(nested, walk_boxes(nested, 8, 20, {"Test", "moov"})[0]), make_box(fourcc("udta"), "abcd"));
}

TEST(isobmff_walk, names_every_overrun_and_where_it_is) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // It takes 12 bytes, which is why the errors below name offset 12.
    const std::string ok = make_box(fourcc("ftyp"), "isom");
    // The sizes sit on either side of two checks. A size has to cover its own header, so 7 fails
    // against 8 and 15 against 16. 2^63 is refused as impossible in itself, while 2^40 is a
    // possible size that merely runs past the end.
    const Case cases[] = {
        {"header cut short", ok + "abc", "a box header is cut short at offset 12"},
        {"large header cut short", ok + be32s(1) + "mdat" + "1234", "a box header is cut short at offset 12"},
        {"size below the header", ok + be32s(7) + "free", "the 'free' box at offset 12 has an impossible size"},
        {"large size below its header", ok + be32s(1) + "mdat" + be64s(15),
         "the 'mdat' box at offset 12 has an impossible size"},
        {"large size beyond 2^62", ok + be32s(1) + "mdat" + be64s(std::uint64_t(1) << 63), "has an impossible size"},
        {"box past the end", ok + be32s(100) + "mdat", "the 'mdat' box at offset 12 runs past the end of the file"},
        {"large box past the end", ok + be32s(1) + "mdat" + be64s(std::uint64_t(1) << 40),
         "the 'mdat' box at offset 12 runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBytes src(c.bytes);
        EXPECT_THAT([&] { walk_file_boxes(src, "Test"); },
                    ThrowsMessage<format_error>(
                        testing::AllOf(testing::StartsWith("Test structure error: "), HasSubstr(c.message))));
    }
    // The trak box claims 40 bytes where its parent has 8 left. Inside a parent the message must
    // name that parent and speak of the end of its box, not of the file.
    const std::string moov = make_box(fourcc("moov"), be32s(40) + "trak");
    EXPECT_THAT(
        [&] {
            walk_boxes(moov, 8, std::int64_t(moov.size()), {"Test", "moov"});
        },
        ThrowsMessage<format_error>(HasSubstr("the 'trak' box at offset 8 in 'moov' runs past the end of its box")));
}

TEST(isobmff_write, widens_headers_and_offset_tables_that_need_it) {
    // The size given is the payload's, and the header adds its own: 10 + 8 = 18. With 5 GiB the
    // total no longer fits 32 bits, so the header grows to 16 bytes and the 64-bit size counts
    // those too.
    EXPECT_EQ(box_header(fourcc("mdat"), 10), be32s(18) + "mdat");
    EXPECT_EQ(box_header(fourcc("mdat"), std::int64_t(5) << 30),
              be32s(1) + "mdat" + be64s((std::uint64_t(5) << 30) + 16));
    // 0xFFFFFFFF is the largest offset a stco entry can hold. One more turns the whole table into
    // co64, the small offset 8 included, since entries of one table share a width. A table that
    // was co64 stays so even when its offsets are small.
    EXPECT_EQ(chunk_offsets_box(box::stco, 0, 0, {8, 0xFFFFFFFF}),
              make_full_box(box::stco, 0, 0, be32s(2) + be32s(8) + be32s(0xFFFFFFFF)));
    EXPECT_EQ(chunk_offsets_box(box::stco, 0, 0, {8, 0x100000000}),
              make_full_box(box::co64, 0, 0, be32s(2) + be64s(8) + be64s(0x100000000)));
    EXPECT_EQ(chunk_offsets_box(box::co64, 0, 0, {8}), make_full_box(box::co64, 0, 0, be32s(1) + be64s(8)));
}

// A sample table: offsets of three chunks, runs of 2 then 1 samples, sizes.
std::string sample_table(const std::string& sizes_box) {
    // The runs say that chunks 1 and 2 hold 2 samples and chunk 3 holds 1, so the sizes box has to
    // describe 5 samples.
    return make_full_box(box::stco, 0, 0, be32s(3) + be32s(100) + be32s(200) + be32s(300)) +
           make_full_box(box::stsc, 0, 0, be32s(2) + be32s(1) + be32s(2) + be32s(1) + be32s(3) + be32s(1) + be32s(1)) +
           sizes_box;
}

TEST(isobmff_samples, places_each_chunk_from_the_tables) {
    // Sizes 1 to 5 fall to the chunks as 1 + 2, 3 + 4 and 5, which gives the ends 103, 207 and
    // 305.
    const std::string sizes_table =
        make_full_box(box::stsz, 0, 0, be32s(0) + be32s(5) + be32s(1) + be32s(2) + be32s(3) + be32s(4) + be32s(5));
    // A first field other than 0 is the size of every sample, and no list follows: chunks of two
    // samples take 14 bytes, the last one 7.
    const std::string uniform = make_full_box(box::stsz, 0, 0, be32s(7) + be32s(5));
    const std::string compact = make_full_box(box::stz2, 0, 0, be32s(8) + be32s(5) + "\x01\x02\x03\x04\x05");
    struct Case {
        const char* name;
        std::string sizes;
        std::vector<ByteRange> chunks;
    };
    const Case cases[] = {
        {"a size for each", sizes_table, {{100, 103}, {200, 207}, {300, 305}}},
        {"one size for all", uniform, {{100, 114}, {200, 214}, {300, 307}}},
        {"compact sizes", compact, {{100, 103}, {200, 207}, {300, 305}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stbl = sample_table(c.sizes);
        ChunkPlacement p;
        for (const BoxHeader& b : walk_boxes(stbl, 0, std::int64_t(stbl.size()), {"Test", "stbl"}))
            EXPECT_TRUE(p.take(stbl, b, "Test"));
        EXPECT_EQ(p.offsets_type, box::stco);
        EXPECT_EQ(p.chunk_ranges(1000, "Test"), c.chunks);
        // The last chunk starts at 300 and ends at 305 or 307, so with 304 bytes its start is
        // inside the file and only its end is not. The end has to be checked too.
        EXPECT_THAT([&] { p.chunk_ranges(304, "Test"); },
                    ThrowsMessage<format_error>(HasSubstr("a track's samples lie outside the file")));
    }
}

}  // namespace
}  // namespace pixelvane::isobmff
