#include "formats/video/video_cleaner.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>

#include "base/format_error.h"
#include "formats/common/data_after.h"
#include "formats/common/isobmff/chunk_walk.h"
#include "formats/video/canon_raw.h"
#include "formats/video/movie_entries.h"
#include "formats/video/video_movie.h"

namespace pixelvane {

using video::BoxHeader;
using video::ByteRange;
using video::FourCC;
using video::fourcc;
using video::Movie;
using video::Track;
namespace box = isobmff::box;

namespace {

// The largest movie box read: the sample tables of hours of video.
constexpr std::int64_t max_movie_size = std::int64_t(256) << 20;
// The largest XMP packet handed over as a block.
constexpr std::int64_t max_block_size = std::int64_t(16) << 20;

constexpr std::string_view dates_kind = "dates";

// The top-level boxes kept as they are.
constexpr FourCC kept_boxes[] = {box::ftyp, box::mdat, box::free, box::skip, fourcc("wide"), fourcc("pdin")};
// The top-level boxes of fragmented movies.
constexpr FourCC fragment_boxes[] = {box::moof,      fourcc("mfra"), fourcc("sidx"), fourcc("styp"),
                                     fourcc("ssix"), fourcc("emsg"), fourcc("prft")};

template <std::size_t N>
bool listed(const FourCC (&list)[N], FourCC v) {
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

[[noreturn]] void fail_fragmented() { video::fail_structure("fragmented movies are not supported"); }

void add_kind(std::vector<std::string>& kinds, std::string_view kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.emplace_back(kind);
}

bool printable_type(FourCC type) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = std::uint8_t(type >> shift);
        if ((c < 0x20 || c > 0x7E) && c != 0xA9) return false;
    }
    return true;
}

// The top-level box at pos, or nothing where the bytes are no box but data
// after the last one: fewer than 8 bytes, or a header of no known type that
// is not a box's. A known box that is damaged (a cut file) throws.
std::optional<BoxHeader> top_box_at(ByteSource& src, std::int64_t pos) {
    const std::string_view head = src.bytes_at(pos, 16);
    if (head.size() < 8) return std::nullopt;
    const FourCC type = isobmff::be32(head, 4);
    const bool known = type == box::moov || type == box::uuid || listed(kept_boxes, type) ||
                       listed(fragment_boxes, type) || type == box::meta || type == fourcc("udta");
    if (!printable_type(type)) return std::nullopt;
    const std::uint32_t size32 = isobmff::be32(head, 0);
    const std::uint64_t size = size32 == 1 && head.size() >= 16 ? isobmff::be64(head, 8) : size32;
    const bool sane = size32 == 0 || (size32 == 1 ? head.size() >= 16 && size >= 16 : size >= 8);
    if (!known && (!sane || size > std::uint64_t(src.size() - pos))) return std::nullopt;
    return isobmff::FileBoxWalker(src, video::family, pos).next();
}

// What the copy keeps of a file and how it is laid out.
struct Plan {
    std::vector<BoxHeader> boxes;  // the top-level boxes
    std::vector<bool> kept;        // for each of boxes
    std::size_t movie_index = 0;
    Movie movie;
    std::int64_t trailing_from = 0;  // the file's size when nothing follows the last box
    std::vector<std::string> kinds;
    std::vector<MetadataBlock> blocks;
    std::vector<ByteRange> zeroed;  // the dropped tracks' samples in kept boxes, sorted and merged
    // For each track that stays, by top-level box: how far from the box's
    // start its last chunk there starts, -1 where it has none.
    std::vector<std::vector<std::int64_t>> furthest;

    // Whether the copy, its movie box as rendered, leaves out anything of the
    // file: a top-level box, data after the last one, or part of the movie.
    bool drops_anything(const video::RenderedMovie& rendered, std::int64_t file_size) const {
        return rendered.dropped || trailing_from < file_size ||
               std::find(kept.begin(), kept.end(), false) != kept.end();
    }

    // The index of the kept top-level box holding [from, to), when there is one.
    std::optional<std::size_t> kept_box_holding(std::int64_t from, std::int64_t to) const {
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (from < boxes[i].start || from > boxes[i].end()) continue;
            if (from == boxes[i].end() && to > from) continue;
            if (to > boxes[i].end() || !kept[i] || i == movie_index) return std::nullopt;
            return i;
        }
        return std::nullopt;
    }

    // Where each top-level box starts in the copy, the movie box being
    // movie_size bytes there (dropped boxes: where the next one starts).
    std::vector<std::int64_t> copy_starts(std::int64_t movie_size) const {
        std::vector<std::int64_t> starts;
        std::int64_t at = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            starts.push_back(at);
            if (kept[i]) at += i == movie_index ? movie_size : boxes[i].size;
        }
        return starts;
    }

    // Where a kept track's chunk c lies in the copy whose top-level boxes
    // start at starts (copy_starts).
    std::uint64_t offset_in_copy(const ByteRange& c, const std::vector<std::int64_t>& starts) const {
        const std::optional<std::size_t> i = kept_box_holding(c.from, c.to);
        // An empty chunk outside the kept boxes may point past the copy's
        // end: it points at the copy's start instead.
        if (!i) return c.size() == 0 ? 0 : std::uint64_t(c.from);
        return std::uint64_t(starts[*i] + (c.from - boxes[*i].start));
    }

    // Whether a kept track's chunk offsets need 8 bytes each in a copy whose
    // movie box is movie_size bytes.
    bool widened(const Track& t, std::int64_t movie_size) const {
        const std::vector<std::int64_t> starts = copy_starts(movie_size);
        const std::vector<std::int64_t>& reach = furthest[std::size_t(&t - movie.tracks.data())];
        for (std::size_t i = 0; i < reach.size(); ++i)
            if (reach[i] >= 0 && starts[i] + reach[i] > std::int64_t(0xFFFFFFFF)) return true;
        return false;
    }

    // The movie box of the copy: rendered until its size stays the same (a
    // stco widened to co64 grows it, which moves the media data after it).
    video::RenderedMovie movie_in_copy(ByteSource& src, KeepGroups groups) const {
        std::int64_t size = boxes[movie_index].size;
        for (std::size_t round = 0; round < movie.tracks.size() + 2; ++round) {
            video::RenderedMovie rendered =
                video::render_movie(src, movie, groups, [&](const Track& t) { return widened(t, size); });
            if (rendered.size == size) return rendered;
            size = rendered.size;
        }
        video::fail_structure("the movie box's size does not settle");
    }

    // Writes the movie box of the copy, its chunk offsets moved with the
    // boxes that hold the chunks.
    void write_movie(ByteSource& src, const video::RenderedMovie& rendered, ByteSink& out) const {
        const std::vector<std::int64_t> starts = copy_starts(rendered.size);
        video::write_movie(src, src.size(), movie, rendered, out,
                           [&](const ByteRange& c) { return offset_in_copy(c, starts); });
    }
};

class PlanReader {
public:
    PlanReader(ByteSource& src, bool want_blocks) : src_(src), want_blocks_(want_blocks) {}

    Plan read() {
        bool has_movie = false;
        std::int64_t pos = 0;
        const std::int64_t size = src_.size();
        while (pos < size) {
            const std::optional<BoxHeader> b = top_box_at(src_, pos);
            if (!b) {
                if (!has_movie) video::fail_structure("the data at offset " + std::to_string(pos) + " is not a box");
                add_kind(p_.kinds, data_after_kind);
                break;
            }
            p_.boxes.push_back(*b);
            p_.kept.push_back(take(*b, has_movie));
            pos = b->end();
        }
        p_.trailing_from = pos;
        if (!has_movie) video::fail_structure("the file holds no movie box");
        if (p_.movie.has_dates) add_kind(p_.kinds, dates_kind);
        place_samples();
        return std::move(p_);
    }

private:
    // Whether the copy keeps b; reads the movie box.
    bool take(const BoxHeader& b, bool& has_movie) {
        if (listed(fragment_boxes, b.type)) fail_fragmented();
        if (b.type == box::moov) {
            if (has_movie) video::fail_structure("a second movie box at offset " + std::to_string(b.start));
            has_movie = true;
            read_movie(b);
            return true;
        }
        if (listed(kept_boxes, b.type)) return true;
        if (b.type == box::uuid) {
            read_uuid(b);
        } else if (b.type == fourcc("udta")) {
            add_kind(p_.kinds, "user data");
        } else if (b.type == box::meta) {
            add_kind(p_.kinds, "metadata box");
        } else if (b.type == fourcc("sefd")) {
            add_kind(p_.kinds, "Samsung trailer");
        } else {
            add_kind(p_.kinds, "unknown boxes");
        }
        return false;
    }

    void read_movie(const BoxHeader& b) {
        if (b.size > max_movie_size)
            video::fail_structure("the movie box of " + std::to_string(b.size) + " bytes is larger than " +
                                  std::to_string(max_movie_size) + " bytes");
        p_.movie_index = p_.boxes.size() - 1;
        p_.movie = video::read_movie(src_, b);
        // Each track's tables are followed once here, so that one that
        // cannot be, or places samples outside the file, is named before
        // what follows the movie box.
        for (const Track& t : p_.movie.tracks) {
            isobmff::ChunkWalker chunks(src_, t.tables, src_.size(), video::family);
            while (chunks.next()) {
            }
        }
        if (p_.movie.fragmented) fail_fragmented();
        for (const std::string& k : p_.movie.kinds) add_kind(p_.kinds, k);
        for (MetadataBlock& block : p_.movie.blocks)
            if (want_blocks_) p_.blocks.push_back(std::move(block));
        p_.movie.blocks.clear();
    }

    void read_uuid(const BoxHeader& b) {
        const std::string id = read_bytes(src_, b.payload(), 16);
        if (id == video::xmp_uuid) {
            add_kind(p_.kinds, "XMP");
            if (want_blocks_ && b.payload_size() - 16 <= max_block_size)
                p_.blocks.push_back({MetadataBlock::Kind::xmp,
                                     {},
                                     read_bytes(src_, b.payload() + 16, std::size_t(b.payload_size() - 16))});
            return;
        }
        const std::string start = read_bytes(src_, b.payload() + 16, 64);
        const std::size_t first = start.find_first_not_of(std::string_view(" \t\r\n\0", 5));
        add_kind(p_.kinds, first != std::string::npos && start[first] == '<' ? "vendor XML" : "vendor boxes");
    }

    // Checks that every kept track's samples lie in a box the copy keeps, and
    // gathers the dropped tracks' samples to overwrite. The tables are read
    // a piece at a time: the dropped tracks' first, then the kept ones',
    // each chunk of which is checked against the dropped samples.
    void place_samples() {
        p_.furthest.resize(p_.movie.tracks.size());
        for (const Track& t : p_.movie.tracks)
            if (t.dropped()) place_dropped(t);
        p_.zeroed = isobmff::merge_ranges(std::move(p_.zeroed));
        for (std::size_t i = 0; i < p_.movie.tracks.size(); ++i)
            if (!p_.movie.tracks[i].dropped()) place_kept(p_.movie.tracks[i], p_.furthest[i]);
    }

    void place_dropped(const Track& t) {
        isobmff::ChunkWalker chunks(src_, t.tables, src_.size(), video::family);
        while (const std::optional<ByteRange> c = chunks.next()) {
            if (c->size() == 0) continue;
            if (const std::optional<std::size_t> i = p_.kept_box_holding(c->from, c->to)) {
                // Cleared in place, they must not reach into the header
                // of the box that holds them.
                if (c->from < p_.boxes[*i].payload())
                    video::fail_structure("a dropped track's samples at offset " + std::to_string(c->from) +
                                          " overlap the header of the '" + isobmff::fourcc_text(p_.boxes[*i].type) +
                                          "' box");
                add_zeroed(*c);
            } else if (c->to > p_.trailing_from) {
                video::fail_structure("track " + std::to_string(t.id) + "'s samples use the bytes at offset " +
                                      std::to_string(p_.trailing_from) + ", where no box can be read");
            } else if (in_kept_box(c->from) || in_kept_box(c->to - 1)) {
                video::fail_structure("a dropped track's samples at offset " + std::to_string(c->from) +
                                      " cross a box's end");
            }
        }
    }

    // Joins a run to the last one where they touch, so that a track's
    // samples laid one after the other stay one run.
    void add_zeroed(const ByteRange& c) {
        if (!p_.zeroed.empty() && c.from >= p_.zeroed.back().from && c.from <= p_.zeroed.back().to)
            p_.zeroed.back().to = std::max(p_.zeroed.back().to, c.to);
        else
            p_.zeroed.push_back(c);
    }

    void place_kept(const Track& t, std::vector<std::int64_t>& furthest) {
        furthest.assign(p_.boxes.size(), -1);
        isobmff::ChunkWalker chunks(src_, t.tables, src_.size(), video::family);
        while (const std::optional<ByteRange> c = chunks.next()) {
            const std::optional<std::size_t> i = p_.kept_box_holding(c->from, c->to);
            if (i) furthest[*i] = std::max(furthest[*i], c->from - p_.boxes[*i].start);
            if (c->size() == 0) continue;
            if (!i)
                video::fail_structure("track " + std::to_string(t.id) + "'s samples at offset " +
                                      std::to_string(c->from) + " lie outside the boxes the copy keeps");
            if (overlaps_zeroed(*c))
                video::fail_structure("a dropped track's samples share bytes with a track that stays");
        }
    }

    bool overlaps_zeroed(const ByteRange& c) const {
        const auto z = std::upper_bound(p_.zeroed.begin(), p_.zeroed.end(), c.from,
                                        [](std::int64_t from, const ByteRange& r) { return from < r.to; });
        return z != p_.zeroed.end() && z->from < c.to;
    }

    bool in_kept_box(std::int64_t pos) const {
        for (std::size_t i = 0; i < p_.boxes.size(); ++i)
            if (p_.kept[i] && pos >= p_.boxes[i].start && pos < p_.boxes[i].end()) return true;
        return false;
    }

    ByteSource& src_;
    bool want_blocks_;
    Plan p_;
};

void write_zeros(ByteSink& out, std::int64_t n) {
    static const std::string zeros(std::size_t(1) << 16, '\0');
    for (; n > 0; n -= std::int64_t(zeros.size()))
        out.write(
            std::string_view(zeros).substr(0, std::size_t(std::min<std::int64_t>(n, std::int64_t(zeros.size())))));
}

// Copies [from, to) of the source, the dropped samples in it as zeros.
void copy_with_zeros(ByteSink& out, std::int64_t from, std::int64_t to, const std::vector<ByteRange>& zeroed) {
    std::int64_t at = from;
    for (const ByteRange& z : zeroed) {
        if (z.to <= at || z.from >= to) continue;
        out.copy_source(at, std::max(at, z.from));
        const std::int64_t end = std::min(z.to, to);
        write_zeros(out, end - std::max(at, z.from));
        at = end;
    }
    out.copy_source(at, to);
}

[[noreturn]] void fail_copy(const std::string& what) { fail_format("the movie's copy is wrong: " + what); }

// Whether a copy that keeps the groups may hold a kind: the boxes that hold
// items (their items are checked one by one), the times when it keeps the
// date.
bool kind_kept(std::string_view kind, KeepGroups groups) {
    if (groups == 0) return false;
    if (kind == dates_kind) return keeps(groups, KeepGroup::date);
    return kind == "user data" || kind == "QuickTime keys" || kind == "iTunes metadata" || kind == "metadata box" ||
           kind == "location";
}

// Checks that the copy's items are the source's that the groups keep: each
// of a kept group, the same name and value, in the source's order.
void check_kept_items(const std::vector<MetadataBlock>& source, const std::vector<MetadataBlock>& copy,
                      KeepGroups groups) {
    auto next = source.begin();
    for (const MetadataBlock& item : copy) {
        if (item.kind != MetadataBlock::Kind::quicktime) continue;
        const std::optional<KeepGroup> group = video::group_of_item(item.key);
        if (!group || !keeps(groups, *group)) fail_copy("it still holds the item " + item.key);
        next = std::find_if(next, source.end(), [&](const MetadataBlock& b) {
            return b.kind == MetadataBlock::Kind::quicktime && b.key == item.key && b.bytes == item.bytes;
        });
        if (next == source.end()) fail_copy("its item " + item.key + " is not the source's");
        ++next;
    }
}

bool all_zeros(ByteSource& src, std::int64_t from, std::int64_t n) {
    while (n > 0) {
        const std::string_view piece = src.bytes_at(from, std::size_t(std::min<std::int64_t>(n, 1 << 16)));
        if (piece.empty()) return false;
        const std::string_view part =
            piece.substr(0, std::size_t(std::min<std::int64_t>(n, std::int64_t(piece.size()))));
        if (part.find_first_not_of('\0') != std::string_view::npos) return false;
        from += std::int64_t(part.size());
        n -= std::int64_t(part.size());
    }
    return true;
}

// A sink that holds what is written against a copy from at on: the bytes
// written, and the source's runs read from source.
class ComparingSink : public ByteSink {
public:
    ComparingSink(ByteSource& source, ByteSource& copy, std::int64_t at) : source_(source), copy_(copy), at_(at) {}
    void write(std::string_view bytes) override {
        if (same_ && read_bytes(copy_, at_, bytes.size()) != bytes) same_ = false;
        at_ += std::int64_t(bytes.size());
    }
    void copy_source(std::int64_t from, std::int64_t to) override {
        if (same_ && !same_range(source_, from, copy_, at_, to - from)) same_ = false;
        at_ += to - from;
    }
    bool same() const { return same_; }

private:
    ByteSource& source_;
    ByteSource& copy_;
    std::int64_t at_;
    bool same_ = true;
};

// Checks that a kept track of the source (its tables in source) and its
// copy's track hold the same chunks, each the source's bytes.
void check_track(ByteSource& source, const Track& s, ByteSource& written, const Track& w) {
    isobmff::ChunkWalker from(source, s.tables, source.size(), video::family);
    isobmff::ChunkWalker copy(written, w.tables, written.size(), video::family);
    if (s.id != w.id || s.handler != w.handler || s.sample_format != w.sample_format || from.count() != copy.count())
        fail_copy("track " + std::to_string(s.id) + " is not the source's");
    std::uint32_t number = 0;
    while (const std::optional<ByteRange> a = from.next()) {
        const std::optional<ByteRange> b = copy.next();
        ++number;
        if (!b || a->size() != b->size() || !same_range(source, a->from, written, b->from, a->size()))
            fail_copy("track " + std::to_string(s.id) + "'s chunk " + std::to_string(number) +
                      " differs from the source's");
    }
}

// A clean's plan, handed to verify_planned_video.
struct PlannedCopy {
    Plan plan;
    KeepGroups keep = 0;
};

// Checks a written copy against the plan from of its source.
void check_copy(ByteSource& source, const Plan& from, ByteSource& written, KeepGroups keep) {
    const bool keeps_items = keep != 0;
    const Plan copy = PlanReader(written, keeps_items).read();
    for (const std::string& kind : copy.kinds)
        if (!kind_kept(kind, keep)) fail_copy("it still holds " + kind);
    check_kept_items(from.blocks, copy.blocks, keep);
    // The same tracks, each chunk holding the source's bytes.
    std::vector<const Track*> kept;
    for (const Track& t : from.movie.tracks)
        if (!t.dropped()) kept.push_back(&t);
    if (kept.size() != copy.movie.tracks.size()) fail_copy("it holds other tracks than the source keeps");
    for (std::size_t i = 0; i < kept.size(); ++i) check_track(source, *kept[i], written, copy.movie.tracks[i]);
    // The movie box is the source's rewrite, and every other kept box holds
    // the source's bytes, the dropped samples as zeros.
    const BoxHeader& written_movie = copy.boxes[copy.movie_index];
    const std::int64_t movie_size = written_movie.size;
    const video::RenderedMovie expected =
        video::render_movie(source, from.movie, keep, [&](const Track& t) { return from.widened(t, movie_size); });
    ComparingSink movie_check(source, written, written_movie.start);
    if (expected.size == movie_size) from.write_movie(source, expected, movie_check);
    if (expected.size != movie_size || !movie_check.same()) fail_copy("the movie box is not the source's rewrite");
    const std::vector<std::int64_t> starts = from.copy_starts(movie_size);
    std::int64_t end = 0;
    for (std::size_t i = 0; i < from.boxes.size(); ++i) {
        if (!from.kept[i]) continue;
        if (i != from.movie_index) {
            const BoxHeader& b = from.boxes[i];
            std::int64_t at = b.start;
            for (const ByteRange& z : from.zeroed) {
                if (z.to <= b.start || z.from >= b.end()) continue;
                if (!same_range(source, at, written, starts[i] + (at - b.start), z.from - at) ||
                    !all_zeros(written, starts[i] + (z.from - b.start), z.size()))
                    fail_copy("the '" + isobmff::fourcc_text(b.type) + "' box at offset " + std::to_string(b.start) +
                              " is not the source's with the dropped samples cleared");
                at = z.to;
            }
            if (!same_range(source, at, written, starts[i] + (at - b.start), b.end() - at))
                fail_copy("the '" + isobmff::fourcc_text(b.type) + "' box at offset " + std::to_string(b.start) +
                          " differs from the source's");
        }
        end = starts[i] + (i == from.movie_index ? movie_size : from.boxes[i].size);
    }
    if (end != written.size()) fail_copy("its size is not the planned one");
}

bool is_canon_raw(ByteSource& src) { return is_canon_raw_head(read_bytes(src, 0, 64)); }

}  // namespace

FormatSurvey survey_video(ByteSource& src, bool want_blocks) {
    if (is_canon_raw(src)) return survey_canon_raw(src, want_blocks);
    Plan plan = PlanReader(src, want_blocks).read();
    return {.kinds = std::move(plan.kinds), .blocks = std::move(plan.blocks), .orientation = 0};
}

CleanResult clean_video(ByteSource& src, ByteSink& out, const CleanOptions& options) {
    if (is_canon_raw(src)) fail_format(raw_camera_text);
    auto planned = std::make_shared<PlannedCopy>(PlannedCopy{PlanReader(src, options.keep != 0).read(), options.keep});
    const Plan& plan = planned->plan;
    if (plan.kinds.empty()) return {};
    const video::RenderedMovie movie = plan.movie_in_copy(src, options.keep);
    if (!plan.drops_anything(movie, src.size())) return {};
    for (std::size_t i = 0; i < plan.boxes.size(); ++i) {
        if (!plan.kept[i]) continue;
        if (i == plan.movie_index)
            plan.write_movie(src, movie, out);
        else
            copy_with_zeros(out, plan.boxes[i].start, plan.boxes[i].end(), plan.zeroed);
    }
    CleanResult result{.changed = true, .notes = {}, .plan = {}};
    for (const std::string& k : plan.kinds)
        if (k != dates_kind && std::find(movie.kinds_kept.begin(), movie.kinds_kept.end(), k) == movie.kinds_kept.end())
            result.notes.push_back("dropped: " + k);
    result.plan = std::shared_ptr<const PlannedCopy>(std::move(planned));
    return result;
}

void verify_video(ByteSource& source, ByteSource& written, const CleanOptions& options) {
    if (is_canon_raw(source)) fail_format(raw_camera_text);
    check_copy(source, PlanReader(source, options.keep != 0).read(), written, options.keep);
}

void verify_planned_video(ByteSource& source, ByteSource& written, const CleanResult& made) {
    const auto& planned = std::any_cast<const std::shared_ptr<const PlannedCopy>&>(made.plan);
    check_copy(source, planned->plan, written, planned->keep);
}

}  // namespace pixelvane
