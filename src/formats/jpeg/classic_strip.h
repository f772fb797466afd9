#pragma once

#include <cstdint>
#include <string>

#include "base/byte_source.h"

namespace pixelvane {

// The JFIF APP0 segment written in front of a stripped image: version 1.02,
// 300 dots per inch, no thumbnail.
inline constexpr unsigned char default_jfif_app0[18] = {
    0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00,
};

// The classic strip of a JPEG file: SOI, the default JFIF header (left out
// for a picture that decoders would then read in other colours: RGB, CMYK,
// YCCK), then the source's bytes after its leading metadata segments (one
// APP0, APP1, APP13 and COM at most, each skipped only while the kinds
// follow one another in that order).
struct ClassicStripPlan {
    std::string lead;              // SOI, and the default JFIF header when it applies
    std::int64_t rest_start = 0;   // where the source's bytes the copy keeps begin
    std::int64_t source_size = 0;  // the size of the source the plan was made from
    std::int64_t output_size() const { return std::int64_t(lead.size()) + (source_size - rest_start); }
};

// The position in src after its leading metadata segments (see above):
// 0-based, just past SOI when there are none. Throws io_error when a read
// fails.
std::int64_t classic_rest_start(ByteSource& src);

// Reads src's header through libjpeg, then plans the copy. Throws
// format_error ("JPEG error #N") when libjpeg cannot read the header,
// io_error when a read fails.
ClassicStripPlan plan_classic_strip(ByteSource& src);

// Writes the planned copy: the lead, then the source's bytes as one run.
void write_classic_strip(const ClassicStripPlan& plan, ByteSink& out);

// Checks a written copy against its plan: the planned size, the lead, and
// the first of the kept bytes equal to the source's there. Throws
// format_error naming what is wrong, io_error when a read fails.
void verify_classic_strip(ByteSource& source, ByteSource& written, const ClassicStripPlan& plan);

}  // namespace pixelvane
