#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/format.h"
#include "formats/jxl/jxl_boxes.h"

namespace pixelvane::jxl {

// The kinds of metadata a JPEG XL container can hold, as the survey names
// them. A brob box counts as the kind of the box it compresses.
enum class Kind : unsigned { exif, xmp, jumbf, unknown_boxes };
const char* kind_name(Kind kind);

// What one walk over a file found.
struct JxlScan {
    bool container = false;   // false: a bare codestream, which holds no metadata
    std::vector<Kind> kinds;  // what the copy drops, in the order the file holds them first
    std::vector<MetadataBlock> blocks;
    int orientation = 0;  // the first Exif's Orientation, else 0
    bool has_reconstruction = false;
    // An Exif, xml or jumb box (or a brob holding one) is dropped: the JPEG
    // that jbrd rebuilds would miss them, so jbrd goes too.
    bool drops_reconstruction_sources = false;
    std::int64_t kept_size = 0;            // the boxes kept byte for byte, jbrd apart
    std::int64_t reconstruction_size = 0;  // the jbrd boxes
    std::int64_t first_codestream = 0;     // where an Exif box of ours goes: before the first jxlc or jxlp
    std::int64_t source_size = 0;
    bool data_after = false;  // bytes after the last box, which the copy drops
    // The boxes the copy may keep (jbrd included), in order; empty when the
    // file holds more than max_planned_parts of them (formats/common/limits.h).
    std::vector<Box> kept;
};

// Walks the file. Blocks are read (and brob boxes inflated) only when
// want_blocks is set, apart from the first Exif, read for its orientation.
// Throws format_error when the file starts with neither signature, a box
// cannot be followed, the container does not start with its signature box
// or holds no codestream box.
JxlScan scan_jxl(ByteSource& src, bool want_blocks);

struct JxlPlan {
    JxlScan scan;
    std::optional<std::string> exif_box;  // the Exif box the copy gets, whole
    bool keep_reconstruction = true;
    // A bare codestream that gets an Exif box is put in a container: the
    // signature box, ftyp, the Exif box, one jxlc box holding the codestream.
    bool wrap = false;
    bool changed = false;
    std::int64_t output_size() const;
};

JxlPlan plan_jxl(ByteSource& src, const CleanOptions& options);

// Writes the copy: the kept boxes in order, byte for byte, with the Exif box
// in front of the first codestream box. Throws format_error when the source
// no longer matches the plan.
void write_jxl(ByteSource& src, const JxlPlan& plan, ByteSink& out);

// Checks a written copy against its source: it parses to its end, holds no
// dropped kind, the kept boxes hold the source's bytes in its order, jbrd
// only when the plan keeps it, and the Exif box, if any, is the planned one
// in its planned place. Throws format_error.
void verify_jxl(ByteSource& source, ByteSource& written, const CleanOptions& options);

// The same check against the plan clean_jxl answered with: the source is
// not walked or planned again, only its kept boxes read.
void verify_jxl_planned(ByteSource& source, ByteSource& written, const CleanResult& made);

FormatSurvey survey_jxl(ByteSource& src, bool want_blocks);
CleanResult clean_jxl(ByteSource& src, ByteSink& out, const CleanOptions& options);

}  // namespace pixelvane::jxl
