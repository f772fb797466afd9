#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/format.h"
#include "formats/gif/gif_blocks.h"

namespace pixelvane::gif {

// The kinds of metadata a GIF file can hold, as the survey names them.
enum class Kind : unsigned { comments, xmp, plain_text, application_data, unknown_extensions, data_after_image };
const char* kind_name(Kind kind);

// What one walk over a file found.
struct GifScan {
    std::vector<Kind> kinds;  // what the copy drops, in the order the file holds them first
    std::vector<MetadataBlock> blocks;
    std::int64_t trailer_end = 0;
    std::int64_t screen_end = 0;
    // The blocks the copy keeps, in order; empty when the file holds more
    // than max_planned_parts of them (formats/common/limits.h).
    std::vector<Block> kept;
};

// Walks the file. Blocks (comments as text entries keyed "Comment", XMP
// packets) are read only when want_blocks is set. Throws format_error when
// the structure cannot be followed (see BlockWalker) or the file holds no
// image.
GifScan scan_gif(ByteSource& src, bool want_blocks);

// Writes the copy: the header, screen descriptor and global colour table,
// then the kept blocks byte for byte in the source's order, up to the
// trailer. Every graphic control extension stays where it is, one before a
// dropped plain text extension too: decoders draw no plain text and apply
// such an extension to the next image, so the copy renders as the source.
void write_gif(ByteSource& src, ByteSink& out);

// Checks a written copy against its source: it parses, ends at its trailer,
// holds no block of a dropped kind, and its screen and every block hold the
// source's kept ones byte for byte, in order. Throws format_error. GIF keeps
// no Exif: options.exif is not looked at.
void verify_gif(ByteSource& source, ByteSource& written, const CleanOptions& options);

// The same check against the kept blocks clean_gif noted: the source is not
// walked again, only its kept blocks read.
void verify_gif_planned(ByteSource& source, ByteSource& written, const CleanResult& made);

FormatSurvey survey_gif(ByteSource& src, bool want_blocks);
// Writes nothing when the file holds nothing to drop; options.exif is not
// written (GIF has no place for Exif). The plan it answers with is the kept
// blocks, for verify_gif_planned.
CleanResult clean_gif(ByteSource& src, ByteSink& out, const CleanOptions& options);

}  // namespace pixelvane::gif
