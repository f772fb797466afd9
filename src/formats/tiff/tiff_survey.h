#pragma once

#include "base/byte_source.h"
#include "formats/format.h"

namespace pixelvane {

// The most bytes of a raw camera file handed over whole as its Exif block:
// the decoders read its TIFF structure from the file's first byte.
inline constexpr std::int64_t max_exif_block = std::int64_t(16) << 20;

// What a TIFF file's page chain (and the sub-images a copy keeps) holds that
// the cleaner drops, in the order the pages and their entries hold it; the
// orientation IFD0 gives. With want_blocks: the Exif block, then each page's
// XMP packet and IPTC datasets. The Exif block is the structure of the
// file's metadata directories (metadata_structure: IFD0, Exif, Interop,
// GPS), so that it reads the same wherever the file holds them; a raw camera
// file's is the whole file (a classic TIFF of up to max_exif_block bytes).
// A raw camera file's survey has raw_camera set and its kinds are what it
// holds (raw_camera_kinds).
// Throws format_error when the chain cannot be followed.
FormatSurvey survey_tiff(ByteSource& src, bool want_blocks);

}  // namespace pixelvane
