#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/byte_source.h"

namespace pixelvane {

// One marker segment before the image data, as the walk meets it.
struct HeaderSegment {
    std::int64_t start = 0;      // offset of its first byte, fill bytes included
    std::int64_t marker_at = 0;  // offset of the FF right before the marker code
    std::uint8_t marker = 0;
    // FF, the marker code, then (for all but the markers that stand alone)
    // the two length bytes and the payload.
    std::string_view bytes;
    std::string_view payload() const { return bytes.size() > 4 ? bytes.substr(4) : std::string_view(); }
};

// Walks the marker segments from SOI to the first SOS, calling visit for
// each segment before it, however many there are. Fill bytes (FF FF ...)
// before a marker are accepted. Returns the offset of the SOS marker (its
// FF). Throws format_error when the structure cannot be followed: no SOI, a
// length past the end of the data, stray bytes where a marker must be, a
// second SOI or an EOI before any image data; io_error when a read of src
// fails.
std::int64_t walk_header(ByteSource& src, const std::function<void(const HeaderSegment&)>& visit);

// Where the image data starting at the SOS marker at sos ends: just past the
// EOI that ends it, found by following the scans (entropy-coded data with its
// FF 00 stuffing and RSTn markers, and the segments between scans). Without
// such an EOI the image runs to the end of the data. Throws io_error when a
// read of src fails; damaged image data only moves the end.
struct ImageEnd {
    std::int64_t end = 0;
    bool eoi = false;
};
ImageEnd find_image_end(ByteSource& src, std::int64_t sos);

}  // namespace pixelvane
