/*
 * Strips metadata from a GIF by copying the byte runs that stay, without rewriting them. scan_gif
 * walks the blocks once, noting what goes and where each kept block lies; clean_gif writes from
 * those notes and hands them on as a plan. The check walks the written copy and matches it with
 * the source's kept blocks, taken from the plan or a second walk. Past max_planned_parts the notes
 * are given up and write_gif walks the source again.
 */
#include "formats/gif/gif_cleaner.h"

#include <algorithm>
#include <any>
#include <iterator>
#include <optional>
#include <utility>

#include "base/format_error.h"
#include "formats/common/data_after.h"
#include "formats/common/limits.h"
#include "formats/gif/gif_blocks.h"

namespace pixelvane::gif {

namespace {

void note_kind(std::vector<Kind>& kinds, Kind kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
}

std::optional<Kind> dropped_kind(BlockRole role) {
    switch (role) {
        case BlockRole::comment:
            return Kind::comments;
        case BlockRole::xmp:
            return Kind::xmp;
        case BlockRole::plain_text:
            return Kind::plain_text;
        case BlockRole::application:
            return Kind::application_data;
        case BlockRole::unknown:
            return Kind::unknown_extensions;
        default:
            return std::nullopt;
    }
}

// A role without a case of its own must have a kind in dropped_kind, since the last line
// dereferences that optional unchecked; a new kept role needs a case here.
const char* role_name(BlockRole role) {
    switch (role) {
        case BlockRole::image:
            return "image";
        case BlockRole::graphic_control:
            return "graphic control extension";
        case BlockRole::loop:
            return "loop extension";
        case BlockRole::icc:
            return "ICC profile extension";
        case BlockRole::trailer:
            return "trailer";
        default:
            break;
    }
    return kind_name(*dropped_kind(role));
}

// The blocks the copy keeps, in order, one at a time.
class KeptBlocks {
public:
    explicit KeptBlocks(ByteSource& src) : walker_(src) {}
    std::int64_t screen_end() const { return walker_.screen_end(); }

    std::optional<Block> next() {
        std::optional<Block> b;
        do b = walker_.next();
        while (b && !is_kept(b->role));
        return b;
    }

private:
    BlockWalker walker_;
};

// Copies runs of the source, joining runs that meet.
class RunCopier {
public:
    explicit RunCopier(ByteSink& out) : out_(out) {}
    // With copy(0, 13), copy(13, 50), copy(70, 90), the second call only stretches the run to
    // 0..50; the third writes it and starts at 70. The last run stays pending until the caller
    // flushes.
    void copy(std::int64_t from, std::int64_t to) {
        if (from != to_) {
            flush();
            from_ = from;
        }
        to_ = to;
    }
    void flush() {
        if (to_ > from_) out_.copy_source(from_, to_);
        from_ = to_;
    }

private:
    ByteSink& out_;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;
};

[[noreturn]] void fail_copy(const std::string& what) { fail_format("GIF copy check: " + what); }

// The copy a clean wrote, for verify_gif_planned.
struct CopyPlan {
    std::int64_t screen_end = 0;
    std::vector<Block> kept;
};

// Checks the copy against the source's screen up to screen_end and its kept
// blocks, in the order next_kept gives them.
template <class NextKept>
void check_copy(ByteSource& source, ByteSource& written, std::int64_t screen_end, NextKept next_kept) {
    BlockWalker copy(written);
    if (copy.screen_end() != screen_end || !same_range(source, 0, written, 0, screen_end))
        fail_copy("a header, screen descriptor or global colour table other than the source's");
    while (const std::optional<Block> c = copy.next()) {
        const std::string what = std::string(role_name(c->role)) + " at offset " + std::to_string(c->offset);
        if (!is_kept(c->role)) fail_copy("a block of a dropped kind: " + what);
        const std::optional<Block> s = next_kept();
        // Both sequences end with the trailer, so a block lost from the copy shows here: image,
        // loop, trailer against a copy of image, trailer fails when the copy's trailer meets the
        // loop.
        if (!s || s->role != c->role || s->size() != c->size()) fail_copy(what + " not in the source's order");
        if (!same_range(source, s->offset, written, c->offset, c->size()))
            fail_copy(what + " holds bytes other than the source's");
    }
    // trailer_end() is 0 until the walk has reached the trailer, so this test has to follow the
    // loop.
    if (copy.trailer_end() != written.size()) fail_copy("data after the trailer");
    if (next_kept()) fail_copy("a kept block is missing");
}

}  // namespace

// The enum's value indexes the names, so they must keep its order; the assertion checks only their
// number, counted from data_after_image, which must stay the last enumerator.
const char* kind_name(Kind kind) {
    // clang-format off
    static constexpr const char* names[] = {
        "comments",
        "XMP",
        "plain text",
        "application data",
        "unknown extensions",
        "data after the image",
    };
    // clang-format on
    static_assert(std::size(names) == unsigned(Kind::data_after_image) + 1);
    return names[unsigned(kind)];
}

GifScan scan_gif(ByteSource& src, bool want_blocks) {
    GifScan scan;
    BlockWalker walker(src);
    scan.screen_end = walker.screen_end();
    bool has_image = false;
    bool overflowed = false;
    while (const std::optional<Block> b = walker.next()) {
        if (b->role == BlockRole::image) has_image = true;
        if (is_kept(b->role) && !overflowed) {
            // The size is tested before adding, so exactly max_planned_parts blocks fit and one
            // more empties the list. The flag stops later blocks from refilling it, which would
            // leave a partial list that looks complete.
            overflowed = scan.kept.size() == max_planned_parts;
            if (overflowed)
                scan.kept.clear();
            else
                scan.kept.push_back(*b);
        }
        if (const std::optional<Kind> kind = dropped_kind(b->role)) note_kind(scan.kinds, *kind);
        if (!want_blocks) continue;
        if (b->role == BlockRole::comment)
            scan.blocks.push_back({MetadataBlock::Kind::text, "Comment", sub_block_data(src, *b)});
        else if (b->role == BlockRole::xmp)
            scan.blocks.push_back({MetadataBlock::Kind::xmp, {}, xmp_packet(src, *b)});
    }
    if (!has_image) fail_structure("no image before the trailer", walker.screen_end());
    scan.trailer_end = walker.trailer_end();
    if (scan.trailer_end < src.size()) note_kind(scan.kinds, Kind::data_after_image);
    return scan;
}

void write_gif(ByteSource& src, ByteSink& out) {
    KeptBlocks kept(src);
    RunCopier copier(out);
    copier.copy(0, kept.screen_end());
    while (const std::optional<Block> b = kept.next()) copier.copy(b->offset, b->end);
    copier.flush();
}

void verify_gif(ByteSource& source, ByteSource& written, const CleanOptions&) {
    KeptBlocks kept(source);
    check_copy(source, written, kept.screen_end(), [&] { return kept.next(); });
}

// Needs a result that carries a plan: std::any_cast throws std::bad_any_cast otherwise, as for a
// clean that dropped nothing or met more kept blocks than the limit.
void verify_gif_planned(ByteSource& source, ByteSource& written, const CleanResult& made) {
    const auto& plan = std::any_cast<const CopyPlan&>(made.plan);
    std::size_t next = 0;
    check_copy(source, written, plan.screen_end, [&]() -> std::optional<Block> {
        if (next == plan.kept.size()) return std::nullopt;
        return plan.kept[next++];
    });
}

FormatSurvey survey_gif(ByteSource& src, bool want_blocks) {
    GifScan scan = scan_gif(src, want_blocks);
    FormatSurvey survey;
    for (const Kind k : scan.kinds) survey.kinds.emplace_back(kind_name(k));
    survey.blocks = std::move(scan.blocks);
    return survey;
}

CleanResult clean_gif(ByteSource& src, ByteSink& out, const CleanOptions&) {
    GifScan scan = scan_gif(src, false);
    if (scan.kinds.empty()) return {};
    CleanResult result{true, {}};
    if (scan.trailer_end < src.size()) result.notes.emplace_back(data_after_note);
    // The trailer counts as a kept block and a file without one throws, so an empty list means the
    // limit was passed. The copy then comes from a second walk, and the result carries no plan.
    if (scan.kept.empty()) {
        write_gif(src, out);
        return result;
    }
    RunCopier copier(out);
    copier.copy(0, scan.screen_end);
    for (const Block& b : scan.kept) copier.copy(b.offset, b.end);
    copier.flush();
    // The list is moved only now because the loop above still reads it.
    result.plan = CopyPlan{.screen_end = scan.screen_end, .kept = std::move(scan.kept)};
    return result;
}

}  // namespace pixelvane::gif
