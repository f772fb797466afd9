/*
 * Works out where a track's chunks lie in the file by reading its sample tables in step, without
 * loading any table whole. ChunkTables::take notes the table boxes, and the ChunkWalker
 * constructor opens a TableCursor on each one present and checks its declared length. Each next()
 * then takes one chunk offset, finds how many samples the chunk holds and adds up their sizes. The
 * cursors and running counters only move forward, so chunks come in table order and a second pass
 * needs a new walker.
 */
#include "formats/common/isobmff/chunk_walk.h"

#include <algorithm>

namespace pixelvane::isobmff {

namespace {

// The most of a table read at a time.
constexpr std::int64_t table_piece = std::int64_t(1) << 16;

TableCursor cursor_over(ByteSource& src, const BoxHeader& b, std::string_view family) {
    return TableCursor(src, b.payload(), b.end(), b.type, family);
}

}  // namespace

// A type of 0 marks a slot as unfilled, which is how a second offset table is noticed, be it stco
// or co64. A later stsc or size table takes the place of the earlier one.
bool ChunkTables::take(const BoxHeader& c, std::string_view family) {
    if (c.type == box::stco || c.type == box::co64) {
        if (offsets.type != 0) fail_structure(family, "a sample table with two chunk offset tables");
        offsets = c;
    } else if (c.type == box::stsc) {
        runs = c;
    } else if (c.type == box::stsz || c.type == box::stz2) {
        sizes = c;
    } else {
        return false;
    }
    return true;
}

// --- TableCursor ---------------------------------------------------------------

TableCursor::TableCursor(ByteSource& src, std::int64_t from, std::int64_t to, FourCC type, std::string_view family)
    : src_(src), pos_(from), end_(to), type_(type), family_(family) {}

// Comparing with what is left, not adding n to pos_, keeps a large n from overflowing.
void TableCursor::need(std::int64_t n) const {
    if (n > end_ - pos_) fail_structure(family_, "the '" + fourcc_text(type_) + "' box is cut short");
}

// The view returned points into piece_ and holds only until a later take refills it, so the
// readers below decode it at once.
std::string_view TableCursor::take(std::size_t n) {
    need(std::int64_t(n));
    if (piece_.size() - at_ < n) {
        // The new piece starts at pos_, the first byte not yet taken. A field split by the old
        // piece's end is therefore read again whole: with 3 bytes left and 4 wanted, those 3 come
        // back at the front of the new piece.
        piece_ = read_bytes(src_, pos_, std::size_t(std::min(end_ - pos_, table_piece)));
        at_ = 0;
        // The box may claim more bytes than the source gives, so the length actually read is
        // checked too.
        if (piece_.size() < n) fail_structure(family_, "the '" + fourcc_text(type_) + "' box is cut short");
    }
    const std::string_view out = std::string_view(piece_).substr(at_, n);
    at_ += n;
    pos_ += std::int64_t(n);
    return out;
}

std::uint8_t TableCursor::u8() { return std::uint8_t(take(1)[0]); }

std::uint16_t TableCursor::u16() {
    const std::string_view v = take(2);
    return std::uint16_t(std::uint8_t(v[0]) << 8 | std::uint8_t(v[1]));
}

std::uint32_t TableCursor::u32() { return be32(take(4), 0); }

std::uint64_t TableCursor::u64() { return be64(take(8), 0); }

// --- ChunkWalker ---------------------------------------------------------------

ChunkWalker::ChunkWalker(ByteSource& src, const ChunkTables& tables, std::int64_t file_size, std::string_view family)
    : family_(family), file_size_(file_size) {
    if (tables.offsets.type != 0) {
        offsets_.emplace(cursor_over(src, tables.offsets, family));
        offsets_->u32();  // version and flags
        count_ = offsets_->u32();
        wide_ = tables.offsets.type == box::co64;
        // Checking the whole table here makes a false count fail before any chunk is handed out.
        // The product is taken in 64 bits, where even the largest 32-bit count fits.
        offsets_->need(std::int64_t(count_) * (wide_ ? 8 : 4));
    }
    if (tables.runs.type != 0) {
        runs_.emplace(cursor_over(src, tables.runs, family));
        runs_->u32();
        runs_left_ = runs_->u32();
        runs_->need(std::int64_t(runs_left_) * 12);
        // One run is kept read ahead, since a run ends only where the next one's first chunk
        // begins.
        if (runs_left_ > 0) next_run_ = read_run();
    }
    if (tables.sizes.type != 0) {
        sizes_.emplace(cursor_over(src, tables.sizes, family));
        sizes_->u32();
        if (tables.sizes.type == box::stsz) {
            uniform_ = sizes_->u32();
            sample_count_ = sizes_->u32();
            // A uniform size of 0 means that a size for each sample follows; otherwise no table is
            // expected.
            if (uniform_ == 0) sizes_->need(std::int64_t(sample_count_) * 4);
        } else {
            // Only the low 8 bits of this word give the field width.
            field_bits_ = sizes_->u32() & 0xFF;
            sample_count_ = sizes_->u32();
            if (field_bits_ != 4 && field_bits_ != 8 && field_bits_ != 16)
                fail_structure(family,
                               "a compact sample size table with fields of " + std::to_string(field_bits_) + " bits");
            // Rounded up to whole bytes: three 4-bit sizes take (12 + 7) / 8 = 2 bytes.
            sizes_->need((std::int64_t(sample_count_) * field_bits_ + 7) / 8);
        }
    } else if (count_ > 0) {
        fail_structure(family, "a track's sample sizes are missing");
    }
}

// stsc: entry count (4), then first chunk, samples per chunk, sample
// description index (4 each), in rising order of first chunk.
ChunkRun ChunkWalker::read_run() {
    // Braces fix the order of the two reads from left to right, so the first chunk is read before
    // the samples per chunk.
    ChunkRun r{runs_->u32(), runs_->u32()};
    runs_->u32();
    --runs_left_;
    // During this call next_run_ still holds the run read before, so the new one is compared with
    // its predecessor. Chunk numbers start at 1, which rules out 0.
    if (r.first_chunk == 0 || (next_run_ && r.first_chunk <= next_run_->first_chunk))
        fail_structure(family_, "the sample-to-chunk table is out of order");
    return r;
}

// Chunk numbers must not fall from call to call, as passed runs are gone. With runs (first chunk
// 1, 3 samples) and (4, 2), chunks 1 to 3 hold 3 samples and those from 4 on hold 2. A chunk
// before the first run, or any chunk without runs, holds none.
std::uint64_t ChunkWalker::samples_in(std::uint64_t chunk_number) {
    while (next_run_ && next_run_->first_chunk <= chunk_number) {
        run_ = *next_run_;
        next_run_ = runs_left_ > 0 ? std::optional<ChunkRun>(read_run()) : std::nullopt;
    }
    return run_.first_chunk != 0 && run_.first_chunk <= chunk_number ? run_.samples_per_chunk : 0;
}

// stsz: the sizes (4 each). stz2: the sizes packed in fields of 4, 8 or 16
// bits, two 4-bit ones to a byte, the first in the high half.
std::uint64_t ChunkWalker::next_sample_size() {
    if (field_bits_ == 32) return sizes_->u32();
    if (field_bits_ == 16) return sizes_->u16();
    if (field_bits_ == 8) return sizes_->u8();
    // The waiting half outlives the call, so a pair may be shared by the last sample of one chunk
    // and the first of the next.
    if (low_nibble_) {
        const std::uint8_t v = *low_nibble_;
        low_nibble_.reset();
        return v;
    }
    const std::uint8_t pair = sizes_->u8();
    low_nibble_ = std::uint8_t(pair & 0x0F);
    return pair >> 4;
}

std::optional<ByteRange> ChunkWalker::next() {
    if (done_ >= count_) {
        // The rest of the sample-to-chunk table is checked all the same.
        while (next_run_) next_run_ = runs_left_ > 0 ? std::optional<ChunkRun>(read_run()) : std::nullopt;
        return std::nullopt;
    }
    const std::uint64_t offset = wide_ ? offsets_->u64() : offsets_->u32();
    // Counted before the lookup because stsc numbers chunks from 1.
    ++done_;
    const std::uint64_t samples = samples_in(done_);
    // sample_ never passes sample_count_, so the subtraction cannot wrap.
    if (samples > sample_count_ - sample_) fail_structure(family_, "a track's chunks hold more samples than it has");
    std::uint64_t size = 0;
    if (uniform_ != 0) {
        size = samples * uniform_;
    } else {
        for (std::uint64_t i = 0; i < samples; ++i) size += next_sample_size();
    }
    sample_ += samples;
    // Testing the offset first makes the subtraction sound, and offset + size is never formed
    // before it is known to fit. In a file of 1000 bytes, offset 900 leaves room for a size of 100
    // at most.
    if (offset > std::uint64_t(file_size_) || size > std::uint64_t(file_size_) - offset)
        fail_structure(family_, "a track's samples lie outside the file");
    return ByteRange{std::int64_t(offset), std::int64_t(offset + size)};
}

std::vector<ByteRange> all_chunks(ByteSource& src, const ChunkTables& tables, std::int64_t file_size,
                                  std::string_view family) {
    std::vector<ByteRange> out;
    ChunkWalker walker(src, tables, file_size, family);
    while (const std::optional<ByteRange> c = walker.next()) out.push_back(*c);
    return out;
}

}  // namespace pixelvane::isobmff
