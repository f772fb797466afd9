/*
 * Removes metadata boxes from a JPEG XL file, can put in a new Exif box, and checks the copy.
 * scan_jxl walks the source, adds up the boxes to keep and hands the others to MetadataReader;
 * plan_jxl turns this into decisions and an exact output size; write_jxl walks the source again
 * and copies. The verify functions compare the copy with the source's kept boxes, using a fresh
 * plan or the one stored in the CleanResult. Scan, writer and check must agree on which boxes are
 * kept, or the size and order checks fail.
 */
#include "formats/jxl/jxl_cleaner.h"

#include <algorithm>
#include <any>
#include <iterator>
#include <utility>

#include "base/byte_source.h"
#include "base/format_error.h"
#include "formats/common/data_after.h"
#include "formats/common/exif_orientation.h"
#include "formats/common/limits.h"
#include "formats/jxl/brotli_box.h"

namespace pixelvane::jxl {

namespace {

// An Exif box's payload: the offset (BE 32) from the end of that field to
// the TIFF header, then the bytes up to it and the TIFF structure.
constexpr std::int64_t exif_offset_size = 4;
// A brob box's payload: the type of the box it compresses (4), then a
// Brotli stream of that box's payload.
constexpr std::int64_t inner_type_size = 4;

// Reading an Exif box for its orientation stops here: the first directory of
// any real Exif lies well within it.
constexpr std::int64_t orientation_read_limit = std::int64_t(1) << 24;
// A brob box is inflated to at most this many bytes.
constexpr std::size_t inflate_limit = std::size_t(1) << 26;

// The signature box and ftyp of a container made for a bare codestream:
// brand "jxl ", minor version 0, compatible brand "jxl ".
const std::string made_ftyp = make_box("ftyp", std::string("jxl \0\0\0\0jxl ", 12));

struct InnerRow {
    std::string_view type;
    Kind kind;
};

// clang-format off
constexpr InnerRow inner_rows[] = {
    {.type = "Exif", .kind = Kind::exif},
    {.type = "xml ", .kind = Kind::xmp},
    {.type = "jumb", .kind = Kind::jumbf},
};
// clang-format on
static_assert(std::size(inner_rows) == 3);

// Gives nothing for a type outside the table, a brob inside a brob included; the reader then
// counts the box among the unknown ones.
std::optional<Kind> metadata_kind(std::string_view type) {
    for (const InnerRow& row : inner_rows)
        if (row.type == type) return row.kind;
    return std::nullopt;
}

// Lists each kind once, in the order the file first shows it.
void note_kind(std::vector<Kind>& kinds, Kind kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
}

// The TIFF structure in an Exif box's payload; empty when the offset points
// past it.
std::string_view exif_tiff(std::string_view payload) {
    if (payload.size() < std::size_t(exif_offset_size)) return {};
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < std::size_t(exif_offset_size); ++i) offset = offset << 8 | std::uint8_t(payload[i]);
    // The size was tested above, so the subtraction cannot wrap. In a payload of 20 bytes an
    // offset of 6 puts the TIFF header at byte 10, 16 leaves an empty view, and 17 is refused.
    if (offset > payload.size() - std::size_t(exif_offset_size)) return {};
    return payload.substr(std::size_t(exif_offset_size) + std::size_t(offset));
}

[[noreturn]] void fail_copy(const std::string& what) { fail_format("JPEG XL copy check: " + what); }

// The roles that are copied whatever the plan says. Reconstruction data is left out because
// keeping it depends on the other boxes, so callers test it separately.
bool kept_byte_for_byte(BoxRole role) { return role == BoxRole::keep || role == BoxRole::codestream; }

// Reads one metadata box (plain or inflated from brob) into the scan.
class MetadataReader {
public:
    MetadataReader(ByteSource& src, JxlScan& scan, bool want_blocks)
        : src_(src), scan_(scan), want_blocks_(want_blocks) {}

    void read(const Box& box) {
        const std::optional<Kind> kind =
            box.role == BoxRole::compressed ? compressed_kind(box) : metadata_kind(box.type);
        // Noted before anything is inflated or read in full, so a box whose contents are damaged
        // or not wanted still counts as metadata to remove.
        note(kind.value_or(Kind::unknown_boxes));
        if (!kind || !wants(*kind)) return;
        if (box.role == BoxRole::compressed) {
            // A damaged stream costs only its block.
            const std::optional<std::string> inflated =
                inflate_brotli(src_, box.payload_at() + inner_type_size, box.end, inflate_limit);
            // When inflating fails, exif_seen_ stays false, so a later Exif box can still supply
            // the orientation.
            if (inflated) take(*kind, *inflated);
            return;
        }
        // Without blocks only an Exif box gets this far, and reading it stops at 16 MiB however
        // large the box claims to be.
        const std::int64_t limit = want_blocks_ ? box.payload_size() : orientation_read_limit;
        take(*kind, read_payload(src_, box, 0, limit));
    }

private:
    // The kind a brob box compresses, by the inner type its payload starts
    // with.
    std::optional<Kind> compressed_kind(const Box& box) {
        // Too short to name an inner type, so the box counts as unknown.
        if (box.payload_size() < inner_type_size) return std::nullopt;
        return metadata_kind(read_payload(src_, box, 0, inner_type_size));
    }

    void note(Kind kind) {
        note_kind(scan_.kinds, kind);
        // Reconstruction data rebuilds a JPEG from these boxes too, so dropping one makes it
        // useless; plan_jxl then drops it as well. Unknown boxes do not have this effect.
        if (kind != Kind::unknown_boxes) scan_.drops_reconstruction_sources = true;
    }

    // Blocks are read when asked for; the first Exif always, for the
    // orientation.
    bool wants(Kind kind) const { return (want_blocks_ && kind != Kind::jumbf) || (kind == Kind::exif && !exif_seen_); }

    void take(Kind kind, std::string_view payload) {
        if (kind == Kind::xmp) {
            if (want_blocks_) scan_.blocks.push_back({MetadataBlock::Kind::xmp, {}, std::string(payload)});
            return;
        }
        const std::string_view tiff = exif_tiff(payload);
        // The flag is set even when the TIFF structure is empty, so the first Exif box that can be
        // read settles the orientation and later ones do not change it.
        if (!std::exchange(exif_seen_, true)) scan_.orientation = tiff_orientation(tiff);
        if (want_blocks_ && !tiff.empty()) scan_.blocks.push_back({MetadataBlock::Kind::exif, {}, std::string(tiff)});
    }

    ByteSource& src_;
    JxlScan& scan_;
    bool want_blocks_;
    bool exif_seen_ = false;
};

}  // namespace

// Indexed by the enum's value, so the names must keep the order of Kind; the assertion tests only
// how many there are.
const char* kind_name(Kind kind) {
    // clang-format off
    static constexpr const char* names[] = {
        "Exif",
        "XMP",
        "JUMBF",
        "unknown boxes",
    };
    // clang-format on
    static_assert(std::size(names) == unsigned(Kind::unknown_boxes) + 1);
    return names[unsigned(kind)];
}

// A bare codestream returns early with container false and no kinds, as it has no boxes to look
// at. Anything else must open with the container signature and hold a codestream box, or the scan
// throws.
JxlScan scan_jxl(ByteSource& src, bool want_blocks) {
    JxlScan scan;
    scan.source_size = src.size();
    const std::string_view head = src.bytes_at(0, container_signature.size());
    if (head.substr(0, codestream_signature.size()) == codestream_signature) return scan;
    if (head.substr(0, container_signature.size()) != container_signature) fail_structure("no JPEG XL signature", 0);
    scan.container = true;
    MetadataReader reader(src, scan, want_blocks);
    BoxWalker walker(src);
    bool has_codestream = false;
    bool overflowed = false;
    // Remembers the kept boxes for verify_jxl_planned, up to max_planned_parts. One more box
    // empties the list for good, and the empty list tells the check to walk the source instead.
    // The sizes are added up by the callers either way.
    const auto note_kept = [&](const Box& b) {
        if (overflowed) return;
        overflowed = scan.kept.size() == max_planned_parts;
        if (overflowed)
            scan.kept.clear();
        else
            scan.kept.push_back(b);
    };
    while (const std::optional<Box> b = walker.next()) {
        switch (b->role) {
            case BoxRole::keep:
                scan.kept_size += b->size();
                note_kept(*b);
                break;
            case BoxRole::codestream:
                // The place where a new Exif box goes in, and where check_copy expects it.
                if (!has_codestream) scan.first_codestream = b->offset;
                has_codestream = true;
                scan.kept_size += b->size();
                note_kept(*b);
                break;
            case BoxRole::reconstruction:
                scan.has_reconstruction = true;
                // Summed apart from kept_size because a metadata box may still follow: only at the
                // end of the walk is it known whether this data stays.
                scan.reconstruction_size += b->size();
                note_kept(*b);
                break;
            default:
                // Metadata and unknown boxes end up here. They enter neither the sizes nor the
                // list of kept boxes, which is what drops them.
                reader.read(*b);
                break;
        }
    }
    if (!has_codestream) fail_structure("no codestream box", 0);
    scan.data_after = walker.data_after();
    return scan;
}

// Must match what write_jxl writes to the byte, as both the writer and the check compare against
// it. Wrapping a codestream of 1000 bytes with an Exif box of 100 gives 12 (signature) + 20 (ftyp)
// + 100 + 8 (jxlc header) + 1000 = 1140.
std::int64_t JxlPlan::output_size() const {
    const std::int64_t exif_size = exif_box ? std::int64_t(exif_box->size()) : 0;
    if (wrap) {
        return std::int64_t(container_signature.size() + made_ftyp.size()) + exif_size +
               std::int64_t(box_header("jxlc", scan.source_size).size()) + scan.source_size;
    }
    return scan.kept_size + (keep_reconstruction ? scan.reconstruction_size : 0) + exif_size;
}

JxlPlan plan_jxl(ByteSource& src, const CleanOptions& options) {
    JxlPlan plan;
    plan.scan = scan_jxl(src, false);
    plan.keep_reconstruction = !plan.scan.drops_reconstruction_sources;
    // A new Exif box forces a rewrite even when there is nothing to remove. Reconstruction data
    // alone does not, since it stays when no metadata is dropped.
    plan.changed = !plan.scan.kinds.empty() || plan.scan.data_after || options.exif.has_value();
    // The offset field is all zeros, so the given bytes follow it directly, where exif_tiff looks
    // for the TIFF header.
    if (options.exif)
        plan.exif_box = make_box("Exif", std::string(std::size_t(exif_offset_size), '\0') + *options.exif);
    // A bare codestream has no place for an Exif box, so it is put in a container, but only when
    // there is one to add.
    plan.wrap = plan.exif_box && !plan.scan.container;
    return plan;
}

void write_jxl(ByteSource& src, const JxlPlan& plan, ByteSink& out) {
    std::int64_t written = 0;
    const auto write = [&](std::string_view bytes) {
        out.write(bytes);
        written += std::int64_t(bytes.size());
    };
    if (plan.wrap) {
        write(container_signature);
        write(made_ftyp);
        write(*plan.exif_box);
        write(box_header("jxlc", plan.scan.source_size));
        out.copy_source(0, plan.scan.source_size);
        written += plan.scan.source_size;
    } else {
        BoxWalker walker(src);
        while (const std::optional<Box> b = walker.next()) {
            // Comparing with the first codestream's offset writes the box once, even when the
            // codestream is split over several jxlp boxes.
            if (plan.exif_box && b->offset == plan.scan.first_codestream) write(*plan.exif_box);
            if (kept_byte_for_byte(b->role) || (b->role == BoxRole::reconstruction && plan.keep_reconstruction)) {
                out.copy_source(b->offset, b->end);
                written += b->size();
            }
        }
    }
    // The sizes come from an earlier walk, so a difference shows that the source no longer reads
    // the same. The bytes have already gone to out by then, so the copy is not usable after this
    // throw.
    if (written != plan.output_size()) fail_format("the file changed while it was cleaned");
}

namespace {

// The copy of a bare codestream put in a container: signature box, ftyp,
// the Exif box, a jxlc box holding the whole source.
void verify_wrapped(ByteSource& source, ByteSource& written, const JxlPlan& plan) {
    // Builds the expected start of the copy anew and compares it as a whole. exif_box is set here
    // because wrap is true only with one. check_copy has already matched the total size, so
    // nothing can follow the codestream.
    const std::string head =
        std::string(container_signature) + made_ftyp + *plan.exif_box + box_header("jxlc", plan.scan.source_size);
    if (read_bytes(written, 0, head.size()) != head) fail_copy("the container made for the codestream differs");
    if (!same_range(source, 0, written, std::int64_t(head.size()), source.size()))
        fail_copy("the codestream differs from the source's");
}

// The same test as in write_jxl; if the two differed, correct copies would be refused.
bool kept_in(const JxlPlan& plan, const Box& b) {
    return kept_byte_for_byte(b.role) || (b.role == BoxRole::reconstruction && plan.keep_reconstruction);
}

// Checks the copy against the plan and the source's kept boxes, in the order
// next_box gives the boxes the copy may keep.
template <class NextBox>
void check_copy(ByteSource& source, ByteSource& written, const JxlPlan& plan, NextBox next_box) {
    // Comes first because it needs no walk and covers the wrapped case as well.
    if (written.size() != plan.output_size()) fail_copy("a size other than planned");
    if (plan.wrap) return verify_wrapped(source, written, plan);
    // Skips the source's boxes that the plan drops; gives nothing once next_box has run out.
    const auto next_kept = [&]() {
        std::optional<Box> b;
        do b = next_box();
        while (b && !kept_in(plan, *b));
        return b;
    };
    BoxWalker copy(written);
    bool exif_seen = false;
    std::optional<Box> s = next_kept();
    while (const std::optional<Box> c = copy.next()) {
        // Only the first Exif box can be the planned one. A second, or one when none is planned,
        // falls through to the test for dropped kinds.
        if (c->role == BoxRole::exif && plan.exif_box && !exif_seen) {
            // s is the source box due next, so it must be the first codestream box. It is not
            // moved on here, since the new Exif box has no partner in the source.
            if (!s || s->offset != plan.scan.first_codestream) fail_copy("the Exif box is not before the codestream");
            if (read_bytes(written, c->offset, std::size_t(c->size())) != *plan.exif_box)
                fail_copy("an Exif box other than planned");
            exif_seen = true;
            continue;
        }
        if (c->role == BoxRole::reconstruction && !plan.keep_reconstruction)
            fail_copy("JPEG reconstruction data kept without the boxes it needs");
        if (!kept_byte_for_byte(c->role) && c->role != BoxRole::reconstruction)
            fail_copy("a box of a dropped kind: " + c->type);
        // The header size is compared too, so a box rewritten with another form of header does not
        // pass.
        if (!s || s->type != c->type || s->size() != c->size() || s->header_size != c->header_size)
            fail_copy("a box not in the source's order: " + c->type);
        if (!same_range(source, s->offset, written, c->offset, c->size()))
            fail_copy(c->type + " box bytes differ from the source's");
        s = next_kept();
    }
    // The copy has ended while the source still has a box to keep.
    if (s) fail_copy("a kept box is missing: " + s->type);
    if (copy.data_after()) fail_copy("data after the last box is still there");
    if (plan.exif_box.has_value() != exif_seen) fail_copy("the Exif box is missing");
}

}  // namespace

// Plans again from the source instead of taking over an earlier plan, at the cost of another scan.
void verify_jxl(ByteSource& source, ByteSource& written, const CleanOptions& options) {
    const JxlPlan plan = plan_jxl(source, options);
    BoxWalker kept(source);
    check_copy(source, written, plan, [&] { return kept.next(); });
}

void verify_jxl_planned(ByteSource& source, ByteSource& written, const CleanResult& made) {
    // Throws std::bad_any_cast when made holds no JxlPlan, so it has to be the result of a
    // clean_jxl call that reported a change.
    const auto& plan = std::any_cast<const JxlPlan&>(made.plan);
    // The list is empty for a bare codestream, where check_copy never asks for a box, and when
    // there were too many boxes to remember.
    if (plan.scan.kept.empty()) {
        BoxWalker kept(source);
        check_copy(source, written, plan, [&] { return kept.next(); });
        return;
    }
    // The list is in file order, as check_copy needs. The source's boxes are not walked again, but
    // their bytes are still compared.
    std::size_t next = 0;
    check_copy(source, written, plan, [&]() -> std::optional<Box> {
        if (next == plan.scan.kept.size()) return std::nullopt;
        return plan.scan.kept[next++];
    });
}

FormatSurvey survey_jxl(ByteSource& src, bool want_blocks) {
    JxlScan scan = scan_jxl(src, want_blocks);
    FormatSurvey survey;
    for (const Kind k : scan.kinds) survey.kinds.emplace_back(kind_name(k));
    if (scan.data_after) survey.kinds.emplace_back(data_after_kind);
    survey.blocks = std::move(scan.blocks);
    survey.orientation = scan.orientation;
    return survey;
}

CleanResult clean_jxl(ByteSource& src, ByteSink& out, const CleanOptions& options) {
    JxlPlan plan = plan_jxl(src, options);
    // Nothing has been written to out at this point, so an unchanged file leaves the sink
    // untouched.
    if (!plan.changed) return {};
    write_jxl(src, plan, out);
    CleanResult result{true, {}};
    if (plan.scan.has_reconstruction && !plan.keep_reconstruction)
        result.notes.emplace_back("dropped: JPEG reconstruction data");
    if (plan.scan.data_after) result.notes.emplace_back(data_after_note);
    // Moved last, since the notes above still read the plan. verify_jxl_planned takes it from
    // here.
    result.plan = std::move(plan);
    return result;
}

}  // namespace pixelvane::jxl
