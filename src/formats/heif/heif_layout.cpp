/*
 * Describes a copy as a list of pieces in source order, each either a range copied from the source
 * or new bytes standing in for a range. Source bytes that no piece covers are left out. The same
 * list maps source offsets to offsets in the copy and produces the copy, as a stream or a string,
 * so offsets can be worked out before anything is written.
 */
#include "formats/heif/heif_layout.h"

#include <algorithm>

#include "formats/heif/heif_boxes.h"

namespace pixelvane::heif {

namespace {

// The first piece that ends after pos.
template <typename Pieces>
auto piece_after(const Pieces& pieces, std::int64_t pos) {
    // The binary search relies on the ends never decreasing, which append enforces.
    return std::upper_bound(pieces.begin(), pieces.end(), pos,
                            [](std::int64_t p, const auto& piece) { return p < piece.source.to; });
}

}  // namespace

void Layout::append(Piece piece) {
    // Gaps between pieces are allowed, overlaps are not.
    if (!pieces_.empty() && piece.source.from < pieces_.back().source.to)
        fail_structure("the copy's pieces are out of order");
    // The place in the copy is set here, so callers pass 0 for it.
    piece.out = size_;
    size_ += piece.size();
    pieces_.push_back(std::move(piece));
}

void Layout::copy(std::int64_t from, std::int64_t to) {
    if (to <= from) return;
    append({{from, to}, true, {}, 0});
}

// With from equal to to this inserts bytes; with empty bytes it drops the range.
void Layout::replace(std::int64_t from, std::int64_t to, std::string bytes) {
    append({{from, to}, false, std::move(bytes), 0});
}

// After copy(0, 100), a 30-byte replace(100, 200) and copy(200, 300), position 250 becomes 130 +
// 50 = 180. Position 150 becomes 100, the start of the replacement, and a position in a gap
// becomes the start of the next piece.
std::int64_t Layout::position(std::int64_t pos) const {
    const auto it = piece_after(pieces_, pos);
    if (it == pieces_.end()) return size_;
    if (it->copied && pos >= it->source.from) return it->out + (pos - it->source.from);
    return it->out;
}

// Unlike position, this answers only when the whole run lies in one copied piece, so its bytes are
// still together and unchanged.
std::optional<std::int64_t> Layout::moved(std::int64_t from, std::int64_t length) const {
    const auto it = piece_after(pieces_, from);
    if (it == pieces_.end()) {
        // An empty run right at the end of the last piece, when it is copied.
        if (length == 0 && !pieces_.empty() && pieces_.back().copied && pieces_.back().source.to == from) return size_;
        return std::nullopt;
    }
    if (!it->copied || from < it->source.from || from + length > it->source.to) return std::nullopt;
    return it->out + (from - it->source.from);
}

void Layout::write(ByteSink& out) const {
    for (const Piece& p : pieces_) {
        if (p.copied)
            out.copy_source(p.source.from, p.source.to);
        else
            out.write(p.bytes);
    }
}

std::string Layout::render(std::string_view source) const {
    std::string out;
    out.reserve(std::size_t(size_));
    for (const Piece& p : pieces_) {
        // Piece offsets index source directly, so source must begin where the pieces' offsets
        // count from.
        if (p.copied)
            out += source.substr(std::size_t(p.source.from), std::size_t(p.source.size()));
        else
            out += p.bytes;
    }
    return out;
}

// cuts must be sorted: at only moves forward. Cutting 10 to 20 and 30 to 50 from 0 to 40 leaves 0
// to 10 and 20 to 30.
std::vector<ByteRange> ranges_left(ByteRange whole, const std::vector<ByteRange>& cuts) {
    std::vector<ByteRange> out;
    std::int64_t at = whole.from;
    for (const ByteRange& c : cuts) {
        if (c.to <= at || c.from >= whole.to) continue;
        if (c.from > at) out.push_back({at, c.from});
        at = std::max(at, c.to);
    }
    if (at < whole.to) out.push_back({at, whole.to});
    return out;
}

std::vector<ByteRange> ranges_within(ByteRange whole, const std::vector<ByteRange>& ranges) {
    std::vector<ByteRange> out;
    for (const ByteRange& r : ranges) {
        const ByteRange part{std::max(r.from, whole.from), std::min(r.to, whole.to)};
        if (part.from < part.to) out.push_back(part);
    }
    return out;
}

}  // namespace pixelvane::heif
