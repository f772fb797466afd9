/*
 * Turns a moov box into a Movie, then renders from both a new moov box without what is to go.
 * MovieReader walks the source's boxes and records tracks, kinds of metadata and blocks;
 * MovieWriter walks the same boxes again, looks tracks up in that record, and answers with a list
 * of pieces. Chunk offsets stay a piece of known size, so the new box's length is settled before
 * an offset has to be known. The order is therefore read_movie, render_movie, write_movie, with
 * one source and one Movie throughout, since pieces hold source positions and track indexes.
 * parse_movie does the reading for a box held in memory and lists its chunks too.
 */
#include "formats/video/video_movie.h"

#include <algorithm>
#include <iterator>

#include "base/format_error.h"
#include "formats/video/movie_entries.h"

namespace pixelvane::video {

namespace {

using isobmff::box_bytes;
using isobmff::box_payload;
using isobmff::copied_box;
using isobmff::make_box;
namespace box = isobmff::box;

inline constexpr FourCC mvhd = fourcc("mvhd");
inline constexpr FourCC mdhd = fourcc("mdhd");
inline constexpr FourCC udta = fourcc("udta");
inline constexpr FourCC tref = fourcc("tref");
inline constexpr FourCC mvex = fourcc("mvex");
inline constexpr FourCC stsd = fourcc("stsd");
inline constexpr FourCC keys = fourcc("keys");
inline constexpr FourCC ilst = fourcc("ilst");

// The boxes the walk enters, each within the box that holds it. Nothing else
// is entered, so a crafted nesting cannot run deep.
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

// Reader and writer both ask this, so they enter the same boxes. The pair has to match: an stbl
// directly in a trak is not entered, and the writer copies it whole.
bool is_walked(FourCC parent, FourCC child) {
    return std::any_of(std::begin(container_steps), std::end(container_steps),
                       [&](const ContainerStep& s) { return s.parent == parent && s.child == child; });
}

bool holds_dates(FourCC type) { return type == mvhd || type == box::tkhd || type == mdhd; }

// mvhd, tkhd and mdhd: version (1) and flags (3), then the creation and
// modification times: 4 bytes each, 8 in version 1.
std::size_t dates_size(std::string_view payload) { return !payload.empty() && payload[0] == 1 ? 16 : 8; }

// Needs 12 payload bytes in version 0 and 20 in version 1, and throws on fewer. MovieWriter calls
// this before without_dates, which overwrites that range without a check of its own.
bool has_dates(std::string_view payload, FourCC type) {
    const std::size_t n = dates_size(payload);
    if (payload.size() < 4 + n) fail_structure("the '" + isobmff::fourcc_text(type) + "' box is cut short");
    const std::string_view dates = payload.substr(4, n);
    return std::any_of(dates.begin(), dates.end(), [](char c) { return c != 0; });
}

// The header's length is what the copy has beyond its payload. With an 8-byte header, bytes 12 to
// 19 of the box become zero in version 0, and 12 to 27 in version 1; the box keeps its length and
// its other fields.
std::string without_dates(std::string_view bytes, const BoxHeader& b) {
    std::string out = copied_box(bytes, b);
    const std::size_t header = out.size() - std::size_t(b.payload_size());
    const std::string_view payload = box_payload(bytes, b);
    out.replace(header + 4, dates_size(payload), dates_size(payload), '\0');
    return out;
}

bool contains(std::string_view bytes, std::string_view what) { return bytes.find(what) != std::string_view::npos; }

// A uuid box's payload holds XMP, or vendor XML, after its 16-byte id.
enum class UuidContent { xmp, xml, other };
UuidContent uuid_content(std::string_view payload) {
    if (payload.substr(0, 16) == xmp_uuid) return UuidContent::xmp;
    // The explicit length 5 makes the NUL one of the characters skipped; without it the set would
    // end before the NUL. For a payload shorter than 16 bytes the search gives npos.
    const std::size_t first = payload.find_first_not_of(" \t\r\n\0", 16, 5);
    if (payload.size() > 16 && first != std::string_view::npos && payload[first] == '<') return UuidContent::xml;
    return UuidContent::other;
}

// The boxes in a user data or metadata box, as far as they can be followed:
// what is dropped whole is read only to name its kinds.
std::vector<BoxHeader> loose_children(std::string_view bytes, std::int64_t from, std::int64_t to) {
    // Follows plain 32-bit sizes and stops without an error at the first box that does not fit,
    // keeping those before it. In 20 bytes, a box of 12 followed by one claiming 16 gives just the
    // first, as 8 bytes are left.
    std::vector<BoxHeader> out;
    while (to - from >= 8) {
        const std::uint32_t size = isobmff::be32(bytes, std::size_t(from));
        // Sizes 0 and 1, which elsewhere mean "to the end" and "64-bit size follows", end the walk
        // here too. A size below 8 could not hold its own header, and 0 would loop for ever.
        if (size < 8 || size > to - from) break;
        out.push_back({isobmff::be32(bytes, std::size_t(from) + 4), from, 8, size, false});
        from += size;
    }
    return out;
}

// Keeps the order in which kinds were first met, each listed once.
void add_kind(std::vector<std::string>& kinds, const std::string& kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
}

// A box read whole from the source, and its header as one over those bytes.
struct HeldBox {
    std::string bytes;
    BoxHeader header;
    std::string_view payload() const { return box_payload(bytes, header); }
};

HeldBox hold(ByteSource& src, const BoxHeader& b) {
    HeldBox h{read_bytes(src, b.start, std::size_t(b.size)), b};
    // The bytes begin at the box itself, so its header must count from 0: a box at 1000 with an
    // 8-byte header has its payload at 8 here, not at 1008.
    h.header.start = 0;
    if (std::int64_t(h.bytes.size()) < b.size)
        fail_structure("the '" + isobmff::fourcc_text(b.type) + "' box is cut short");
    return h;
}

// Unlike hold, this leaves the header out: offset 0 of the result is the payload's first byte.
std::string read_payload(ByteSource& src, const BoxHeader& b) {
    std::string payload = read_bytes(src, b.payload(), std::size_t(b.payload_size()));
    if (std::int64_t(payload.size()) < b.payload_size())
        fail_structure("the '" + isobmff::fourcc_text(b.type) + "' box is cut short");
    return payload;
}

// The strict counterpart of loose_children, for boxes whose children are read for their structure
// or written again, where a box that cannot be followed is an error.
std::vector<BoxHeader> children(ByteSource& src, const BoxHeader& b) {
    return isobmff::walk_boxes(src, b.payload(), b.end(), {family, isobmff::fourcc_text(b.type)});
}

// The kinds a user data box's payload holds.
void add_user_data_kinds(std::string_view payload, std::vector<std::string>& kinds) {
    // Named even when the box is empty or its contents cannot be followed.
    add_kind(kinds, "user data");
    for (const BoxHeader& e : loose_children(payload, 0, std::int64_t(payload.size()))) {
        // The hex escape ends at the x, which is no hex digit, so the type is the byte A9 followed
        // by "xyz".
        if (e.type == fourcc("\xA9xyz") || e.type == fourcc("loci")) add_kind(kinds, "location");
        if (e.type == fourcc("XMP_")) add_kind(kinds, "XMP");
    }
}

// The kinds a metadata box's payload holds.
void add_metadata_kinds(std::string_view payload, std::vector<std::string>& kinds) {
    // A QuickTime meta box holds its boxes at once; an MP4 one is a
    // FullBox, its version and flags first.
    const std::int64_t skip = payload.size() >= 8 && payload.substr(4, 4) == "hdlr" ? 0 : 4;
    bool has_keys = false;
    bool has_items = false;
    // With version and flags in front, the first child's type stands at byte 8 instead of 4, which
    // is how the test above tells the two forms apart. A payload under 8 bytes yields no children.
    for (const BoxHeader& e : loose_children(payload, skip, std::int64_t(payload.size()))) {
        has_keys = has_keys || e.type == keys;
        has_items = has_items || e.type == ilst;
    }
    // A box with both keys and ilst counts as QuickTime keys, since there ilst holds the values of
    // those keys.
    add_kind(kinds, has_keys ? "QuickTime keys" : has_items ? "iTunes metadata" : "metadata box");
    // These words are looked for in the raw bytes, so a value containing "location" counts as much
    // as a key's name does.
    if (contains(payload, "content.identifier")) add_kind(kinds, "Live Photo pairing id");
    if (contains(payload, "location")) add_kind(kinds, "location");
}

// Fills the Movie while going down the boxes. The track pointer is null directly in moov and set
// inside a trak, which keeps the track branches of read_child from running outside one.
class MovieReader {
public:
    MovieReader(ByteSource& src, Movie& movie) : src_(src), m_(movie) {}

    void read(const BoxHeader& b, Track* track) {
        for (const BoxHeader& c : children(src_, b)) read_child(c, b.type, track);
    }

private:
    void read_child(const BoxHeader& c, FourCC parent, Track* track) {
        // Stands apart from the chain below because a tkhd is needed twice: here for its times and
        // further down for its track id.
        if (holds_dates(c.type) && has_dates(read_payload(src_, c), c.type)) m_.has_dates = true;
        // User data, meta and uuid boxes are taken at whichever walked level they lie, movie,
        // track or media, so no parent is tested.
        if (c.type == udta) {
            note_user_data(read_payload(src_, c));
        } else if (c.type == box::meta) {
            note_metadata_box(read_payload(src_, c));
        } else if (c.type == box::uuid) {
            note_uuid(read_payload(src_, c));
        } else if (c.type == mvex && parent == box::moov) {
            // Only noted; the walk goes on, and what to do about a fragmented movie is left to the
            // caller.
            m_.fragmented = true;
        } else if (c.type == box::trak && parent == box::moov) {
            read_track(c);
        } else if (track && is_walked(parent, c.type)) {
            read(c, track);
        } else if (track && parent == box::trak && c.type == box::tkhd) {
            const std::string payload = read_payload(src_, c);
            isobmff::BoxReader r(payload, c.type, family);
            // The id follows the two times: payload byte 12 in version 0, byte 20 in version 1.
            r.take(4 + dates_size(payload));
            track->id = r.u32();
        } else if (track && parent == box::mdia && c.type == box::hdlr) {
            // The parent test matters: a QuickTime minf can have an hdlr of its own, naming a data
            // handler, which would otherwise replace the track's handler.
            const std::string payload = read_payload(src_, c);
            isobmff::BoxReader r(payload, c.type, family);
            r.take(8);
            track->handler = r.u32();
        } else if (track && parent == box::stbl && c.type == stsd) {
            // Kept in a member because the track's kind is decided in read_track, after its other
            // boxes have been read.
            sample_description_ = read_payload(src_, c);
            isobmff::BoxReader r(sample_description_, c.type, family);
            r.take(8);
            // Past version, flags and entry count comes the first entry, its size and then its
            // format. With no entry the format stays 0.
            if (r.left() >= 8) {
                r.u32();
                track->sample_format = r.u32();
            }
        } else if (track && parent == box::stbl && track->tables.take(c, family)) {
        } else if (track && parent == box::stbl && c.type == box::saio) {
            // Such offsets can be file positions, as chunk offsets are. The writer moves only the
            // chunk offset table, so they would point to the wrong bytes once the media data has
            // moved.
            fail_structure("sample auxiliary information offsets are not supported");
        }
    }

    void read_track(const BoxHeader& c) {
        Track t;
        // MovieWriter finds the track again by this position, so both must read the same source.
        t.trak_start = c.start;
        // Cleared so that a track without stsd is not judged with the description of the track
        // before it.
        sample_description_.clear();
        read(c, &t);
        // Comes after the whole trak is read, as handler, sample format and description may all
        // decide it. Dropped tracks are listed too: the writer needs them to leave out the trak
        // and the references to it.
        t.dropped_as = dropped_track_kind(t.handler, t.sample_format, sample_description_);
        m_.tracks.push_back(std::move(t));
    }

    void note_user_data(const std::string& payload) {
        add_user_data_kinds(payload, m_.kinds);
        add_user_data_entries(payload, m_.blocks);
        for (const BoxHeader& e : loose_children(payload, 0, std::int64_t(payload.size())))
            if (e.type == fourcc("XMP_"))
                m_.blocks.push_back({MetadataBlock::Kind::xmp, {}, std::string(box_payload(payload, e))});
    }

    void note_metadata_box(const std::string& payload) {
        add_metadata_entries(payload, m_.blocks);
        add_metadata_kinds(payload, m_.kinds);
    }

    void note_uuid(std::string_view payload) {
        switch (uuid_content(payload)) {
            case UuidContent::xmp:
                add_kind(m_.kinds, "XMP");
                // The match on the id guarantees 16 bytes, so this cut cannot throw; a box holding
                // just the id gives an empty packet.
                m_.blocks.push_back({MetadataBlock::Kind::xmp, {}, std::string(payload.substr(16))});
                return;
            case UuidContent::xml:
                add_kind(m_.kinds, "vendor XML");
                return;
            // Neither named nor dropped: the writer copies such a box.
            case UuidContent::other:
                return;
        }
    }

    ByteSource& src_;
    Movie& m_;
    std::string sample_description_;
};

// Pieces of a movie box being rendered, runs of bytes and of the source
// joined as they are added.
struct Pieces {
    std::vector<MoviePiece> list;
    // Equals the sum of the listed pieces' sizes. render_children writes it into the box header,
    // so a piece added without counting it would make the box's size false.
    std::int64_t size = 0;

    void add_bytes(std::string_view bytes) {
        if (bytes.empty()) return;
        // A new MoviePiece is of kind bytes by default, so the text can be appended to it at once.
        if (list.empty() || list.back().kind != MoviePiece::Kind::bytes) list.push_back({});
        list.back().bytes += bytes;
        size += std::int64_t(bytes.size());
    }
    // Runs that touch are joined: 100 to 200 followed by 200 to 350 becomes one run of 100 to 350.
    // An empty run adds nothing.
    void add_source(std::int64_t from, std::int64_t to) {
        if (to <= from) return;
        if (!list.empty() && list.back().kind == MoviePiece::Kind::source && list.back().source.to == from)
            list.back().source.to = to;
        else {
            MoviePiece p;
            p.kind = MoviePiece::Kind::source;
            p.source = {from, to};
            list.push_back(std::move(p));
        }
        size += to - from;
    }
    void add(MoviePiece piece) {
        // Counted before the move, which may leave the piece's bytes empty.
        size += piece.size();
        list.push_back(std::move(piece));
    }
    // Goes through add_bytes and add_source so that runs are joined across the seam between the
    // two lists as well. Offset pieces stay separate, one for each table.
    void add(Pieces&& other) {
        for (MoviePiece& p : other.list) {
            if (p.kind == MoviePiece::Kind::bytes)
                add_bytes(p.bytes);
            else if (p.kind == MoviePiece::Kind::source)
                add_source(p.source.from, p.source.to);
            else
                add(std::move(p));
        }
    }
};

// Renders by recursion: render decides about one box, and render_children calls it for each box
// inside. It holds references to the source, the Movie and the wide callback, which must outlive
// it.
class MovieWriter {
public:
    MovieWriter(ByteSource& src, const Movie& movie, KeepGroups groups, const std::function<bool(const Track&)>& wide)
        : src_(src), m_(movie), groups_(groups), wide_(wide), dropped_ids_(movie.dropped_ids()) {}

    // b rendered, held in parent (0 for moov itself); nothing when it goes.
    Pieces render(const BoxHeader& b, FourCC parent, const Track* track) {
        if (b.type == udta) return kept_items_box(b, kept_user_data(read_payload(src_, b), groups_));
        if (b.type == box::meta) return kept_items_box(b, kept_metadata(read_payload(src_, b), groups_));
        // A uuid box with other content matches none of the later tests and is copied at the end.
        if (b.type == box::uuid && uuid_content(read_payload(src_, b)) != UuidContent::other) return dropped();
        if (b.type == box::trak && parent == box::moov) {
            // Matched by position and not by id, since ids are read from the file and two tracks
            // could carry the same one.
            const auto t = std::find_if(m_.tracks.begin(), m_.tracks.end(),
                                        [&b](const Track& x) { return x.trak_start == b.start; });
            if (t == m_.tracks.end() || t->dropped()) return dropped();
            // Points into the Movie's own vector, not to a copy: render_offsets works out the
            // track's index from this address.
            return render_children(b, &*t);
        }
        if (b.type == box::moov || (track && is_walked(parent, b.type))) return render_children(b, track);
        if (holds_dates(b.type)) {
            const HeldBox held = hold(src_, b);
            Pieces out;
            if (keeps(groups_, KeepGroup::date)) {
                out.add_bytes(copied_box(held.bytes, held.header));
                return out;
            }
            // Times already 0 do not count as a loss. The call also throws on a box too short for
            // its times, so it has to precede without_dates.
            if (has_dates(held.payload(), b.type)) dropped_ = true;
            out.add_bytes(without_dates(held.bytes, held.header));
            return out;
        }
        if (track && parent == box::trak && b.type == tref) return render_references(b);
        // Start and type must both be those of the offset table recorded for the track; it is
        // replaced by a table to be filled in later.
        if (track && parent == box::stbl && b.start == track->tables.offsets.start &&
            b.type == track->tables.offsets.type)
            return render_offsets(b, *track);
        return copied(b);
    }

    // Whether render left anything out.
    bool dropped_anything() const { return dropped_; }
    // Filled by kept_items_box, and moved out by render_movie when rendering is done.
    std::vector<std::string> kinds_kept;

private:
    Pieces dropped() {
        // Empty pieces add nothing to the box around them, so its size shrinks accordingly.
        dropped_ = true;
        return {};
    }

    Pieces copied(const BoxHeader& b) {
        Pieces out;
        // A box that runs to the end gets a header with its real size, because other bytes may
        // follow it in the copy.
        if (b.to_end) {
            out.add_bytes(isobmff::box_header(b.type, b.payload_size()));
            out.add_source(b.payload(), b.end());
        } else {
            out.add_source(b.start, b.end());
        }
        return out;
    }

    // A user data or metadata box holding what the groups keep: as it is
    // when that is all it holds, gone when it holds none of it.
    Pieces kept_items_box(const BoxHeader& b, const KeptPayload& kept) {
        // Kinds are noted from what is kept, before the unchanged case returns, so a box copied as
        // it is gets reported too.
        if (kept.payload.empty()) return dropped();
        if (b.type == udta)
            add_user_data_kinds(kept.payload, kinds_kept);
        else
            add_metadata_kinds(kept.payload, kinds_kept);
        if (!kept.changed) return copied(b);
        dropped_ = true;
        Pieces out;
        out.add_bytes(make_box(b.type, kept.payload));
        return out;
    }

    Pieces render_children(const BoxHeader& b, const Track* track) {
        Pieces inner;
        // Children come first because the header needs their total: with children of 100 and 60
        // bytes and the second dropped, it is written for a payload of 100. A container left with
        // no children is still written.
        for (const BoxHeader& c : children(src_, b)) inner.add(render(c, b.type, track));
        Pieces out;
        out.add_bytes(isobmff::box_header(b.type, inner.size));
        out.add(std::move(inner));
        return out;
    }

    // stco and co64: version and flags (4), entry count (4), the offsets (4
    // or 8 each), written by write_movie.
    Pieces render_offsets(const BoxHeader& b, const Track& t) {
        // Reads just the first 8 bytes of the payload; the entries themselves are read in
        // write_offsets.
        isobmff::TableCursor head(src_, b.payload(), b.end(), b.type, family);
        const std::uint32_t version_and_flags = head.u32();
        const std::uint32_t count = head.u32();
        // A co64 stays one, and an stco becomes one when the callback asks for it. This fixes the
        // size of the table: 1000 chunks take 8 + 4000 bytes of payload narrow, 8 + 8000 wide.
        const bool wide = b.type == box::co64 || wide_(t);
        const std::size_t index = std::size_t(&t - m_.tracks.data());
        MoviePiece entries;
        entries.kind = MoviePiece::Kind::offsets;
        entries.track = index;
        entries.count = count;
        entries.wide = wide;
        std::string header = isobmff::box_header(wide ? box::co64 : box::stco, 8 + entries.size());
        isobmff::put_u32(header, version_and_flags);
        isobmff::put_u32(header, count);
        Pieces out;
        out.add_bytes(header);
        out.add(entries);
        return out;
    }

    // tref: boxes of one reference type each, holding track ids (4 each).
    // The ids of dropped tracks are taken out; a type left with none goes,
    // and tref with it when none is left.
    Pieces render_references(const BoxHeader& b) {
        const HeldBox held = hold(src_, b);
        std::string kept;
        for (const BoxHeader& r :
             isobmff::walk_boxes(held.bytes, held.header.payload(), held.header.end(), {family, "tref"})) {
            isobmff::BoxReader ids(box_payload(held.bytes, r), r.type, family);
            std::string left;
            // One to three bytes left over at the end are no id and are not carried over.
            while (ids.left() >= 4) {
                const std::uint32_t id = ids.u32();
                // With track 3 dropped, a reference to 1 and 3 keeps 1. dropped_ need not be set
                // here, as an id goes only when its track does, and leaving out that trak sets it.
                if (std::find(dropped_ids_.begin(), dropped_ids_.end(), id) == dropped_ids_.end())
                    isobmff::put_u32(left, id);
            }
            if (!left.empty()) kept += make_box(r.type, left);
        }
        Pieces out;
        if (!kept.empty()) out.add_bytes(make_box(b.type, kept));
        return out;
    }

    ByteSource& src_;
    const Movie& m_;
    KeepGroups groups_;
    const std::function<bool(const Track&)>& wide_;
    std::vector<std::uint32_t> dropped_ids_;
    bool dropped_ = false;
};

// The chunk offsets written a block at a time.
constexpr std::size_t offsets_block = std::size_t(1) << 16;

void write_offsets(ByteSource& src, std::int64_t file_size, const Track& t, const MoviePiece& piece, ByteSink& out,
                   const std::function<std::uint64_t(const ByteRange&)>& new_offset) {
    isobmff::ChunkWalker walker(src, t.tables, file_size, family);
    // The headers around the table were sized from the count seen when rendering, so another count
    // now would make their sizes false.
    if (walker.count() != piece.count) fail_structure("a chunk offset table changed while it was read");
    std::string block;
    while (const std::optional<ByteRange> c = walker.next()) {
        // A narrow entry keeps just the low 32 bits, so the wide callback must have said yes at
        // rendering for a track with a chunk placed at 4294967296 or beyond.
        const std::uint64_t v = new_offset(*c);
        if (piece.wide)
            isobmff::put_u64(block, v);
        else
            isobmff::put_u32(block, std::uint32_t(v));
        // Bounds the memory used: a block goes out after 16384 narrow or 8192 wide entries,
        // however many chunks there are.
        if (block.size() >= offsets_block) {
            out.write(block);
            block.clear();
        }
    }
    out.write(block);
}

}  // namespace

void fail_structure(const std::string& what) { isobmff::fail_structure(family, what); }

std::int64_t MoviePiece::size() const {
    switch (kind) {
        case Kind::bytes:
            return std::int64_t(bytes.size());
        case Kind::source:
            return source.size();
        case Kind::offsets:
            // Widened before multiplying, as a 32-bit count times 8 can exceed 32 bits.
            return std::int64_t(count) * (wide ? 8 : 4);
    }
    return 0;
}

std::vector<std::uint32_t> Movie::dropped_ids() const {
    std::vector<std::uint32_t> ids;
    for (const Track& t : tracks)
        if (t.dropped()) ids.push_back(t.id);
    return ids;
}

// Sample formats are tested before the handler, so a gpmd track with a meta handler is named a GPS
// track and not by the general kind. In a mebx track the key names in the description decide,
// location first.
std::string dropped_track_kind(FourCC handler, FourCC sample_format, std::string_view sample_description) {
    if (sample_format == fourcc("gpmd")) return "GPS track";
    if (sample_format == fourcc("camm")) return "camera motion track";
    if (sample_format == fourcc("fdsc")) return "device data track";
    if (sample_format == fourcc("mebx")) {
        if (contains(sample_description, "location")) return "GPS track";
        if (contains(sample_description, "live-photo") || contains(sample_description, "still-image-time"))
            return "Live Photo track";
        return "timed metadata track";
    }
    if (handler == fourcc("meta") || sample_format == fourcc("mett")) return "timed metadata track";
    return {};
}

Movie read_movie(ByteSource& src, const BoxHeader& b) {
    Movie m;
    m.box = b;
    // The null track marks the movie level; read_track supplies one for each trak.
    MovieReader(src, m).read(b, nullptr);
    // Done after the walk, so the kinds of dropped tracks follow those of the boxes. A track
    // without a sample format is entered under its handler.
    for (const Track& t : m.tracks) {
        if (!t.dropped()) continue;
        add_kind(m.kinds, t.dropped_as);
        m.blocks.push_back(track_entry(t.id, t.dropped_as, t.sample_format ? t.sample_format : t.handler));
    }
    return m;
}

Movie parse_movie(std::string bytes, std::int64_t file_size) {
    MemoryBytes src(bytes);
    const std::vector<BoxHeader> self = isobmff::walk_boxes(bytes, 0, std::int64_t(bytes.size()), {family, {}});
    // The bytes must be one moov box and nothing more, with no second box after it.
    if (self.size() != 1 || self[0].type != box::moov) fail_structure("the moov box cannot be read");
    Movie m = read_movie(src, self[0]);
    // Chunk offsets count from the start of the file, not of this box, so the whole file's size is
    // the limit. They are listed now because the bytes the tables' positions refer to go when this
    // call returns.
    for (Track& t : m.tracks) t.chunks = isobmff::all_chunks(src, t.tables, file_size, family);
    return m;
}

// The size answered is final, whatever the offsets turn out to be, so a caller can work out from
// it where the media data lands before calling write_movie.
RenderedMovie render_movie(ByteSource& src, const Movie& movie, KeepGroups groups,
                           const std::function<bool(const Track&)>& wide) {
    MovieWriter writer(src, movie, groups, wide);
    Pieces pieces = writer.render(movie.box, 0, nullptr);
    return {.pieces = std::move(pieces.list),
            .size = pieces.size,
            .dropped = writer.dropped_anything(),
            .kinds_kept = std::move(writer.kinds_kept)};
}

void write_movie(ByteSource& src, std::int64_t file_size, const Movie& movie, const RenderedMovie& rendered,
                 ByteSink& out, const std::function<std::uint64_t(const ByteRange&)>& new_offset) {
    for (const MoviePiece& p : rendered.pieces) {
        switch (p.kind) {
            case MoviePiece::Kind::bytes:
                out.write(p.bytes);
                break;
            case MoviePiece::Kind::source:
                // Passes positions alone, so the sink must copy from the source the pieces were
                // rendered from.
                out.copy_source(p.source.from, p.source.to);
                break;
            case MoviePiece::Kind::offsets:
                // The piece names its track by index, so this must be the Movie given to
                // render_movie, its tracks in the same order.
                write_offsets(src, file_size, movie.tracks[p.track], p, out, new_offset);
                break;
        }
    }
}

}  // namespace pixelvane::video
