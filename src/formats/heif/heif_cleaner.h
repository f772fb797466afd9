#pragma once

#include "base/byte_source.h"
#include "formats/format.h"

namespace pixelvane {

// The HEIF family (HEIC, AVIF and the rest of ISOBMFF image files): the
// metadata is a set of items (Exif, XMP and other MIME or URI items) in the
// meta box, with their bytes in mdat or idat, and device data in boxes of
// their own after the image (a Samsung motion-photo video and trailer).

// The kinds a file holds: "Exif", "XMP", "other metadata items",
// "unreferenced data" (bytes of mdat or idat that no item or track uses: an
// old Exif an editor left behind, say), "motion photo video", "Samsung
// trailer", "data after the image" (bytes after the last box); with
// want_blocks, the Exif items' TIFF structures and the XMP items' text. The
// orientation is the first Exif item's (the picture's own lives in its irot
// and imir properties). Throws format_error when the structure cannot be
// followed.
FormatSurvey survey_heif(ByteSource& src, bool want_blocks);

// Writes the copy without the metadata items and the device boxes (free
// space goes too): a new meta box, then the other boxes, each mdat holding
// only the bytes the kept items and the tracks use, every offset moved with
// its bytes; the bytes after the last box go (noted "dropped: data after the
// image"). With options.exif, the copy holds one new Exif item with those
// tags, describing the primary item, its bytes in the media data (at the end
// of the last box when that is an mdat box, else in an mdat box of their own
// after it). Answers with its plan for verify_heif_planned. Throws
// format_error "HEIF structure error: ..." for a structure it cannot follow
// or rewrite safely.
CleanResult clean_heif(ByteSource& src, ByteSink& out, const CleanOptions& options);

// Checks a written copy against its source: it parses; no metadata item,
// device box, unused byte of mdat or idat, or data after the last box is
// left (but the one Exif item options.exif asks for, in the media data,
// holding exactly those tags); every kept item has its source's item info,
// property associations, references and bytes; the item properties are the
// source's, byte for byte; every track's chunks hold the source's bytes.
// Throws format_error naming what is wrong.
void verify_heif(ByteSource& source, ByteSource& written, const CleanOptions& options);

// The same check against the plan clean_heif answered with: the source's
// structure is not read again, only the bytes of its kept items and tracks.
void verify_heif_planned(ByteSource& source, ByteSource& written, const CleanResult& made);

}  // namespace pixelvane
