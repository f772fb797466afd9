/*
 * Cleans a WebP file by copying the chunks that carry the picture and dropping its metadata. A
 * scan walks the chunks and gathers what is kept and what is dropped; a plan turns that and the
 * options into the copy's EXIF payload, a new VP8X chunk if one is needed, and the exact output
 * size. The writer walks the source again and follows the plan, and the verify functions read the
 * copy back against the source. The writer and the checker both rely on the plan's size and flag
 * arithmetic, so a change to the copy's layout has to be made in all of them together.
 */
#include "formats/webp/webp_cleaner.h"

#include <algorithm>
#include <any>
#include <iterator>
#include <utility>

#include "base/byte_source.h"
#include "base/format_error.h"
#include "formats/common/data_after.h"
#include "formats/common/exif_orientation.h"
#include "formats/common/limits.h"

namespace pixelvane::webp {

namespace {

// An EXIF chunk holds a TIFF structure; some writers put the "Exif" 00 00
// header of a JPEG APP1 segment in front of it.
constexpr std::string_view exif_header("Exif\0\0", 6);

// Reading an Exif chunk for its orientation stops here: the first directory
// of any real Exif lies well within it.
constexpr std::int64_t orientation_read_limit = std::int64_t(1) << 24;

// The metadata flags the copy rewrites.
constexpr std::uint8_t metadata_flags = exif_flag | xmp_flag;

// A payload shorter than the header fails the comparison and comes back whole. The result is a
// view into payload, whose bytes must outlive it.
std::string_view exif_tiff(std::string_view payload) {
    return payload.substr(0, exif_header.size()) == exif_header ? payload.substr(exif_header.size()) : payload;
}

void note_kind(std::vector<Kind>& kinds, Kind kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
}

// The first bitstream chunk must be readable and VP8X, when there is one, must
// come first: a decoder reads the file's layout from that chunk.
void check_first_chunk(const Chunk& c) {
    // The names are compared because the image role also covers ANMF, which may not come first.
    const bool bitstream = c.fourcc == "VP8 " || c.fourcc == "VP8L";
    if (c.role != ChunkRole::header && !bitstream) fail_structure("the first chunk is not VP8X, VP8 or VP8L", c.offset);
}

[[noreturn]] void fail_copy(const std::string& what) { fail_format("WebP copy check: " + what); }

}  // namespace

const char* kind_name(Kind kind) {
    // clang-format off
    static constexpr const char* names[] = {
        "Exif",
        "XMP",
        "unknown chunks",
        "data after the image",
    };
    // clang-format on
    static_assert(std::size(names) == unsigned(Kind::data_after_image) + 1);
    // The names must stand in the order of Kind's enumerators. The assertion catches a missing
    // name, not two swapped ones.
    return names[unsigned(kind)];
}

WebpScan scan_webp(ByteSource& src, bool want_blocks) {
    WebpScan scan;
    ChunkWalker walker(src);
    scan.riff_end = walker.riff_end();
    bool first = true;
    bool has_image = false;
    bool has_exif = false;
    bool overflowed = false;
    // The size keeps growing after the list has overflowed, because output_size depends on it.
    // Exactly max_planned_parts chunks still fit; one more clears the list for good. A finished
    // scan has at least one image chunk, so an empty list can only mean overflow.
    const auto note_kept = [&](const Chunk& c) {
        scan.kept_size += c.padded_size();
        if (overflowed) return;
        overflowed = scan.kept.size() == max_planned_parts;
        if (overflowed)
            scan.kept.clear();
        else
            scan.kept.push_back(c);
    };
    while (const std::optional<Chunk> c = walker.next()) {
        if (first) check_first_chunk(*c);
        switch (c->role) {
            case ChunkRole::header:
                // This also makes sure the flags byte read next exists.
                if (c->size < vp8x_payload_size) fail_structure("a VP8X chunk too short for its fields", c->offset);
                if (!scan.has_vp8x) scan.vp8x_flags = std::uint8_t(read_payload(src, *c, 1)[0]);
                scan.has_vp8x = true;
                note_kept(*c);
                break;
            case ChunkRole::image:
                // check_first_chunk has already passed, so an image chunk here is VP8 or VP8L. A
                // file without any VP8X chunk therefore has this set by the end of the scan, which
                // plan_webp relies on.
                if (first) scan.bitstream = *c;
                has_image = true;
                note_kept(*c);
                break;
            case ChunkRole::keep:
                note_kept(*c);
                break;
            case ChunkRole::exif: {
                // A survey needs the whole payload for its block; a plan needs only enough for the
                // orientation.
                const std::string payload = read_payload(src, *c, want_blocks ? c->size : orientation_read_limit);
                const std::string_view tiff = exif_tiff(payload);
                if (!has_exif) scan.orientation = tiff_orientation(tiff);
                has_exif = true;
                // Listing an orientation-only chunk would make plan_webp mark an already cleaned
                // file as changed on each run.
                if (!is_orientation_only(tiff)) note_kind(scan.kinds, Kind::exif);
                if (want_blocks) scan.blocks.push_back({MetadataBlock::Kind::exif, {}, std::string(tiff)});
                break;
            }
            case ChunkRole::xmp:
                note_kind(scan.kinds, Kind::xmp);
                if (want_blocks) scan.blocks.push_back({MetadataBlock::Kind::xmp, {}, read_payload(src, *c, c->size)});
                break;
            case ChunkRole::unknown:
                note_kind(scan.kinds, Kind::unknown_chunks);
                break;
        }
        first = false;
    }
    // A VP8X chunk with no picture behind it passes the first-chunk check and is stopped here.
    if (!has_image) fail_structure("no image data", riff_header_size);
    if (scan.riff_end < src.size()) note_kind(scan.kinds, Kind::data_after_image);
    return scan;
}

std::uint8_t WebpPlan::copy_vp8x_flags(std::uint8_t source_flags) const {
    // Source flags 0x2C (ICC, Exif, XMP) become 0x20 without an EXIF chunk in the copy and 0x28
    // with one.
    return std::uint8_t((source_flags & ~metadata_flags) | (exif ? exif_flag : 0));
}

// The made VP8X chunk already includes its header, while exif is a bare payload: its 8 header
// bytes and a pad byte are added here, so 27 bytes count as 36.
std::int64_t WebpPlan::output_size() const {
    std::int64_t size = riff_header_size + scan.kept_size;
    if (made_vp8x) size += std::int64_t(made_vp8x->size());
    if (exif) size += chunk_header_size + std::int64_t(exif->size() + exif->size() % 2);
    return size;
}

WebpPlan plan_webp(ByteSource& src, const CleanOptions& options) {
    WebpPlan plan;
    plan.scan = scan_webp(src, false);
    plan.changed = !plan.scan.kinds.empty() || options.exif.has_value();
    // An Exif supplied by the caller wins over the source's orientation. Otherwise the orientation
    // alone is carried over, so that dropping the Exif does not turn the picture.
    if (options.exif)
        plan.exif = *options.exif;
    else if (carries_orientation(plan.scan.orientation))
        plan.exif = orientation_tiff(plan.scan.orientation);
    if (plan.exif && !plan.scan.has_vp8x) {
        // A simple file: its one chunk is the bitstream, which sizes the canvas.
        const Chunk& b = *plan.scan.bitstream;
        // Ten bytes are enough for either bitstream: the VP8 header takes 10, the VP8L header 5.
        const Canvas canvas = bitstream_canvas(b.fourcc, read_payload(src, b, vp8x_payload_size), b.offset);
        plan.made_vp8x = vp8x_chunk(canvas, std::uint8_t(exif_flag | (canvas.alpha ? alpha_flag : 0)));
    }
    return plan;
}

void write_webp(ByteSource& src, const WebpPlan& plan, ByteSink& out) {
    std::int64_t written = riff_header_size;
    // The size is written before any chunk, so output_size must be exact in advance. The field
    // leaves out the first 8 bytes.
    out.write("RIFF" + le32(std::uint32_t(plan.output_size() - riff_size_origin)) + "WEBP");
    if (plan.made_vp8x) {
        out.write(*plan.made_vp8x);
        written += std::int64_t(plan.made_vp8x->size());
    }
    // Walking the source again, rather than using the plan's list, also works when that list
    // overflowed.
    ChunkWalker walker(src);
    while (const std::optional<Chunk> c = walker.next()) {
        if (c->role == ChunkRole::header) {
            const std::uint8_t flags = std::uint8_t(read_payload(src, *c, 1)[0]);
            // Only the first payload byte changes: the 8 header bytes and the payload from its
            // second byte on are copied, so the chunk keeps its size.
            out.copy_source(c->offset, c->payload_at());
            out.write(std::string(1, char(plan.copy_vp8x_flags(flags))));
            out.copy_source(c->payload_at() + 1, c->payload_end());
        } else if (c->role == ChunkRole::image || c->role == ChunkRole::keep) {
            out.copy_source(c->offset, c->payload_end());
        } else {
            continue;
        }
        // The pad byte is written fresh, because the source may have left it out after its last
        // chunk. padded_size counts it either way.
        if (c->odd()) out.write(std::string(1, '\0'));
        written += c->padded_size();
    }
    if (plan.exif) {
        out.write(make_chunk("EXIF", *plan.exif));
        written += chunk_header_size + std::int64_t(plan.exif->size() + plan.exif->size() % 2);
    }
    // A source whose kept chunks add up differently from the scan would leave the RIFF size
    // written above wrong.
    if (written != plan.output_size()) fail_format("the file changed while it was cleaned");
}

namespace {

// Checks the copy against the plan and the source's kept chunks, in the
// order next_kept gives them.
template <class NextKept>
void check_copy(ByteSource& source, ByteSource& written, const WebpPlan& plan, NextKept next_kept) {
    ChunkWalker copy(written);
    if (copy.riff_end() != written.size()) fail_copy("data after the RIFF data");
    if (written.size() != plan.output_size()) fail_copy("a size other than planned");
    bool first = true;
    bool exif_seen = false;
    while (const std::optional<Chunk> c = copy.next()) {
        const bool was_first = std::exchange(first, false);
        // EXIF has to be the last chunk, so this also catches a second one.
        if (exif_seen) fail_copy("a chunk after the EXIF chunk");
        if (was_first && plan.made_vp8x) {
            if (read_bytes(written, c->offset, plan.made_vp8x->size()) != *plan.made_vp8x)
                fail_copy("a VP8X chunk other than the one made");
            // The made chunk has no counterpart in the source, so next_kept must not be advanced
            // for it.
            continue;
        }
        switch (c->role) {
            case ChunkRole::exif:
                if (!plan.exif || read_payload(written, *c, c->size) != *plan.exif)
                    fail_copy("an EXIF chunk other than planned");
                exif_seen = true;
                // This goes on to the next chunk of the copy; the default case instead leaves the
                // switch for the comparison with the source.
                continue;
            case ChunkRole::xmp:
            case ChunkRole::unknown:
                fail_copy(std::string("a chunk of a dropped kind: ") + c->fourcc);
            default:
                break;
        }
        const std::optional<Chunk> s = next_kept();
        if (!s || s->fourcc != c->fourcc || s->size != c->size) fail_copy("a chunk not in the source's order");
        // The flags byte of a VP8X chunk may differ from the source's, so it is checked against
        // the plan and the byte comparison starts after it.
        std::int64_t same_from = 0;
        if (c->role == ChunkRole::header) {
            const std::uint8_t flags = std::uint8_t(read_payload(source, *s, 1)[0]);
            if (std::uint8_t(read_payload(written, *c, 1)[0]) != plan.copy_vp8x_flags(flags))
                fail_copy("VP8X flags other than planned");
            same_from = 1;
        }
        if (!same_range(source, s->payload_at() + same_from, written, c->payload_at() + same_from, c->size - same_from))
            fail_copy(c->fourcc + " chunk bytes differ from the source's");
    }
    // The loop ends with the copy's chunks, so a source chunk left over here never reached the
    // copy.
    if (next_kept()) fail_copy("a kept chunk is missing");
    if (plan.exif.has_value() != exif_seen) fail_copy("the EXIF chunk is missing");
}

// The source's kept chunks, walked again.
class KeptChunks {
public:
    explicit KeptChunks(ByteSource& src) : walker_(src) {}
    std::optional<Chunk> next() {
        std::optional<Chunk> c;
        // The roles skipped here must match the ones write_webp skips, or correct copies would
        // fail the check.
        do c = walker_.next();
        while (c && (c->role == ChunkRole::exif || c->role == ChunkRole::xmp || c->role == ChunkRole::unknown));
        return c;
    }

private:
    ChunkWalker walker_;
};

}  // namespace

void verify_webp(ByteSource& source, ByteSource& written, const CleanOptions& options) {
    // The plan is worked out afresh from the source, so this check needs nothing from the clean
    // but the same options.
    const WebpPlan plan = plan_webp(source, options);
    KeptChunks kept(source);
    check_copy(source, written, plan, [&] { return kept.next(); });
}

void verify_webp_planned(ByteSource& source, ByteSource& written, const CleanResult& made) {
    // clean_webp stores a plan only when it wrote a copy. For an unchanged file the any is empty
    // and this cast throws std::bad_any_cast.
    const auto& plan = std::any_cast<const WebpPlan&>(made.plan);
    // An empty list means the scan overflowed it, so the source is walked again.
    if (plan.scan.kept.empty()) {
        KeptChunks kept(source);
        check_copy(source, written, plan, [&] { return kept.next(); });
        return;
    }
    std::size_t next = 0;
    check_copy(source, written, plan, [&]() -> std::optional<Chunk> {
        if (next == plan.scan.kept.size()) return std::nullopt;
        return plan.scan.kept[next++];
    });
}

FormatSurvey survey_webp(ByteSource& src, bool want_blocks) {
    WebpScan scan = scan_webp(src, want_blocks);
    FormatSurvey survey;
    for (const Kind k : scan.kinds) survey.kinds.emplace_back(kind_name(k));
    survey.blocks = std::move(scan.blocks);
    survey.orientation = scan.orientation;
    return survey;
}

CleanResult clean_webp(ByteSource& src, ByteSink& out, const CleanOptions& options) {
    WebpPlan plan = plan_webp(src, options);
    // Nothing has been written to out at this point; the empty result tells the caller to stay
    // with the source.
    if (!plan.changed) return {};
    write_webp(src, plan, out);
    CleanResult result{true, {}};
    // This reads the scan, so it has to come before the plan is moved into the result.
    if (plan.scan.riff_end < src.size()) result.notes.emplace_back(data_after_note);
    result.plan = std::move(plan);
    return result;
}

}  // namespace pixelvane::webp
