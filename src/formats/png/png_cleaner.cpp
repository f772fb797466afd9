#include "formats/png/png_cleaner.h"

#include <algorithm>
#include <any>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format_error.h"
#include "formats/common/data_after.h"
#include "formats/common/exif_orientation.h"
#include "formats/png/png_chunks.h"
#include "formats/png/png_text.h"

namespace pixelvane::png {

namespace {

// What the copy does with a chunk.
enum class Role : std::uint8_t {
    keep,   // copied as it is
    exif,   // eXIf: dropped; its orientation may come back in a new eXIf
    text,   // tEXt, zTXt, iTXt: dropped, named after their keyword
    time,   // tIME: dropped
    other,  // any other ancillary chunk: dropped
};

struct ChunkRow {
    std::string_view type;
    Role role;
};

// The chunks a viewer needs to show the picture, its colours and its
// animation, and the metadata chunks named on their own. Any other
// ancillary chunk is Role::other; any other critical chunk is refused.
// clang-format off
constexpr ChunkRow chunk_rows[] = {
    {.type = "IHDR", .role = Role::keep},
    {.type = "PLTE", .role = Role::keep},
    {.type = "IDAT", .role = Role::keep},
    {.type = "IEND", .role = Role::keep},
    {.type = "tRNS", .role = Role::keep},
    {.type = "cHRM", .role = Role::keep},
    {.type = "gAMA", .role = Role::keep},
    {.type = "iCCP", .role = Role::keep},
    {.type = "sBIT", .role = Role::keep},
    {.type = "sRGB", .role = Role::keep},
    {.type = "cICP", .role = Role::keep},
    {.type = "mDCv", .role = Role::keep},
    {.type = "cLLi", .role = Role::keep},
    {.type = "bKGD", .role = Role::keep},
    {.type = "hIST", .role = Role::keep},
    {.type = "pHYs", .role = Role::keep},
    {.type = "sPLT", .role = Role::keep},
    {.type = "acTL", .role = Role::keep},
    {.type = "fcTL", .role = Role::keep},
    {.type = "fdAT", .role = Role::keep},
    {.type = "eXIf", .role = Role::exif},
    {.type = "tEXt", .role = Role::text},
    {.type = "zTXt", .role = Role::text},
    {.type = "iTXt", .role = Role::text},
    {.type = "tIME", .role = Role::time},
};
// clang-format on
static_assert(std::size(chunk_rows) == 25);

Role role_of(const Chunk& chunk) {
    for (const ChunkRow& row : chunk_rows)
        if (row.type == chunk.type) return row.role;
    if (chunk.is_critical()) fail_structure("unknown critical chunk " + chunk.type, chunk.start);
    return Role::other;
}

// The kinds of metadata a file holds, in the order of kind_words.
enum class Kind : std::uint8_t {
    exif,
    xmp,
    iptc,
    text,
    time,
    other,
    after_image,
    // The first eXIf chunk: Exif, unless the copy would hold it unchanged
    // (see first_exif_stays).
    first_exif,
};

// clang-format off
constexpr std::string_view kind_words[] = {
    "Exif",
    "XMP",
    "IPTC",
    "text chunks",
    "modification time",
    "other chunks",
    "data after the image",
};
// clang-format on
static_assert(std::size(kind_words) == std::size_t(Kind::first_exif));

Kind kind_of(TextRole role) {
    switch (role) {
        case TextRole::exif_profile:
            return Kind::exif;
        case TextRole::xmp_profile:
        case TextRole::xmp_packet:
            return Kind::xmp;
        case TextRole::iptc_profile:
            return Kind::iptc;
        case TextRole::text:
            break;
    }
    return Kind::text;
}

// The largest eXIf chunk read for its orientation and its block. Exif in
// other containers stays far below it.
constexpr std::uint32_t max_exif_chunk = std::uint32_t(max_text_size);

// What a walk over a whole file found.
struct Scan {
    std::vector<Kind> kinds;  // each once, in file order
    std::vector<MetadataBlock> blocks;
    int orientation = 0;
    int exif_chunks = 0;
    std::optional<std::string> first_exif;  // the first eXIf's data, when read
    // The source's runs the copy keeps, from the signature on, adjacent
    // kept chunks joined; the first ends with IHDR, where the copy's eXIf
    // goes. Empty when keep_runs was not asked for, or the file holds more
    // runs than the scan keeps (the writer then walks the chunks again).
    std::vector<std::pair<std::int64_t, std::int64_t>> kept_runs;
};

struct ScanSettings {
    bool check_crc = false;    // of every chunk the copy keeps
    bool want_blocks = false;  // read every metadata chunk into blocks
    bool keep_runs = false;    // note the runs the copy keeps
};

// The most kept runs a scan notes; a file broken into more is walked again
// by the writer, so that the scan's memory stays small.
constexpr std::size_t max_kept_runs = 4096;

class Scanner {
public:
    Scanner(ByteSource& src, ScanSettings settings) : src_(src), settings_(settings) {}
    Scan run();

private:
    void note(Kind kind);
    void read_exif_chunk(const Chunk& chunk);
    void read_text_chunk_at(const Chunk& chunk);
    void take_exif(std::string_view tiff);
    void add_block(MetadataBlock::Kind kind, std::string key, std::string bytes);
    void note_kept(const Chunk& chunk);

    ByteSource& src_;
    ScanSettings settings_;
    Scan scan_;
    bool runs_overflowed_ = false;
};

Scan Scanner::run() {
    ChunkWalker walk(src_);
    while (const std::optional<Chunk> chunk = walk.next()) {
        switch (role_of(*chunk)) {
            case Role::keep:
                if (settings_.check_crc) check_crc(src_, *chunk);
                if (settings_.keep_runs) note_kept(*chunk);
                break;
            case Role::exif:
                read_exif_chunk(*chunk);
                break;
            case Role::text:
                read_text_chunk_at(*chunk);
                break;
            case Role::time:
                note(Kind::time);
                break;
            case Role::other:
                note(Kind::other);
                break;
        }
    }
    if (walk.image_end() < src_.size()) note(Kind::after_image);
    return std::move(scan_);
}

void Scanner::note_kept(const Chunk& chunk) {
    if (runs_overflowed_) return;
    std::vector<std::pair<std::int64_t, std::int64_t>>& runs = scan_.kept_runs;
    if (runs.empty()) {
        runs.emplace_back(0, chunk.end());  // the signature and IHDR
        runs.emplace_back(chunk.end(), chunk.end());
        return;
    }
    if (runs.back().second == chunk.start) {
        runs.back().second = chunk.end();
        return;
    }
    if (runs.size() == max_kept_runs) {
        runs_overflowed_ = true;
        runs.clear();
        return;
    }
    runs.emplace_back(chunk.start, chunk.end());
}

void Scanner::note(Kind kind) {
    if (std::find(scan_.kinds.begin(), scan_.kinds.end(), kind) == scan_.kinds.end()) scan_.kinds.push_back(kind);
}

void Scanner::read_exif_chunk(const Chunk& chunk) {
    ++scan_.exif_chunks;
    if (chunk.length > max_exif_chunk) {
        note(Kind::exif);
        return;
    }
    std::string tiff = read_bytes(src_, chunk.data_start(), chunk.length);
    const bool first = scan_.exif_chunks == 1;
    note(first ? Kind::first_exif : Kind::exif);
    take_exif(tiff);
    if (first) scan_.first_exif = std::move(tiff);
}

void Scanner::read_text_chunk_at(const Chunk& chunk) {
    const std::size_t head_size = std::min<std::size_t>(chunk.length, max_keyword_size + 1);
    const std::string keyword(text_keyword(src_.bytes_at(chunk.data_start(), head_size).substr(0, head_size)));
    const TextRole role = text_role(keyword);
    note(kind_of(role));
    const bool wanted = settings_.want_blocks || (role == TextRole::exif_profile && scan_.orientation == 0);
    if (!wanted || chunk.length > max_text_size) return;
    const TextChunk text = read_text_chunk(chunk.type, read_bytes(src_, chunk.data_start(), chunk.length));
    if (!text.text) return;
    if (role == TextRole::text) {
        add_block(MetadataBlock::Kind::text, latin1_to_utf8(keyword),
                  text.latin1 ? latin1_to_utf8(*text.text) : *text.text);
        return;
    }
    if (role == TextRole::xmp_packet) {
        add_block(MetadataBlock::Kind::xmp, {}, *text.text);
        return;
    }
    const std::optional<std::string> profile = decode_raw_profile(*text.text);
    if (!profile) return;
    if (role == TextRole::exif_profile) {
        take_exif(exif_from_profile(*profile));
    } else if (role == TextRole::xmp_profile) {
        add_block(MetadataBlock::Kind::xmp, {}, *profile);
    } else if (std::optional<std::string> iim = iim_from_profile(*profile)) {
        add_block(MetadataBlock::Kind::iptc, {}, std::move(*iim));
    }
}

void Scanner::take_exif(std::string_view tiff) {
    if (scan_.orientation == 0) scan_.orientation = tiff_orientation(tiff);
    add_block(MetadataBlock::Kind::exif, {}, std::string(tiff));
}

void Scanner::add_block(MetadataBlock::Kind kind, std::string key, std::string bytes) {
    if (settings_.want_blocks) scan_.blocks.push_back({kind, std::move(key), std::move(bytes)});
}

// The eXIf the copy carries after IHDR, if any.
std::optional<std::string> copy_exif(const Scan& scan, const CleanOptions& options) {
    if (options.exif) return options.exif;
    if (carries_orientation(scan.orientation)) return orientation_tiff(scan.orientation);
    return std::nullopt;
}

// True when the copy would hold the file's eXIf chunk as it is: it is the
// only one, and it is the Exif the options give or, without them, holds
// nothing but the orientation. It is then not metadata to drop.
bool first_exif_stays(const Scan& scan, const CleanOptions& options) {
    if (scan.exif_chunks != 1 || !scan.first_exif) return false;
    return options.exif ? *scan.first_exif == *options.exif : is_orientation_only(*scan.first_exif);
}

// The kinds the copy loses, each once, in file order.
std::vector<Kind> dropped_kinds(const Scan& scan, const CleanOptions& options) {
    std::vector<Kind> kinds;
    for (Kind kind : scan.kinds) {
        if (kind == Kind::first_exif) {
            if (first_exif_stays(scan, options)) continue;
            kind = Kind::exif;
        }
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    return kinds;
}

// A file needs no copy when it holds nothing to drop and, when the options
// give an Exif, already holds just that.
bool needs_copy(const Scan& scan, const CleanOptions& options) {
    return !dropped_kinds(scan, options).empty() || (options.exif && !first_exif_stays(scan, options));
}

// Runs of the source that follow each other, copied as one.
class SourceRun {
public:
    explicit SourceRun(ByteSink& out) : out_(out) {}
    void add(std::int64_t from, std::int64_t to) {
        if (from_ < to_ && from == to_) {
            to_ = to;
            return;
        }
        flush();
        from_ = from;
        to_ = to;
    }
    void flush() {
        if (from_ < to_) out_.copy_source(from_, to_);
        from_ = to_;
    }

private:
    ByteSink& out_;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;
};

// The copy from the runs a scan noted: the first, the eXIf, the others.
void write_runs(const Scan& scan, const std::optional<std::string>& exif, ByteSink& out) {
    bool first = true;
    for (const auto& [from, to] : scan.kept_runs) {
        if (from < to) out.copy_source(from, to);
        if (first && exif) out.write(make_chunk("eXIf", *exif));
        first = false;
    }
}

void write_copy(ByteSource& src, const std::optional<std::string>& exif, ByteSink& out) {
    SourceRun run(out);
    run.add(0, std::int64_t(signature.size()));
    ChunkWalker walk(src);
    bool first = true;
    while (const std::optional<Chunk> chunk = walk.next()) {
        if (role_of(*chunk) != Role::keep) {
            run.flush();
            continue;
        }
        run.add(chunk->start, chunk->end());
        if (first && exif) {
            run.flush();
            out.write(make_chunk("eXIf", *exif));
        }
        first = false;
    }
    run.flush();
}

// The copy a clean wrote, for verify_png_planned: the source's runs it
// holds, and the data of the eXIf chunk after IHDR.
struct CopyPlan {
    std::vector<std::pair<std::int64_t, std::int64_t>> kept_runs;
    std::optional<std::string> exif;
};

[[noreturn]] void fail_copy(const std::string& what, std::int64_t offset) {
    fail_format("PNG copy check failed: " + what + " at offset " + std::to_string(offset));
}

// True when the two chunks hold the same bytes, compared piece by piece.
bool same_chunk(ByteSource& a, const Chunk& in_a, ByteSource& b, const Chunk& in_b) {
    if (in_a.length != in_b.length || in_a.type != in_b.type) return false;
    const std::int64_t size = in_a.end() - in_a.start;
    std::string held;  // a's bytes, held while b is read (a and b may be one source)
    for (std::int64_t done = 0; done < size;) {
        const std::size_t want = std::size_t(std::min<std::int64_t>(size - done, ByteSource::max_piece));
        std::string_view piece = a.bytes_at(in_a.start + done, want).substr(0, want);
        if (!a.views_stay_valid()) piece = held.assign(piece);
        const std::string_view other = b.bytes_at(in_b.start + done, want).substr(0, want);
        if (piece.empty() || other.size() < piece.size() || other.substr(0, piece.size()) != piece) return false;
        done += std::int64_t(piece.size());
    }
    return true;
}

// The role of a chunk of the copy; an unknown critical chunk is named by a
// bad CRC first, if it has one.
Role copied_role(ByteSource& written, const Chunk& chunk) {
    try {
        return role_of(chunk);
    } catch (const format_error&) {
        // Refused either way: the CRC's verdict comes first.
        check_crc(written, chunk);
        throw;
    }
}

std::optional<Chunk> next_kept(ChunkWalker& walk) {
    while (std::optional<Chunk> chunk = walk.next())
        if (role_of(*chunk) == Role::keep) return chunk;
    return std::nullopt;
}

// Checks the copy's chunks against the source's kept chunks, in the order
// next_kept gives them, and the eXIf after IHDR against exif.
template <class NextKept>
void check_copy(ByteSource& source, ByteSource& written, const std::optional<std::string>& exif, NextKept next_kept) {
    ChunkWalker copy(written);
    bool exif_due = false;
    bool first = true;
    while (const std::optional<Chunk> chunk = copy.next()) {
        if (exif_due) {
            exif_due = false;
            check_crc(written, *chunk);
            if (chunk->type != "eXIf" || chunk->length != exif->size() ||
                read_bytes(written, chunk->data_start(), chunk->length) != *exif)
                fail_copy("IHDR is not followed by the expected eXIf chunk", chunk->start);
            continue;
        }
        // A kept chunk that is the source's byte for byte has the CRC the
        // clean checked; any other is named by a bad CRC first, if it has one.
        const auto fail_chunk = [&](const std::string& what) {
            check_crc(written, *chunk);
            fail_copy(what, chunk->start);
        };
        if (copied_role(written, *chunk) != Role::keep) fail_chunk("chunk " + chunk->type + " was not dropped");
        const std::optional<Chunk> kept = next_kept();
        if (!kept) fail_chunk("chunk " + chunk->type + " is not the source's");
        if (!same_chunk(source, *kept, written, *chunk))
            fail_chunk("chunk " + chunk->type + " differs from the source's at offset " + std::to_string(kept->start));
        exif_due = first && exif;
        first = false;
    }
    if (exif_due) fail_copy("IHDR is not followed by the expected eXIf chunk", copy.image_end());
    if (const std::optional<Chunk> kept = next_kept())
        fail_copy("the source's chunk " + kept->type + " at offset " + std::to_string(kept->start) + " is missing",
                  copy.image_end());
    if (copy.image_end() < written.size()) fail_copy("data after IEND", copy.image_end());
}

// The source's kept chunks, read along the runs a clean noted: the chunks it
// dropped are not walked again.
class PlannedChunks {
public:
    PlannedChunks(ByteSource& src, const std::vector<std::pair<std::int64_t, std::int64_t>>& runs)
        : src_(src), runs_(runs) {}

    std::optional<Chunk> next() {
        while (run_ < runs_.size() && pos_ >= runs_[run_].second)
            if (++run_ < runs_.size()) pos_ = runs_[run_].first;
        if (run_ == runs_.size()) return std::nullopt;
        if (pos_ == 0) pos_ = std::int64_t(signature.size());  // the first run starts with the signature
        Chunk chunk = chunk_at(src_, pos_);
        if (chunk.end() > runs_[run_].second) fail_copy("the source changed since it was cleaned", pos_);
        pos_ = chunk.end();
        return chunk;
    }

private:
    ByteSource& src_;
    const std::vector<std::pair<std::int64_t, std::int64_t>>& runs_;
    std::size_t run_ = 0;
    std::int64_t pos_ = 0;
};

}  // namespace

FormatSurvey survey_png(ByteSource& src, bool want_blocks) {
    Scan scan = Scanner(src, {.want_blocks = want_blocks}).run();
    FormatSurvey survey;
    for (const Kind kind : dropped_kinds(scan, {})) survey.kinds.emplace_back(kind_words[std::size_t(kind)]);
    survey.blocks = std::move(scan.blocks);
    survey.orientation = scan.orientation;
    return survey;
}

CleanResult clean_png(ByteSource& src, ByteSink& out, const CleanOptions& options) {
    Scan scan = Scanner(src, {.check_crc = true, .keep_runs = true}).run();
    if (!needs_copy(scan, options)) return {};
    std::optional<std::string> exif = copy_exif(scan, options);
    CleanResult result{.changed = true, .notes = {}};
    if (std::find(scan.kinds.begin(), scan.kinds.end(), Kind::after_image) != scan.kinds.end())
        result.notes.emplace_back(data_after_note);
    if (scan.kept_runs.empty()) {
        write_copy(src, exif, out);
        return result;
    }
    write_runs(scan, exif, out);
    result.plan = CopyPlan{.kept_runs = std::move(scan.kept_runs), .exif = std::move(exif)};
    return result;
}

void verify_png(ByteSource& source, ByteSource& written, const CleanOptions& options) {
    // The Exif the options give needs no scan of the source.
    const std::optional<std::string> exif = options.exif ? options.exif : copy_exif(Scanner(source, {}).run(), options);
    ChunkWalker from(source);
    check_copy(source, written, exif, [&] { return next_kept(from); });
}

void verify_png_planned(ByteSource& source, ByteSource& written, const CleanResult& made) {
    const auto& plan = std::any_cast<const CopyPlan&>(made.plan);
    PlannedChunks kept(source, plan.kept_runs);
    check_copy(source, written, plan.exif, [&] { return kept.next(); });
}

}  // namespace pixelvane::png
