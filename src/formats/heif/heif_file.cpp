#include "formats/heif/heif_file.h"

#include <algorithm>
#include <iterator>

#include "base/format_error.h"

namespace pixelvane::heif {

namespace {

// The user type of XMP in a 'uuid' box (BE7ACFCB-97A9-42E8-9C71-999491E3AFAC).
constexpr std::string_view xmp_uuid{"\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16};
constexpr std::size_t user_type_size = 16;

// clang-format off
constexpr DroppedBoxRow dropped_box_rows[] = {
    {.type = box::free, .user_type = "",       .kind = "",                   .note = ""},
    {.type = box::skip, .user_type = "",       .kind = "",                   .note = ""},
    {.type = box::mpvd, .user_type = "",       .kind = "motion photo video", .note = "dropped: motion photo video"},
    {.type = box::sefd, .user_type = "",       .kind = "Samsung trailer",    .note = ""},
    {.type = box::uuid, .user_type = xmp_uuid, .kind = "XMP",                .note = ""},
};
// clang-format on
static_assert(std::size(dropped_box_rows) == 5);

std::string read_held_box(ByteSource& src, const BoxHeader& b) {
    if (b.size > max_held_box)
        fail_structure("the '" + fourcc_text(b.type) + "' box is larger than " + std::to_string(max_held_box >> 20) +
                       " MiB");
    std::string bytes = read_bytes(src, b.start, std::size_t(b.size));
    if (std::int64_t(bytes.size()) != b.size) fail_structure("the '" + fourcc_text(b.type) + "' box is cut short");
    return bytes;
}

constexpr std::size_t compare_piece = std::size_t(1) << 16;

// Reads ranges in order, piece by piece.
class RangeReader {
public:
    RangeReader(ByteSource& src, const std::vector<ByteRange>& ranges) : src_(src), ranges_(ranges) {}
    // Up to n next bytes; empty at the end.
    std::string next(std::size_t n) {
        while (i_ < ranges_.size() && at_ >= ranges_[i_].to) {
            if (++i_ < ranges_.size()) at_ = ranges_[i_].from;
        }
        if (i_ >= ranges_.size()) return {};
        const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(n), ranges_[i_].to - at_));
        std::string piece = read_bytes(src_, at_, want);
        if (piece.size() != want) fail_structure("an item is cut short");
        at_ += std::int64_t(want);
        return piece;
    }
    void start() { at_ = ranges_.empty() ? 0 : ranges_[0].from; }

private:
    ByteSource& src_;
    const std::vector<ByteRange>& ranges_;
    std::size_t i_ = 0;
    std::int64_t at_ = 0;
};

std::int64_t total_size(const std::vector<ByteRange>& ranges) {
    std::int64_t n = 0;
    for (const ByteRange& r : ranges) n += r.size();
    return n;
}

}  // namespace

const DroppedBoxRow* dropped_box_row(ByteSource& src, const BoxHeader& b) {
    for (const DroppedBoxRow& row : dropped_box_rows) {
        if (row.type != b.type) continue;
        if (!row.user_type.empty()) {
            if (b.size - b.header_size < std::int64_t(user_type_size)) continue;
            if (read_bytes(src, b.payload(), user_type_size) != row.user_type) continue;
        }
        return &row;
    }
    return nullptr;
}

HeifFile read_heif(ByteSource& src) {
    HeifFile f;
    f.size = src.size();
    f.boxes = walk_file_boxes(src);
    if (f.boxes.empty() || f.boxes[0].type != box::ftyp) fail_structure("the file does not start with an ftyp box");
    for (std::size_t i = 0; i < f.boxes.size(); ++i) {
        const BoxHeader& b = f.boxes[i];
        if (b.type == box::meta) {
            if (f.meta) fail_structure("two meta boxes");
            f.meta_index = i;
            f.meta = parse_meta(read_held_box(src, b), b.start);
        } else if (b.type == box::moov) {
            if (f.movie) fail_structure("two moov boxes");
            f.movie_index = i;
            f.movie = parse_movie(read_held_box(src, b), b.start, f.size);
        }
    }
    return f;
}

std::vector<const MetaBox*> HeifFile::metas() const {
    std::vector<const MetaBox*> out;
    if (meta) out.push_back(&*meta);
    if (movie)
        for (const MetaBox& m : movie->metas) out.push_back(&m);
    return out;
}

std::string read_item(ByteSource& src, const MetaBox& meta, const ItemLocation& loc) {
    const std::vector<ByteRange> ranges = item_file_ranges(meta, loc, src.size());
    if (total_size(ranges) > max_held_box)
        fail_structure("item " + std::to_string(loc.item_id) + " is larger than " + std::to_string(max_held_box >> 20) +
                       " MiB");
    std::string out;
    for (const ByteRange& r : ranges) out += read_bytes(src, r.from, std::size_t(r.size()));
    return out;
}

bool same_bytes(ByteSource& a, const std::vector<ByteRange>& ranges_a, ByteSource& b,
                const std::vector<ByteRange>& ranges_b) {
    if (total_size(ranges_a) != total_size(ranges_b)) return false;
    RangeReader ra(a, ranges_a), rb(b, ranges_b);
    ra.start();
    rb.start();
    std::string pending_a, pending_b;
    for (;;) {
        if (pending_a.empty()) pending_a = ra.next(compare_piece);
        if (pending_b.empty()) pending_b = rb.next(compare_piece);
        if (pending_a.empty() || pending_b.empty()) return pending_a.empty() && pending_b.empty();
        const std::size_t n = std::min(pending_a.size(), pending_b.size());
        if (pending_a.compare(0, n, pending_b, 0, n) != 0) return false;
        pending_a.erase(0, n);
        pending_b.erase(0, n);
    }
}

}  // namespace pixelvane::heif
