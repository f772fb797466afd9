/*
 * Reads the moov box of an image sequence into a Movie and later writes it again, with chunk
 * offsets and item meta boxes adjusted to a copy's layout. Parsing walks down from moov to each
 * sample table and records where the chunks lie in the file. Rendering walks the same bytes again
 * and finds the record for an offset box or meta box by the box's position. That position is the
 * only tie between the two passes, so the Movie's bytes and file_offset must not change in
 * between.
 */
#include "formats/heif/heif_movie.h"

#include <algorithm>
#include <iterator>

#include "base/format_error.h"
#include "formats/common/isobmff/sample_tables.h"

namespace pixelvane::heif {

namespace {

// The largest offset a 4-byte stco entry can hold.
constexpr std::uint64_t max_u32 = 0xFFFFFFFF;

// The way from moov to the sample tables: each box and the box it holds
// that leads on. Nothing else is entered, so a crafted nesting cannot run
// deep.
struct ContainerStep {
    FourCC parent;
    FourCC child;
};
// clang-format off
constexpr ContainerStep container_steps[] = {
    {.parent = box::moov, .child = box::trak},
    {.parent = box::trak, .child = box::mdia},
    {.parent = box::mdia, .child = box::minf},
    {.parent = box::minf, .child = box::stbl},
};
// clang-format on
static_assert(std::size(container_steps) == 4);

// The pair decides, not the child's type alone: an stbl directly inside moov is not entered. No
// step starts at stbl, so the descent ends there.
bool leads_to_samples(FourCC parent, FourCC child) {
    return std::any_of(std::begin(container_steps), std::end(container_steps),
                       [&](const ContainerStep& s) { return s.parent == parent && s.child == child; });
}

// tkhd: version and flags, creation and modification times (4 each, or 8
// in version 1), then the track id (4).
std::uint32_t read_track_id(std::string_view payload) {
    BoxReader r(payload, box::tkhd);
    const auto h = r.full_header();
    r.take(h.version == 1 ? 16 : 8);
    return r.u32();
}

class MovieReader {
public:
    MovieReader(Movie& movie, std::int64_t file_size) : m_(movie), file_size_(file_size) {}

    // track_id goes down by value, so an id read in one trak reaches the boxes inside it but not
    // the next trak.
    void read_container(const BoxHeader& b, std::uint32_t track_id) {
        // One placement for each container: the table boxes are gathered over the whole loop and
        // turned into ranges after it, so their order inside stbl does not matter.
        isobmff::ChunkPlacement placement;
        const std::vector<BoxHeader> children = walk_boxes(m_.bytes, b.payload(), b.end(), fourcc_text(b.type));
        // The id is read in a pass of its own, because a meta or mdia box standing before tkhd
        // would otherwise be recorded with id 0.
        if (b.type == box::trak) {
            for (const BoxHeader& c : children)
                if (c.type == box::tkhd) track_id = read_track_id(box_payload(m_.bytes, c));
        }
        for (const BoxHeader& c : children) {
            const std::string_view payload = box_payload(m_.bytes, c);
            if (leads_to_samples(b.type, c.type)) {
                read_container(c, track_id);
            } else if (c.type == box::dinf) {
                check_data_references(m_.bytes, c);
            } else if (c.type == box::meta && (b.type == box::moov || b.type == box::trak) && is_item_meta(payload)) {
                // The two lists grow together, and their order is the one render_movie expects of
                // its rewrites.
                m_.metas.push_back(parse_meta(std::string(box_bytes(m_.bytes, c)), m_.file_offset + c.start));
                m_.meta_tracks.push_back(track_id);
            } else if (placement.take(m_.bytes, c, family)) {
                continue;
            } else if (c.type == box::saio) {
                fail_structure("sample auxiliary information offsets are not supported");
            }
        }
        // An stbl without an offset box places no chunks, so it gets no table.
        if (b.type != box::stbl || placement.offsets_box < 0) return;
        m_.tracks.push_back({track_id, placement.offsets_box, placement.chunk_ranges(file_size_, family)});
    }

private:
    Movie& m_;
    std::int64_t file_size_;
};

// Rebuilds the tree from the bottom up, so each container's size follows from children that grew,
// shrank or were left out.
class MovieWriter {
public:
    MovieWriter(const Movie& movie, std::vector<MetaRewrite>& rewrites, const Layout& layout)
        : m_(movie), rewrites_(rewrites), layout_(layout) {}

    // Renders b, held in parent (0 for moov itself).
    std::string render(const BoxHeader& b, FourCC parent) {
        if (b.type == box::moov || leads_to_samples(parent, b.type)) {
            std::string children;
            for (const BoxHeader& c : walk_boxes(m_.bytes, b.payload(), b.end(), fourcc_text(b.type)))
                children += render(c, b.type);
            return make_box(b.type, children);
        }
        if (parent == box::stbl && (b.type == box::stco || b.type == box::co64)) return render_offsets(b);
        if (b.type == box::meta) {
            for (std::size_t i = 0; i < m_.metas.size(); ++i) {
                // This is the sum that read_container gave parse_meta. A meta box that was not
                // recorded there finds no match and is copied below.
                if (m_.metas[i].file_offset != m_.file_offset + b.start) continue;
                return rewrites_[i].keeps_items() ? rewrites_[i].render(layout_) : std::string();
            }
        }
        return copied_box(m_.bytes, b);
    }

private:
    std::string render_offsets(const BoxHeader& b) {
        const auto table = std::find_if(m_.tracks.begin(), m_.tracks.end(),
                                        [&b](const ChunkTable& t) { return t.box_start == b.start; });
        BoxReader r(box_payload(m_.bytes, b), b.type);
        const auto h = r.full_header();
        std::vector<std::uint64_t> offsets;
        for (const ByteRange& c : table->chunks) {
            // An empty chunk has no bytes to look for, so just its position is translated. Other
            // chunks must have moved whole, since one offset cannot describe two runs.
            const std::optional<std::int64_t> at =
                c.size() == 0 ? layout_.position(c.from) : layout_.moved(c.from, c.size());
            if (!at) fail_structure("a track's samples lie where the copy does not keep them as they are");
            // The table keeps its type: 0xFFFFFFFF still fits stco, while 0x100000000 fails here
            // instead of being cut to 0.
            if (b.type == box::stco && std::uint64_t(*at) > max_u32)
                fail_structure("a chunk offset no longer fits its table");
            offsets.push_back(std::uint64_t(*at));
        }
        return isobmff::chunk_offsets_box(b.type, h.version, h.flags, offsets);
    }

    const Movie& m_;
    std::vector<MetaRewrite>& rewrites_;
    const Layout& layout_;
};

// Positions in the returned header count from the start of the Movie's bytes, not from the start
// of the file.
BoxHeader movie_box(const Movie& m) {
    const std::vector<BoxHeader> self = walk_boxes(m.bytes, 0, std::int64_t(m.bytes.size()), {});
    if (self.size() != 1 || self[0].type != box::moov) fail_structure("the moov box cannot be read");
    return self[0];
}

}  // namespace

Movie parse_movie(std::string bytes, std::int64_t file_offset, std::int64_t file_size) {
    Movie m;
    m.bytes = std::move(bytes);
    m.file_offset = file_offset;
    MovieReader(m, file_size).read_container(movie_box(m), 0);
    return m;
}

// rewrites is not const because rendering may widen a meta box's iloc fields, so the size of one
// result need not hold for the next.
std::string render_movie(const Movie& movie, std::vector<MetaRewrite>& rewrites, const Layout& layout) {
    return MovieWriter(movie, rewrites, layout).render(movie_box(movie), 0);
}

}  // namespace pixelvane::heif
