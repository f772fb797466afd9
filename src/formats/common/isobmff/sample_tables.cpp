/*
 * Decodes a track's chunk and sample tables from memory into vectors, joins them into file ranges,
 * and writes chunk offset tables back. ChunkPlacement::take gathers the tables box by box, and
 * chunk_ranges, called once they are in, combines offsets, runs and sizes into one range per
 * chunk. merge_ranges and ranges_overlap then work on plain range lists, the second relying on the
 * sorted, disjoint form that the first returns.
 */
#include "formats/common/isobmff/sample_tables.h"

#include <algorithm>

namespace pixelvane::isobmff {

namespace {

constexpr std::uint64_t max_u32 = 0xFFFFFFFF;

}  // namespace

std::vector<std::uint64_t> read_chunk_offsets(std::string_view payload, FourCC type, std::string_view family) {
    BoxReader r(payload, type, family);
    r.full_header();
    const std::uint32_t count = r.u32();
    std::vector<std::uint64_t> out;
    // Entries are added as they are read, with no space reserved from count: a count beyond the
    // payload ends in the reader's error instead of a huge allocation.
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(type == box::co64 ? r.u64() : r.u32());
    return out;
}

std::vector<ChunkRun> read_chunk_runs(std::string_view payload, std::string_view family) {
    BoxReader r(payload, box::stsc, family);
    r.full_header();
    const std::uint32_t count = r.u32();
    std::vector<ChunkRun> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        ChunkRun run{r.u32(), r.u32()};
        r.u32();
        // Strictly rising first chunks are what lets chunk_ranges step through the runs in one
        // forward pass.
        if (run.first_chunk == 0 || (!out.empty() && run.first_chunk <= out.back().first_chunk))
            fail_structure(family, "the sample-to-chunk table is out of order");
        out.push_back(run);
    }
    return out;
}

SampleSizes read_sample_sizes(std::string_view payload, FourCC type, std::string_view family) {
    BoxReader r(payload, type, family);
    r.full_header();
    SampleSizes s;
    if (type == box::stsz) {
        s.uniform = r.u32();
        s.count = r.u32();
        // With a uniform size the table stays empty, so users must test uniform before indexing
        // it.
        if (s.uniform != 0) return s;
        for (std::uint64_t i = 0; i < s.count; ++i) s.table.push_back(r.u32());
        return s;
    }
    const std::uint32_t field_bits = r.u32() & 0xFF;
    s.count = r.u32();
    if (field_bits != 4 && field_bits != 8 && field_bits != 16)
        fail_structure(family, "a compact sample size table with fields of " + std::to_string(field_bits) + " bits");
    for (std::uint64_t i = 0; i < s.count; ++i) {
        if (field_bits == 16) {
            s.table.push_back(r.u16());
        } else if (field_bits == 8) {
            s.table.push_back(r.u8());
        } else {
            const std::uint8_t pair = r.u8();
            s.table.push_back(pair >> 4);
            // The extra step of i counts the low half as a sample of its own. For three samples,
            // the first byte gives two and the second gives one, its low half being padding.
            if (++i < s.count) s.table.push_back(pair & 0x0F);
        }
    }
    return s;
}

bool ChunkPlacement::take(std::string_view bytes, const BoxHeader& c, std::string_view family) {
    const std::string_view payload = box_payload(bytes, c);
    if (c.type == box::stco || c.type == box::co64) {
        // A non-negative offsets_box says that an offset table was already taken; it holds that
        // box's start within bytes.
        if (offsets_box >= 0) fail_structure(family, "a sample table with two chunk offset tables");
        offsets = read_chunk_offsets(payload, c.type, family);
        offsets_box = c.start;
        offsets_type = c.type;
    } else if (c.type == box::stsc) {
        runs = read_chunk_runs(payload, family);
    } else if (c.type == box::stsz || c.type == box::stz2) {
        sizes = read_sample_sizes(payload, c.type, family);
        // Kept apart from the sizes themselves, so that a table of zero samples still counts as
        // present.
        has_sizes = true;
    } else {
        return false;
    }
    return true;
}

std::vector<ByteRange> ChunkPlacement::chunk_ranges(std::int64_t file_size, std::string_view family) const {
    if (!has_sizes && !offsets.empty()) fail_structure(family, "a track's sample sizes are missing");
    std::vector<ByteRange> out;
    std::size_t run = 0;
    std::uint64_t sample = 0;
    for (std::size_t c = 0; c < offsets.size(); ++c) {
        // Runs number chunks from 1 while the vector counts from 0. As the number only rises, run
        // never has to move back.
        const std::uint64_t chunk_number = c + 1;
        while (run + 1 < runs.size() && runs[run + 1].first_chunk <= chunk_number) ++run;
        const std::uint64_t samples =
            runs.empty() || runs[run].first_chunk > chunk_number ? 0 : runs[run].samples_per_chunk;
        // This also keeps the table lookups below in bounds, since without a uniform size the
        // table has one entry for each of sizes.count samples.
        if (samples > sizes.count - sample) fail_structure(family, "a track's chunks hold more samples than it has");
        std::uint64_t size = 0;
        if (sizes.uniform != 0) {
            size = samples * sizes.uniform;
        } else {
            for (std::uint64_t i = 0; i < samples; ++i) size += sizes.table[std::size_t(sample + i)];
        }
        sample += samples;
        // The size is held against the room after the offset, so no sum can wrap before the check.
        if (offsets[c] > std::uint64_t(file_size) || size > std::uint64_t(file_size) - offsets[c])
            fail_structure(family, "a track's samples lie outside the file");
        out.push_back({std::int64_t(offsets[c]), std::int64_t(offsets[c] + size)});
    }
    return out;
}

std::string chunk_offsets_box(FourCC type, std::uint8_t version, std::uint32_t flags,
                              const std::vector<std::uint64_t>& offsets) {
    // One offset above 32 bits turns the whole table into co64, while a table given as co64 stays
    // so. Widening makes the box longer: three entries take 28 bytes as stco but 40 as co64, which
    // matters to a caller placing data after it.
    const bool wide =
        type == box::co64 || std::any_of(offsets.begin(), offsets.end(), [](std::uint64_t v) { return v > max_u32; });
    std::string p;
    put_u32(p, std::uint32_t(offsets.size()));
    for (const std::uint64_t v : offsets) {
        if (wide)
            put_u64(p, v);
        else
            put_u32(p, std::uint32_t(v));
    }
    return make_full_box(wide ? box::co64 : box::stco, version, flags, p);
}

// Ranges that overlap or just touch become one: [0, 10), [10, 20) and [30, 40) give [0, 20) and
// [30, 40). Empty ones are dropped first, and sorting by start means each range need only be
// compared with the last one kept. Taking the larger end keeps a range nested in an earlier one
// from shortening it.
std::vector<ByteRange> merge_ranges(std::vector<ByteRange> ranges) {
    std::erase_if(ranges, [](const ByteRange& r) { return r.to <= r.from; });
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.from < b.from; });
    std::vector<ByteRange> out;
    for (const ByteRange& r : ranges) {
        if (!out.empty() && r.from <= out.back().to)
            out.back().to = std::max(out.back().to, r.to);
        else
            out.push_back(r);
    }
    return out;
}

// Both lists must be sorted, disjoint and free of empty ranges. Whichever range ends before the
// other begins is passed over, as it cannot meet anything later in the other list, so one pass is
// enough. Ends are exclusive: [0, 10) and [10, 20) do not overlap.
bool ranges_overlap(const std::vector<ByteRange>& a, const std::vector<ByteRange>& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].to <= b[j].from)
            ++i;
        else if (b[j].to <= a[i].from)
            ++j;
        else
            return true;
    }
    return false;
}

}  // namespace pixelvane::isobmff
