#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/heif/heif_meta.h"

namespace pixelvane::heif {

// How a copy is put together from its source: pieces in the source's order,
// each either a run of the source's bytes or bytes of its own standing for a
// range of the source (a rewritten box). Source bytes in no piece are
// dropped. Tells where a source position sits in the copy, for the offsets
// the copy's tables must hold. The same works within an idat payload.
class Layout {
public:
    // The source's bytes [from, to) come next, unchanged.
    void copy(std::int64_t from, std::int64_t to);
    // These bytes come next in place of the source's [from, to).
    void replace(std::int64_t from, std::int64_t to, std::string bytes);

    std::int64_t size() const { return size_; }

    // Where the source's bytes [from, from + length) sit in the copy, when
    // they are all copied in one run; nothing otherwise.
    std::optional<std::int64_t> moved(std::int64_t from, std::int64_t length) const;
    // Where a source position falls in the copy, for any position: one in a
    // replaced or dropped range falls where the next copied byte lands. Never
    // decreases as pos grows.
    std::int64_t position(std::int64_t pos) const;

    // Writes the copy: own bytes through write, runs through copy_source.
    void write(ByteSink& out) const;
    // The copy's bytes, for a layout within a block held in memory (source is
    // the block).
    std::string render(std::string_view source) const;

private:
    struct Piece {
        ByteRange source;
        bool copied = false;
        std::string bytes;  // the own bytes of a replacement
        std::int64_t out = 0;
        std::int64_t size() const { return copied ? source.size() : std::int64_t(bytes.size()); }
    };
    void append(Piece piece);
    std::vector<Piece> pieces_;
    std::int64_t size_ = 0;
};

using isobmff::merge_ranges;
using isobmff::ranges_overlap;

// The parts of [from, to) that none of cuts (sorted and merged) covers.
std::vector<ByteRange> ranges_left(ByteRange whole, const std::vector<ByteRange>& cuts);

// The parts of ranges (sorted and merged) that lie within whole.
std::vector<ByteRange> ranges_within(ByteRange whole, const std::vector<ByteRange>& ranges);

}  // namespace pixelvane::heif
