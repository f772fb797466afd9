#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/format.h"
#include "formats/webp/riff_chunks.h"

namespace pixelvane::webp {

// The kinds of metadata a WebP file can hold, as the survey names them.
enum class Kind : unsigned { exif, xmp, unknown_chunks, data_after_image };
const char* kind_name(Kind kind);

// What one walk over a file found.
struct WebpScan {
    std::int64_t riff_end = 0;
    std::vector<Kind> kinds;  // what the copy drops, in the order the file holds them first
    std::vector<MetadataBlock> blocks;
    int orientation = 0;          // the first Exif's Orientation, else 0
    std::uint8_t vp8x_flags = 0;  // the first VP8X chunk's flags
    bool has_vp8x = false;
    // The VP8 or VP8L chunk a simple (VP8X-less) file starts with.
    std::optional<Chunk> bitstream;
    std::int64_t kept_size = 0;  // the kept chunks as the copy holds them, pad bytes included
    // The kept chunks, in order; empty when the file holds more than
    // max_planned_parts of them (formats/common/limits.h).
    std::vector<Chunk> kept;
};

// Walks the file. Blocks are read only when want_blocks is set. An Exif
// chunk holding nothing but an orientation (as the cleaner writes one) is
// not listed as a kind. Throws format_error when the structure cannot be
// followed: no RIFF WEBP header, a RIFF size past the end of the file, a chunk
// past the RIFF data, a first chunk that is not VP8X, VP8 or VP8L, no image
// data, or a VP8X chunk too short for its fields.
WebpScan scan_webp(ByteSource& src, bool want_blocks);

// What the copy holds besides the kept chunks.
struct WebpPlan {
    WebpScan scan;
    // The TIFF structure of the copy's EXIF chunk, when it gets one.
    std::optional<std::string> exif;
    // A VP8X chunk made for a simple file that gets an EXIF chunk.
    std::optional<std::string> made_vp8x;
    bool changed = false;
    // The flags the copy's VP8X chunk holds.
    std::uint8_t copy_vp8x_flags(std::uint8_t source_flags) const;
    std::int64_t output_size() const;
};

WebpPlan plan_webp(ByteSource& src, const CleanOptions& options);

// Writes the copy: the RIFF header with the new size, the made VP8X chunk,
// the kept chunks in order (VP8X with new flags, the rest byte for byte, odd
// ones padded), then the EXIF chunk. Throws format_error when the source no
// longer matches the plan.
void write_webp(ByteSource& src, const WebpPlan& plan, ByteSink& out);

// Checks a written copy against its source: the RIFF size covers the whole
// copy, no dropped kind is left, the kept chunks hold the source's bytes in
// the source's order (a VP8X chunk apart from its EXIF and XMP flags), and
// the EXIF chunk, if any, holds what the plan says. Throws format_error.
void verify_webp(ByteSource& source, ByteSource& written, const CleanOptions& options);

// The same check against the plan clean_webp answered with: the source is
// not walked again, only its kept chunks read.
void verify_webp_planned(ByteSource& source, ByteSource& written, const CleanResult& made);

FormatSurvey survey_webp(ByteSource& src, bool want_blocks);
CleanResult clean_webp(ByteSource& src, ByteSink& out, const CleanOptions& options);

}  // namespace pixelvane::webp
