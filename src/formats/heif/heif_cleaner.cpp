#include "formats/heif/heif_cleaner.h"

#include <algorithm>
#include <any>
#include <memory>
#include <optional>
#include <set>

#include "base/format_error.h"
#include "formats/common/exif_orientation.h"
#include "formats/heif/heif_file.h"
#include "formats/heif/heif_gain_map.h"
#include "formats/heif/heif_layout.h"
#include "formats/heif/heif_meta_rewrite.h"

namespace pixelvane {

namespace {

using heif::BoxHeader;
using heif::ByteRange;
using heif::fail_structure;
using heif::HeifFile;
using heif::ItemKind;
using heif::Layout;
using heif::MetaBox;
using heif::MetaRewrite;

// An Exif item: the offset (4, big-endian) from its fifth byte to the TIFF
// header, then whatever precedes the TIFF header (often "Exif" 00 00), then
// the TIFF structure.
constexpr std::size_t exif_offset_size = 4;
constexpr std::string_view exif_header{"Exif\0\0", 6};

std::string exif_tiff(std::string_view item) {
    if (item.size() < exif_offset_size) return {};
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < exif_offset_size; ++i) offset = offset << 8 | std::uint8_t(item[i]);
    std::string_view rest = item.substr(exif_offset_size);
    if (offset > rest.size()) return {};
    rest.remove_prefix(std::size_t(offset));
    if (rest.starts_with(exif_header)) rest.remove_prefix(exif_header.size());
    return std::string(rest);
}

// The payload of the Exif item the copy gets for a TIFF structure: an offset
// of 0, then the structure.
std::string exif_item_payload(const std::string& tiff) { return std::string(exif_offset_size, '\0') + tiff; }

void add_kind(std::vector<std::string>& kinds, std::string_view kind) {
    if (kind.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return;
    kinds.emplace_back(kind);
}

// The metadata items that go: all but the XMP items that hold only an
// auxiliary gain map's parameters.
std::set<std::uint32_t> metadata_items(ByteSource& src, const MetaBox& m) {
    const std::set<std::uint32_t> gain_map_xmp = heif::gain_map_xmp_items(src, m);
    std::set<std::uint32_t> ids;
    for (const heif::ItemInfo& i : m.items)
        if (i.kind != ItemKind::kept && !gain_map_xmp.contains(i.id)) ids.insert(i.id);
    return ids;
}

// True when items other than metadata remain once the metadata goes.
bool keeps_items(ByteSource& src, const MetaBox& m) {
    const std::set<std::uint32_t> dropped = metadata_items(src, m);
    return std::any_of(m.items.begin(), m.items.end(),
                       [&](const heif::ItemInfo& i) { return !dropped.contains(i.id); }) ||
           std::any_of(m.locations.begin(), m.locations.end(),
                       [&](const heif::ItemLocation& l) { return !dropped.contains(l.item_id); });
}

void add_item_kinds(ByteSource& src, std::vector<std::string>& kinds, const MetaBox& m) {
    const std::set<std::uint32_t> dropped = metadata_items(src, m);
    for (const heif::ItemInfo& i : m.items)
        if (const char* name = heif::item_kind_name(i.kind); name && dropped.contains(i.id)) add_kind(kinds, name);
}

// --- The survey ------------------------------------------------------------------

// The kinds in the order the file holds them: the items of each meta box as
// it comes (and bytes of its idat that no item uses), bytes of mdat boxes
// that no item or track uses, the dropped top-level boxes, and data after
// the last box.
std::vector<std::string> survey_kinds(ByteSource& src, const HeifFile& f) {
    std::vector<std::string> kinds;
    const std::vector<ByteRange> referenced = heif::referenced_ranges(f);
    const auto add_meta_kinds = [&](const MetaBox& m) {
        add_item_kinds(src, kinds, m);
        if (heif::idat_holds_unreferenced_bytes(m, f.size)) add_kind(kinds, heif::unreferenced_kind);
    };
    for (std::size_t i = 0; i < f.boxes.size(); ++i) {
        const BoxHeader& b = f.boxes[i];
        if (f.meta_index == i) {
            add_meta_kinds(*f.meta);
        } else if (f.movie_index == i) {
            for (const MetaBox& m : f.movie->metas) add_meta_kinds(m);
        } else if (b.type == heif::box::mdat) {
            if (heif::holds_unreferenced_bytes(b, referenced)) add_kind(kinds, heif::unreferenced_kind);
        } else if (const heif::DroppedBoxRow* row = heif::dropped_box_row(src, b)) {
            add_kind(kinds, row->kind);
        }
    }
    if (f.has_data_after()) add_kind(kinds, data_after_kind);
    return kinds;
}

// True when an mdat or idat payload holds bytes that no item or track uses.
bool holds_unreferenced_data(const HeifFile& f) {
    const std::vector<ByteRange> referenced = heif::referenced_ranges(f);
    const auto in_mdat = [&](const BoxHeader& b) {
        return b.type == heif::box::mdat && heif::holds_unreferenced_bytes(b, referenced);
    };
    const std::vector<const MetaBox*> metas = f.metas();
    return std::any_of(f.boxes.begin(), f.boxes.end(), in_mdat) ||
           std::any_of(metas.begin(), metas.end(),
                       [&f](const MetaBox* m) { return heif::idat_holds_unreferenced_bytes(*m, f.size); });
}

// The Exif and XMP items' blocks, each once (a track's meta box may name
// the same bytes as the file's).
std::vector<MetadataBlock> survey_blocks(ByteSource& src, const HeifFile& f, bool want_xmp) {
    std::vector<MetadataBlock> blocks;
    for (const MetaBox* m : f.metas()) {
        for (const heif::ItemInfo& i : m->items) {
            if (i.kind != ItemKind::exif && !(want_xmp && i.kind == ItemKind::xmp)) continue;
            const heif::ItemLocation* loc = m->find_location(i.id);
            if (!loc) continue;
            const std::string bytes = heif::read_item(src, *m, *loc);
            MetadataBlock b;
            b.kind = i.kind == ItemKind::exif ? MetadataBlock::Kind::exif : MetadataBlock::Kind::xmp;
            b.bytes = i.kind == ItemKind::exif ? exif_tiff(bytes) : bytes;
            const bool seen = std::any_of(blocks.begin(), blocks.end(), [&b](const MetadataBlock& o) {
                return o.kind == b.kind && o.bytes == b.bytes;
            });
            if (!seen) blocks.push_back(std::move(b));
        }
    }
    return blocks;
}

// --- The plan --------------------------------------------------------------------

// The rewrites point into file: a plan is filled where it stays.
struct CleanPlan {
    CleanPlan() = default;
    CleanPlan(const CleanPlan&) = delete;
    CleanPlan& operator=(const CleanPlan&) = delete;

    HeifFile file;
    std::optional<MetaRewrite> meta;
    std::vector<MetaRewrite> movie_metas;
    std::vector<bool> dropped_boxes;  // per top-level box
    std::vector<ByteRange> kept;      // the bytes the kept items and the tracks use, in the file
    // The mdat box that takes the new Exif item's bytes at its end; without
    // one, they go in an mdat box of their own after the last box.
    std::optional<std::size_t> exif_host;
    CleanResult result;
};

// Whether a top-level box holds bytes of an item or a chunk that stays.
bool holds_kept_bytes(const BoxHeader& b, const std::vector<ByteRange>& kept) {
    return heif::ranges_overlap({{b.start, b.end()}}, kept);
}

// Where each dropped range lies: in an mdat payload it is left out with the
// other bytes no kept item or track uses; in a box that goes anyway nothing
// more is needed; anywhere else it cannot go.
void check_dropped_ranges(const CleanPlan& p, const std::vector<ByteRange>& dropped) {
    for (const ByteRange& d : dropped) {
        const auto box = std::find_if(p.file.boxes.begin(), p.file.boxes.end(),
                                      [&d](const BoxHeader& b) { return b.start <= d.from && d.to <= b.end(); });
        if (box == p.file.boxes.end()) fail_structure("a metadata item's bytes run across boxes");
        if (p.dropped_boxes[std::size_t(box - p.file.boxes.begin())]) continue;
        if (box->type != heif::box::mdat || d.from < box->payload())
            fail_structure("a metadata item's bytes lie in a '" + heif::fourcc_text(box->type) +
                           "' box, outside the media data");
    }
}

// The copy's last box, when it is an mdat box.
std::optional<std::size_t> last_kept_mdat(const CleanPlan& p) {
    for (std::size_t i = p.file.boxes.size(); i-- > 0;) {
        if (p.dropped_boxes[i]) continue;
        if (p.file.boxes[i].type == heif::box::mdat) return i;
        break;
    }
    return std::nullopt;
}

void add_note(CleanResult& result, std::string_view note) {
    if (!note.empty() && std::find(result.notes.begin(), result.notes.end(), note) == result.notes.end())
        result.notes.emplace_back(note);
}

void plan_clean(ByteSource& src, const CleanOptions& options, CleanPlan& p) {
    p.file = heif::read_heif(src);
    const HeifFile& f = p.file;
    bool drops = false;
    p.dropped_boxes.assign(f.boxes.size(), false);
    for (std::size_t i = 0; i < f.boxes.size(); ++i) {
        if (f.boxes[i].type == heif::box::moof) fail_structure("fragmented movies are not supported");
        if (const heif::DroppedBoxRow* row = heif::dropped_box_row(src, f.boxes[i])) {
            p.dropped_boxes[i] = true;
            drops = drops || !row->kind.empty();
        }
    }
    for (const MetaBox* m : f.metas()) drops = drops || !metadata_items(src, *m).empty();
    drops = drops || f.has_data_after() || holds_unreferenced_data(f);
    if (!drops && !options.exif) return;
    if (options.exif && !f.meta) fail_structure("there is no meta box to hold Exif");

    std::optional<std::string> exif_item;
    if (options.exif) exif_item = exif_item_payload(*options.exif);
    if (f.meta) p.meta.emplace(*f.meta, metadata_items(src, *f.meta), std::move(exif_item), f.size);
    if (f.movie)
        for (const MetaBox& m : f.movie->metas)
            p.movie_metas.emplace_back(m, metadata_items(src, m), std::nullopt, f.size);

    std::vector<ByteRange> dropped, kept;
    const auto gather = [&](const MetaRewrite& r) {
        dropped.insert(dropped.end(), r.dropped_ranges().begin(), r.dropped_ranges().end());
        kept.insert(kept.end(), r.kept_ranges().begin(), r.kept_ranges().end());
    };
    if (p.meta) gather(*p.meta);
    for (const MetaRewrite& r : p.movie_metas) gather(r);
    if (f.movie)
        for (const heif::ChunkTable& t : f.movie->tracks) kept.insert(kept.end(), t.chunks.begin(), t.chunks.end());
    dropped = heif::merge_ranges(std::move(dropped));
    kept = heif::merge_ranges(std::move(kept));
    if (heif::ranges_overlap(dropped, kept))
        fail_structure("a metadata item shares its bytes with an item or track that stays");

    for (std::size_t i = 0; i < f.boxes.size(); ++i) {
        if (!p.dropped_boxes[i] || !holds_kept_bytes(f.boxes[i], kept)) continue;
        const heif::DroppedBoxRow* row = heif::dropped_box_row(src, f.boxes[i]);
        if (!row->kind.empty())
            fail_structure("the '" + heif::fourcc_text(f.boxes[i].type) + "' box holds bytes of an item that stays");
        p.dropped_boxes[i] = false;  // free space that an item uses after all
    }
    for (std::size_t i = 0; i < f.boxes.size(); ++i)
        if (p.dropped_boxes[i]) add_note(p.result, heif::dropped_box_row(src, f.boxes[i])->note);
    if (f.has_data_after()) add_note(p.result, data_after_note);
    check_dropped_ranges(p, dropped);
    p.kept = std::move(kept);
    if (options.exif) p.exif_host = last_kept_mdat(p);
    p.result.changed = true;
}

// --- The writer ------------------------------------------------------------------

constexpr std::int64_t compact_header = 8;
constexpr std::int64_t large_header = 16;
constexpr std::int64_t max_compact_size = 0xFFFFFFFF;

// An mdat header for a payload of n bytes: the 8-byte form while the size
// fits 32 bits, else size 1 and a 64-bit size.
std::string mdat_header(std::int64_t n) {
    std::string h;
    if (n + compact_header <= max_compact_size) {
        heif::put_u32(h, std::uint32_t(n + compact_header));
        heif::put_u32(h, heif::box::mdat);
    } else {
        heif::put_u32(h, 1);
        heif::put_u32(h, heif::box::mdat);
        heif::put_u64(h, std::uint64_t(n + large_header));
    }
    return h;
}

// The copy's pieces, and where the new Exif item's bytes sit in it.
struct Arrangement {
    Layout layout;
    std::int64_t exif_at = 0;
};

// The copy's pieces, with the given meta and moov boxes: the kept top-level
// boxes in order, each mdat box holding only the bytes that kept items and
// tracks use, and the new Exif item's bytes at the end of the last box (an
// mdat box) or in an mdat box of their own after it. The bytes after the
// last box are left out.
Arrangement arrange(const CleanPlan& p, const std::string& meta, const std::string& movie) {
    Arrangement a;
    Layout& layout = a.layout;
    const HeifFile& f = p.file;
    static const std::optional<std::string> no_exif;
    const std::optional<std::string>& exif = p.meta ? p.meta->exif_item() : no_exif;
    for (std::size_t i = 0; i < f.boxes.size(); ++i) {
        const BoxHeader& b = f.boxes[i];
        if (p.dropped_boxes[i]) continue;
        if (f.meta_index == i) {
            layout.replace(b.start, b.end(), meta);
        } else if (f.movie_index == i) {
            layout.replace(b.start, b.end(), movie);
        } else if (b.type == heif::box::mdat) {
            const bool hosts_exif = exif && p.exif_host == i;
            const std::vector<ByteRange> runs = heif::ranges_within({b.payload(), b.end()}, p.kept);
            std::int64_t payload = hosts_exif ? std::int64_t(exif->size()) : 0;
            for (const ByteRange& r : runs) payload += r.size();
            layout.replace(b.start, b.payload(), mdat_header(payload));
            for (const ByteRange& r : runs) layout.copy(r.from, r.to);
            if (!hosts_exif) continue;
            a.exif_at = layout.size();
            layout.replace(b.end(), b.end(), *exif);
        } else {
            layout.copy(b.start, b.end());
        }
    }
    if (exif && !p.exif_host) {
        const std::string header = mdat_header(std::int64_t(exif->size()));
        a.exif_at = layout.size() + std::int64_t(header.size());
        layout.replace(f.boxes_end, f.boxes_end, header + *exif);
    }
    return a;
}

// The meta and moov boxes hold offsets into the copy, and their sizes decide
// those offsets: they are rendered until their sizes settle (an iloc field
// only ever widens, so this ends within a few rounds).
Layout settle_layout(CleanPlan& p) {
    constexpr int max_rounds = 8;
    const HeifFile& f = p.file;
    std::string meta = f.meta ? f.meta->bytes : std::string();
    std::string movie = f.movie ? f.movie->bytes : std::string();
    for (int round = 0; round < max_rounds; ++round) {
        const Arrangement a = arrange(p, meta, movie);
        std::string new_meta = p.meta ? p.meta->render(a.layout, a.exif_at) : std::string();
        std::string new_movie = f.movie ? heif::render_movie(*f.movie, p.movie_metas, a.layout) : std::string();
        const bool settled = new_meta.size() == meta.size() && new_movie.size() == movie.size();
        meta = std::move(new_meta);
        movie = std::move(new_movie);
        if (settled) return arrange(p, meta, movie).layout;
    }
    fail_structure("the new offsets do not settle");
}

// --- The check -------------------------------------------------------------------

[[noreturn]] void fail_check(const std::string& what) { fail_format("HEIF copy check: " + what); }

std::vector<heif::ItemReference> references_from(const MetaBox& m, std::uint32_t id,
                                                 const std::set<std::uint32_t>& dropped) {
    std::vector<heif::ItemReference> out;
    for (const heif::ItemReference& r : m.references) {
        if (r.from != id) continue;
        heif::ItemReference kept{r.type, r.from, {}};
        for (const std::uint32_t to : r.to)
            if (!dropped.contains(to)) kept.to.push_back(to);
        if (!kept.to.empty()) out.push_back(std::move(kept));
    }
    return out;
}

bool same_references(const std::vector<heif::ItemReference>& a, const std::vector<heif::ItemReference>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.type == y.type && x.from == y.from && x.to == y.to;
    });
}

struct MetaCheck {
    ByteSource& source;
    ByteSource& written;
    const MetaBox& a;  // the source's
    const MetaBox& b;  // the copy's

    // The copy's metadata item that options.exif asks for, if any.
    std::optional<std::uint32_t> check_no_metadata(const std::optional<std::string>& exif) {
        std::optional<std::uint32_t> new_exif;
        const std::set<std::uint32_t> gain_map_xmp = heif::gain_map_xmp_items(written, b);
        for (const heif::ItemInfo& i : b.items) {
            if (i.kind == ItemKind::kept || gain_map_xmp.contains(i.id)) continue;
            if (exif && i.kind == ItemKind::exif && !new_exif) {
                new_exif = i.id;
                continue;
            }
            fail_check("metadata item " + std::to_string(i.id) + " is still there");
        }
        if (exif && !new_exif) fail_check("the Exif item is missing");
        return new_exif;
    }

    void check_new_exif(std::uint32_t id, const std::string& tiff) {
        const heif::ItemLocation* loc = b.find_location(id);
        if (!loc || heif::read_item(written, b, *loc) != exif_item_payload(tiff))
            fail_check("the Exif item does not hold the tags asked for");
        if (loc->construction != heif::Construction::file_offset)
            fail_check("the Exif item's bytes are not in the media data");
        const std::vector<heif::ItemReference> refs = references_from(b, id, {});
        if (!b.primary || refs.size() != 1 || refs[0].type != heif::ref::cdsc || refs[0].to != std::vector{*b.primary})
            fail_check("the Exif item does not describe the primary item");
    }

    void check_kept_item(std::uint32_t id, const std::set<std::uint32_t>& dropped) {
        const heif::ItemInfo* ia = a.find_item(id);
        const heif::ItemInfo* ib = b.find_item(id);
        if (ia && (!ib || heif::box_payload(a.bytes, ia->box) != heif::box_payload(b.bytes, ib->box)))
            fail_check("item " + std::to_string(id) + " lost its item info");
        if (a.associations_of(id) != b.associations_of(id))
            fail_check("item " + std::to_string(id) + " lost its properties");
        if (!same_references(references_from(a, id, dropped), references_from(b, id, {})))
            fail_check("item " + std::to_string(id) + " lost its references");
        const heif::ItemLocation* la = a.find_location(id);
        const heif::ItemLocation* lb = b.find_location(id);
        if (!la && !lb) return;
        if (!la || !lb ||
            !heif::same_bytes(source, heif::item_file_ranges(a, *la, source.size()), written,
                              heif::item_file_ranges(b, *lb, written.size())))
            fail_check("item " + std::to_string(id) + " does not hold its bytes");
    }

    void run(const std::optional<std::string>& exif) {
        const std::optional<std::uint32_t> new_exif = check_no_metadata(exif);
        if (a.primary != b.primary) fail_check("the primary item changed");
        if (a.properties() != b.properties()) fail_check("the item properties changed");
        const std::set<std::uint32_t> dropped = metadata_items(source, a);
        std::set<std::uint32_t> kept;
        for (const heif::ItemInfo& i : a.items)
            if (!dropped.contains(i.id)) kept.insert(i.id);
        for (const heif::ItemLocation& l : a.locations)
            if (!dropped.contains(l.item_id)) kept.insert(l.item_id);
        for (const std::uint32_t id : kept) check_kept_item(id, dropped);
        for (const heif::ItemInfo& i : b.items)
            if (!kept.contains(i.id) && i.id != new_exif) fail_check("item " + std::to_string(i.id) + " is new");
        if (new_exif) check_new_exif(*new_exif, *exif);
    }
};

void check_movie(ByteSource& source, const heif::Movie& a, ByteSource& written, const heif::Movie& b) {
    if (a.tracks.size() != b.tracks.size()) fail_check("the tracks changed");
    for (std::size_t t = 0; t < a.tracks.size(); ++t) {
        const auto& ca = a.tracks[t].chunks;
        const auto& cb = b.tracks[t].chunks;
        if (a.tracks[t].track_id != b.tracks[t].track_id || ca.size() != cb.size()) fail_check("the tracks changed");
        for (std::size_t c = 0; c < ca.size(); ++c)
            if (!heif::same_bytes(source, {ca[c]}, written, {cb[c]}))
                fail_check("track " + std::to_string(a.tracks[t].track_id) + " does not hold its samples");
    }
    // The track meta boxes that keep items stay, in order; the others go.
    std::vector<const MetaBox*> kept_metas;
    for (const MetaBox& m : a.metas)
        if (keeps_items(source, m)) kept_metas.push_back(&m);
    if (kept_metas.size() != b.metas.size()) fail_check("the tracks' meta boxes changed");
    for (std::size_t i = 0; i < b.metas.size(); ++i)
        MetaCheck{source, written, *kept_metas[i], b.metas[i]}.run(std::nullopt);
}

// The copy a clean wrote, for verify_heif_planned: the source's structure
// as the clean read it, and the Exif the copy carries.
struct CopyPlan {
    std::shared_ptr<const HeifFile> source;
    std::optional<std::string> exif;
};

// Checks the copy against a, the source's structure, reading the source
// only for the bytes of the kept items and tracks.
void check_copy(ByteSource& source, const HeifFile& a, ByteSource& written, const std::optional<std::string>& exif);

}  // namespace

FormatSurvey survey_heif(ByteSource& src, bool want_blocks) {
    const HeifFile f = heif::read_heif(src);
    FormatSurvey s;
    s.kinds = survey_kinds(src, f);
    std::vector<MetadataBlock> blocks = survey_blocks(src, f, want_blocks);
    for (const MetadataBlock& b : blocks) {
        if (b.kind != MetadataBlock::Kind::exif) continue;
        s.orientation = tiff_orientation(b.bytes);
        break;
    }
    if (want_blocks) s.blocks = std::move(blocks);
    return s;
}

CleanResult clean_heif(ByteSource& src, ByteSink& out, const CleanOptions& options) {
    CleanPlan p;
    plan_clean(src, options, p);
    if (!p.result.changed) return p.result;
    settle_layout(p).write(out);
    CleanResult result = std::move(p.result);
    result.plan = CopyPlan{.source = std::make_shared<const HeifFile>(p.file), .exif = options.exif};
    return result;
}

void verify_heif(ByteSource& source, ByteSource& written, const CleanOptions& options) {
    check_copy(source, heif::read_heif(source), written, options.exif);
}

void verify_heif_planned(ByteSource& source, ByteSource& written, const CleanResult& made) {
    const auto& plan = std::any_cast<const CopyPlan&>(made.plan);
    check_copy(source, *plan.source, written, plan.exif);
}

namespace {

void check_copy(ByteSource& source, const HeifFile& a, ByteSource& written, const std::optional<std::string>& exif) {
    const HeifFile b = heif::read_heif(written);
    for (const BoxHeader& box : b.boxes) {
        const heif::DroppedBoxRow* row = heif::dropped_box_row(written, box);
        if (row && !row->kind.empty()) fail_check("a '" + heif::fourcc_text(box.type) + "' box is still there");
    }
    if (b.has_data_after()) fail_check("data after the last box is still there");
    if (holds_unreferenced_data(b)) fail_check("data that no item or track uses is still there");
    if (a.meta.has_value() != b.meta.has_value()) fail_check("the meta box is missing");
    if (a.meta) MetaCheck{source, written, *a.meta, *b.meta}.run(exif);
    if (a.movie.has_value() != b.movie.has_value()) fail_check("the moov box is missing");
    if (a.movie) check_movie(source, *a.movie, written, *b.movie);
}

}  // namespace

}  // namespace pixelvane
