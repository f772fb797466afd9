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

bool is_walked(FourCC parent, FourCC child) {
    return std::any_of(std::begin(container_steps), std::end(container_steps),
                       [&](const ContainerStep& s) { return s.parent == parent && s.child == child; });
}

bool holds_dates(FourCC type) { return type == mvhd || type == box::tkhd || type == mdhd; }

// mvhd, tkhd and mdhd: version (1) and flags (3), then the creation and
// modification times: 4 bytes each, 8 in version 1.
std::size_t dates_size(std::string_view payload) { return !payload.empty() && payload[0] == 1 ? 16 : 8; }

bool has_dates(std::string_view payload, FourCC type) {
    const std::size_t n = dates_size(payload);
    if (payload.size() < 4 + n) fail_structure("the '" + isobmff::fourcc_text(type) + "' box is cut short");
    const std::string_view dates = payload.substr(4, n);
    return std::any_of(dates.begin(), dates.end(), [](char c) { return c != 0; });
}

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
    const std::size_t first = payload.find_first_not_of(" \t\r\n\0", 16, 5);
    if (payload.size() > 16 && first != std::string_view::npos && payload[first] == '<') return UuidContent::xml;
    return UuidContent::other;
}

// The boxes in a user data or metadata box, as far as they can be followed:
// what is dropped whole is read only to name its kinds.
std::vector<BoxHeader> loose_children(std::string_view bytes, std::int64_t from, std::int64_t to) {
    std::vector<BoxHeader> out;
    while (to - from >= 8) {
        const std::uint32_t size = isobmff::be32(bytes, std::size_t(from));
        if (size < 8 || size > to - from) break;
        out.push_back({isobmff::be32(bytes, std::size_t(from) + 4), from, 8, size, false});
        from += size;
    }
    return out;
}

void add_kind(std::vector<std::string>& kinds, const std::string& kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
}

class MovieReader {
public:
    MovieReader(Movie& movie, std::int64_t file_size) : m_(movie), file_size_(file_size) {}

    void read(const BoxHeader& b, Track* track) {
        for (const BoxHeader& c : children(b)) read_child(c, b.type, track);
    }

private:
    std::vector<BoxHeader> children(const BoxHeader& b) {
        return isobmff::walk_boxes(m_.bytes, b.payload(), b.end(), {family, isobmff::fourcc_text(b.type)});
    }

    void read_child(const BoxHeader& c, FourCC parent, Track* track) {
        const std::string_view payload = box_payload(m_.bytes, c);
        if (holds_dates(c.type) && has_dates(payload, c.type)) m_.has_dates = true;
        if (c.type == udta) {
            note_user_data(c);
        } else if (c.type == box::meta) {
            note_metadata_box(c);
        } else if (c.type == box::uuid) {
            note_uuid(payload);
        } else if (c.type == mvex && parent == box::moov) {
            m_.fragmented = true;
        } else if (c.type == box::trak && parent == box::moov) {
            read_track(c);
        } else if (track && is_walked(parent, c.type)) {
            read(c, track);
        } else if (track && parent == box::trak && c.type == box::tkhd) {
            isobmff::BoxReader r(payload, c.type, family);
            r.take(4 + dates_size(payload));
            track->id = r.u32();
        } else if (track && parent == box::mdia && c.type == box::hdlr) {
            isobmff::BoxReader r(payload, c.type, family);
            r.take(8);
            track->handler = r.u32();
        } else if (track && parent == box::stbl && c.type == stsd) {
            isobmff::BoxReader r(payload, c.type, family);
            r.take(8);
            if (r.left() >= 8) {
                r.u32();
                track->sample_format = r.u32();
            }
            sample_description_ = payload;
        } else if (track && parent == box::stbl && placement_.take(m_.bytes, c, family)) {
            if (c.type == box::stco || c.type == box::co64) track->offsets_box = c.start;
        } else if (track && parent == box::stbl && c.type == box::saio) {
            fail_structure("sample auxiliary information offsets are not supported");
        }
    }

    void read_track(const BoxHeader& c) {
        Track t;
        t.trak_start = c.start;
        placement_ = {};
        sample_description_ = {};
        read(c, &t);
        t.dropped_as = dropped_track_kind(t.handler, t.sample_format, sample_description_);
        t.chunks = placement_.chunk_ranges(file_size_, family);
        m_.tracks.push_back(std::move(t));
    }

    void note_user_data(const BoxHeader& c) {
        add_kind(m_.kinds, "user data");
        add_user_data_entries(box_payload(m_.bytes, c), m_.blocks);
        for (const BoxHeader& e : loose_children(m_.bytes, c.payload(), c.end())) {
            if (e.type == fourcc("\xA9xyz") || e.type == fourcc("loci")) add_kind(m_.kinds, "location");
            if (e.type == fourcc("XMP_")) {
                add_kind(m_.kinds, "XMP");
                m_.blocks.push_back({MetadataBlock::Kind::xmp, {}, std::string(box_payload(m_.bytes, e))});
            }
        }
    }

    void note_metadata_box(const BoxHeader& c) {
        const std::string_view payload = box_payload(m_.bytes, c);
        add_metadata_entries(payload, m_.blocks);
        // A QuickTime meta box holds its boxes at once; an MP4 one is a
        // FullBox, its version and flags first.
        const std::int64_t skip = payload.size() >= 8 && payload.substr(4, 4) == "hdlr" ? 0 : 4;
        bool has_keys = false;
        bool has_items = false;
        for (const BoxHeader& e : loose_children(m_.bytes, c.payload() + skip, c.end())) {
            has_keys = has_keys || e.type == keys;
            has_items = has_items || e.type == ilst;
        }
        add_kind(m_.kinds, has_keys ? "QuickTime keys" : has_items ? "iTunes metadata" : "metadata box");
        if (contains(payload, "content.identifier")) add_kind(m_.kinds, "Live Photo pairing id");
        if (contains(payload, "location")) add_kind(m_.kinds, "location");
    }

    void note_uuid(std::string_view payload) {
        switch (uuid_content(payload)) {
            case UuidContent::xmp:
                add_kind(m_.kinds, "XMP");
                m_.blocks.push_back({MetadataBlock::Kind::xmp, {}, std::string(payload.substr(16))});
                return;
            case UuidContent::xml:
                add_kind(m_.kinds, "vendor XML");
                return;
            case UuidContent::other:
                return;
        }
    }

    Movie& m_;
    std::int64_t file_size_;
    isobmff::ChunkPlacement placement_;
    std::string_view sample_description_;
};

class MovieWriter {
public:
    MovieWriter(const Movie& movie, KeepGroups groups,
                const std::function<std::vector<std::uint64_t>(const Track&)>& new_offsets)
        : m_(movie), groups_(groups), new_offsets_(new_offsets), dropped_ids_(movie.dropped_ids()) {}

    // b rendered, held in parent (0 for moov itself); empty when it goes.
    std::string render(const BoxHeader& b, FourCC parent, const Track* track) {
        const std::string_view payload = box_payload(m_.bytes, b);
        if (b.type == udta) return kept_items_box(b, kept_user_data(payload, groups_));
        if (b.type == box::meta) return kept_items_box(b, kept_metadata(payload, groups_));
        if (b.type == box::uuid && uuid_content(payload) != UuidContent::other) return dropped();
        if (b.type == box::trak && parent == box::moov) {
            const auto t = std::find_if(m_.tracks.begin(), m_.tracks.end(),
                                        [&b](const Track& x) { return x.trak_start == b.start; });
            if (t == m_.tracks.end() || t->dropped()) return dropped();
            return render_children(b, &*t);
        }
        if (b.type == box::moov || (track && is_walked(parent, b.type))) return render_children(b, track);
        if (holds_dates(b.type)) {
            if (keeps(groups_, KeepGroup::date)) return copied_box(m_.bytes, b);
            if (has_dates(payload, b.type)) dropped_ = true;
            return without_dates(m_.bytes, b);
        }
        if (track && parent == box::trak && b.type == tref) return render_references(b);
        if (track && parent == box::stbl && b.start == track->offsets_box) {
            const isobmff::BoxReader::FullHeader h = isobmff::BoxReader(payload, b.type, family).full_header();
            return isobmff::chunk_offsets_box(b.type, h.version, h.flags, new_offsets_(*track));
        }
        return copied_box(m_.bytes, b);
    }

    // Whether render left anything out.
    bool dropped_anything() const { return dropped_; }

private:
    std::string dropped() {
        dropped_ = true;
        return {};
    }

    // A user data or metadata box holding what the groups keep: as it is
    // when that is all it holds, gone when it holds none of it.
    std::string kept_items_box(const BoxHeader& b, const KeptPayload& kept) {
        if (kept.payload.empty()) return dropped();
        if (!kept.changed) return copied_box(m_.bytes, b);
        dropped_ = true;
        return make_box(b.type, kept.payload);
    }

    std::string render_children(const BoxHeader& b, const Track* track) {
        std::string children;
        for (const BoxHeader& c :
             isobmff::walk_boxes(m_.bytes, b.payload(), b.end(), {family, isobmff::fourcc_text(b.type)}))
            children += render(c, b.type, track);
        return make_box(b.type, children);
    }

    // tref: boxes of one reference type each, holding track ids (4 each).
    // The ids of dropped tracks are taken out; a type left with none goes,
    // and tref with it when none is left.
    std::string render_references(const BoxHeader& b) {
        std::string kept;
        for (const BoxHeader& r : isobmff::walk_boxes(m_.bytes, b.payload(), b.end(), {family, "tref"})) {
            isobmff::BoxReader ids(box_payload(m_.bytes, r), r.type, family);
            std::string left;
            while (ids.left() >= 4) {
                const std::uint32_t id = ids.u32();
                if (std::find(dropped_ids_.begin(), dropped_ids_.end(), id) == dropped_ids_.end())
                    isobmff::put_u32(left, id);
            }
            if (!left.empty()) kept += make_box(r.type, left);
        }
        return kept.empty() ? std::string() : make_box(b.type, kept);
    }

    const Movie& m_;
    KeepGroups groups_;
    const std::function<std::vector<std::uint64_t>(const Track&)>& new_offsets_;
    std::vector<std::uint32_t> dropped_ids_;
    bool dropped_ = false;
};

BoxHeader movie_box(const Movie& m) {
    const std::vector<BoxHeader> self = isobmff::walk_boxes(m.bytes, 0, std::int64_t(m.bytes.size()), {family, {}});
    if (self.size() != 1 || self[0].type != box::moov) fail_structure("the moov box cannot be read");
    return self[0];
}

}  // namespace

void fail_structure(const std::string& what) { isobmff::fail_structure(family, what); }

std::vector<std::uint32_t> Movie::dropped_ids() const {
    std::vector<std::uint32_t> ids;
    for (const Track& t : tracks)
        if (t.dropped()) ids.push_back(t.id);
    return ids;
}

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

Movie parse_movie(std::string bytes, std::int64_t file_size) {
    Movie m;
    m.bytes = std::move(bytes);
    MovieReader(m, file_size).read(movie_box(m), nullptr);
    for (const Track& t : m.tracks) {
        if (!t.dropped()) continue;
        add_kind(m.kinds, t.dropped_as);
        m.blocks.push_back(track_entry(t.id, t.dropped_as, t.sample_format ? t.sample_format : t.handler));
    }
    return m;
}

RenderedMovie render_movie(const Movie& movie, KeepGroups groups,
                           const std::function<std::vector<std::uint64_t>(const Track&)>& new_offsets) {
    MovieWriter writer(movie, groups, new_offsets);
    std::string bytes = writer.render(movie_box(movie), 0, nullptr);
    return {.bytes = std::move(bytes), .dropped = writer.dropped_anything()};
}

}  // namespace pixelvane::video
