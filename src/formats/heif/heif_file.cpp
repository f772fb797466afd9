/*
 * Reads a HEIF file's top-level boxes into a HeifFile, parses its meta and moov boxes in memory,
 * and answers questions about which bytes the items and tracks use. The box walk comes first, then
 * the parsing, and last the check of what follows the boxes, since that check needs the parsed
 * tables. The range helpers turn item extents and track chunks into file ranges, which are then
 * measured, subtracted from a box's payload or read. Media data is read only when an item is
 * fetched or two runs of bytes are compared.
 */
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

// The size is checked before the read, so a damaged header cannot ask for a huge buffer. A read
// that comes back short is refused too, so the parsers get the whole box, header included.
std::string read_held_box(ByteSource& src, const BoxHeader& b) {
    if (b.size > max_held_box)
        fail_structure("the '" + fourcc_text(b.type) + "' box is larger than " + std::to_string(max_held_box >> 20) +
                       " MiB");
    std::string bytes = read_bytes(src, b.start, std::size_t(b.size));
    if (std::int64_t(bytes.size()) != b.size) fail_structure("the '" + fourcc_text(b.type) + "' box is cut short");
    return bytes;
}

// A place in a list of ranges: the range and how many of its bytes are
// passed.
struct RangeCursor {
    // Held by reference, so the list must outlive the cursor.
    const std::vector<ByteRange>& ranges;
    std::size_t index = 0;
    std::int64_t passed = 0;

    // Moves past the ranges that are spent; false at the end of the list.
    bool skip_spent() {
        // A loop, not a single step, because a list may hold empty ranges. After true, left() is
        // above zero; offset() and left() index the list unchecked, so call them only then.
        while (index < ranges.size() && passed >= ranges[index].size()) {
            ++index;
            passed = 0;
        }
        return index < ranges.size();
    }
    std::int64_t offset() const { return ranges[index].from + passed; }
    std::int64_t left() const { return ranges[index].size() - passed; }
};

// The boxes up to the first place no box can be read.
void walk_top_level(ByteSource& src, HeifFile& f) {
    // pos moves from the end of one box to the start of the next. whole_box_at is asked first, so
    // an unreadable header ends the walk quietly and boxes_end marks that place.
    std::int64_t pos = 0;
    while (pos < f.size && isobmff::whole_box_at(src, pos)) {
        const BoxHeader b = *isobmff::FileBoxWalker(src, family, pos).next();
        f.boxes.push_back(b);
        pos = b.end();
    }
    f.boxes_end = pos;
}

// Refuses a file whose items or tracks use bytes after its boxes: they are
// not data after the image but a box that cannot be read.
void check_data_after(ByteSource& src, const HeifFile& f) {
    if (!f.has_data_after()) return;
    // Bytes there that nothing uses are accepted as data after the image; one used byte is enough
    // to refuse the file.
    if (!ranges_overlap(referenced_ranges(f), {{f.boxes_end, f.size}})) return;
    // The walk's own reason, when the header there is damaged.
    isobmff::FileBoxWalker(src, family, f.boxes_end).next();
    fail_structure("an item or track uses the bytes at offset " + std::to_string(f.boxes_end) +
                   ", where no box can be read");
}

// Ranges that overlap are counted once for each time they appear.
std::int64_t total_size(const std::vector<ByteRange>& ranges) {
    std::int64_t n = 0;
    for (const ByteRange& r : ranges) n += r.size();
    return n;
}

}  // namespace

// The first row that matches wins. The pointer is into a constant table, so it stays valid and
// nobody frees it.
const DroppedBoxRow* dropped_box_row(ByteSource& src, const BoxHeader& b) {
    for (const DroppedBoxRow& row : dropped_box_rows) {
        if (row.type != b.type) continue;
        if (!row.user_type.empty()) {
            // A box with fewer than 16 payload bytes cannot hold a user type, so it matches no
            // such row and the read stays inside the box.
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
    walk_top_level(src, f);
    if (f.boxes.empty() || f.boxes[0].type != box::ftyp) fail_structure("the file does not start with an ftyp box");
    for (std::size_t i = 0; i < f.boxes.size(); ++i) {
        const BoxHeader& b = f.boxes[i];
        if (b.type == box::meta) {
            if (f.meta) fail_structure("two meta boxes");
            f.meta_index = i;
            // The box's start goes along with its bytes, because the parser sees only a buffer
            // that begins at 0.
            f.meta = parse_meta(read_held_box(src, b), b.start);
        } else if (b.type == box::moov) {
            if (f.movie) fail_structure("two moov boxes");
            f.movie_index = i;
            f.movie = parse_movie(read_held_box(src, b), b.start, f.size);
        }
    }
    // Must follow the loop: the ranges it compares come from f.meta and f.movie.
    check_data_after(src, f);
    return f;
}

std::vector<ByteRange> referenced_ranges(const HeifFile& f) {
    std::vector<ByteRange> ranges;
    for (const MetaBox* m : f.metas())
        for (const ItemLocation& loc : m->locations) {
            // Other constructions do not count from the start of the file, so their extents are no
            // file ranges here.
            if (loc.construction != Construction::file_offset) continue;
            for (const Extent& e : loc.extents) ranges.push_back(resolve_extent(*m, loc, e, f.size));
        }
    if (f.movie)
        for (const ChunkTable& t : f.movie->tracks) ranges.insert(ranges.end(), t.chunks.begin(), t.chunks.end());
    return merge_ranges(std::move(ranges));
}

// For a payload of 100 to 200 and used ranges 100 to 150 and 160 to 200, the bytes 150 to 160 are
// left, so the answer is true. An empty payload gives false.
bool holds_unreferenced_bytes(const BoxHeader& mdat, const std::vector<ByteRange>& referenced) {
    return !ranges_left({mdat.payload(), mdat.end()}, referenced).empty();
}

bool idat_holds_unreferenced_bytes(const MetaBox& meta, std::int64_t file_size) {
    std::vector<ByteRange> used;
    for (const ItemLocation& loc : meta.locations) {
        if (loc.construction != Construction::idat_offset) continue;
        for (const Extent& e : loc.extents) used.push_back(resolve_extent(meta, loc, e, file_size));
    }
    // These ranges count from the start of the idat payload, so the whole starts at 0. Extents
    // come in item order and may overlap, hence the merge before the subtraction.
    return !ranges_left({0, std::int64_t(meta.idat_payload().size())}, merge_ranges(std::move(used))).empty();
}

// The pointers lead into this HeifFile, so they hold only while it lives and its meta and movie
// are unchanged.
std::vector<const MetaBox*> HeifFile::metas() const {
    std::vector<const MetaBox*> out;
    if (meta) out.push_back(&*meta);
    if (movie)
        for (const MetaBox& m : movie->metas) out.push_back(&m);
    return out;
}

std::string read_item(ByteSource& src, const MetaBox& meta, const ItemLocation& loc) {
    // The ranges stay in extent order and are not merged, since that order makes up the item's
    // content. Their total is checked before any byte is read.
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
    // With equal totals both lists run out together, and two empty runs count as the same.
    if (total_size(ranges_a) != total_size(ranges_b)) return false;
    // The two lists may cut the bytes at different places: each step
    // compares up to the nearer end of the current range of either side.
    RangeCursor at_a{ranges_a}, at_b{ranges_b};
    for (;;) {
        const bool more_a = at_a.skip_spent();
        const bool more_b = at_b.skip_spent();
        if (!more_a || !more_b) return more_a == more_b;
        // Ranges of 10 and 20 bytes against 15 and 15 are compared in steps of 10, 5 and 15. Both
        // cursors advance by the same n, which is above zero, so the loop ends.
        const std::int64_t n = std::min(at_a.left(), at_b.left());
        if (!same_range(a, at_a.offset(), b, at_b.offset(), n)) return false;
        at_a.passed += n;
        at_b.passed += n;
    }
}

}  // namespace pixelvane::heif
