#pragma once

#include "base/byte_source.h"
#include "formats/format.h"

namespace pixelvane {

// The most bytes of a file handed over whole as its Exif block: the decoders
// read the TIFF structure from the file's first byte.
inline constexpr std::int64_t max_exif_block = std::int64_t(16) << 20;

// What a TIFF file's page chain holds that the cleaner drops, in the order
// the pages and their entries hold it; the orientation IFD0 gives. With
// want_blocks: the whole file as the Exif block (a classic TIFF of up to
// max_exif_block bytes), then each page's XMP packet and IPTC datasets.
// Throws format_error when the chain cannot be followed.
FormatSurvey survey_tiff(ByteSource& src, bool want_blocks);

}  // namespace pixelvane
