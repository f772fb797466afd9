/*
 * Steps through JPEG data marker by marker, in two passes with different tolerance. The header
 * walk is strict: it moves by each segment's declared length, hands the segment to a callback, and
 * throws as soon as the structure cannot be followed. The offset it returns is the one the scan
 * for the image end starts from, and that scan throws no format errors, falling back to the end of
 * the data. Both keep an absolute position and ask the source for a fresh view after moving it.
 */
#include "formats/jpeg/marker_walk.h"

#include <cstring>
#include <string>

#include "base/format_error.h"
#include "formats/jpeg/markers.h"

namespace pixelvane {

namespace {

using namespace jpeg_marker;

// A marker is FF and its code; a segment's two length bytes (big-endian)
// follow and count themselves and the payload.
constexpr std::size_t marker_size = 2;
constexpr std::size_t marker_and_length_size = 4;
constexpr std::size_t min_segment_length = 2;

// Char may be signed, in which case a raw FF byte would compare as -1 and never equal a marker
// code.
std::uint8_t u8(std::string_view v, std::size_t i) { return std::uint8_t(v[i]); }

// The view must start at the marker's FF and hold four bytes: FF E1 01 02 gives 1 * 256 + 2 = 258.
std::size_t segment_length(std::string_view marker_bytes) {
    return std::size_t(u8(marker_bytes, 2)) << 8 | u8(marker_bytes, 3);
}

[[noreturn]] void fail_structure(const std::string& what, std::int64_t offset) {
    fail_format("JPEG structure error: " + what + " at offset " + std::to_string(offset));
}

// SOI and EOI carry no length either, but are left out because the callers give them their own
// handling.
bool stands_alone(std::uint8_t marker) { return marker == tem || (marker >= rst0 && marker <= rst7); }

}  // namespace

std::int64_t walk_header(ByteSource& src, const std::function<void(const HeaderSegment&)>& visit) {
    const std::string_view head = src.bytes_at(0, marker_size);
    if (head.size() < marker_size || u8(head, 0) != fill || u8(head, 1) != soi)
        fail_structure("no start-of-image marker", 0);
    std::int64_t pos = marker_size;
    for (;;) {
        HeaderSegment s;
        s.start = pos;
        std::string_view v = src.bytes_at(pos, marker_size);
        if (v.empty()) fail_structure("the file ends before the image data", pos);
        if (u8(v, 0) != fill) fail_structure("stray bytes where a marker must be", pos);
        // Fill bytes: any number of FF before the marker code.
        for (;;) {
            if (v.size() < marker_size) fail_structure("the file ends before the image data", pos);
            // The search starts at index 1 since index 0 is known to be FF. For FF FF E0 the code
            // is at index 2, so pos moves by 1, onto the last FF.
            const std::size_t code = v.find_first_not_of('\xFF', 1);
            if (code != std::string_view::npos) {
                pos += std::int64_t(code) - 1;
                break;
            }
            // Everything in view was FF. Stepping to the last of them, not past it, keeps an FF in
            // front of the code that may follow.
            pos += std::int64_t(v.size()) - 1;
            v = src.bytes_at(pos, marker_size);
        }
        v = src.bytes_at(pos, marker_and_length_size);
        if (v.size() < marker_size) fail_structure("the file ends before the image data", pos);
        s.marker_at = pos;
        s.marker = u8(v, 1);
        if (s.marker == sos) return pos;
        if (s.marker == eoi) fail_structure("end of image before any image data", pos);
        if (s.marker == soi || s.marker == stuffing) fail_structure("stray bytes where a marker must be", pos);
        if (stands_alone(s.marker)) {
            s.bytes = v.substr(0, marker_size);
            visit(s);
            pos += std::int64_t(marker_size);
            continue;
        }
        if (v.size() < marker_and_length_size) fail_structure("a segment runs past the end of the file", pos);
        const std::size_t length = segment_length(v);
        if (length < min_segment_length) fail_structure("a segment length below 2", pos);
        // Checked before the payload is requested, so a false length fails here. With length 16
        // the segment takes 18 bytes, as the marker's two are not counted in it.
        if (pos + std::int64_t(marker_size + length) > src.size())
            fail_structure("a segment runs past the end of the file", pos);
        v = src.bytes_at(pos, marker_size + length);
        if (v.size() < marker_size + length) fail_structure("a segment runs past the end of the file", pos);
        s.bytes = v.substr(0, marker_size + length);
        visit(s);
        // Only pos and length are used after the callback, never the old view.
        pos += std::int64_t(marker_size + length);
    }
}

ImageEnd find_image_end(ByteSource& src, std::int64_t sos) {
    const ImageEnd open_ended{src.size(), false};
    std::int64_t pos = sos;
    for (;;) {
        const std::string_view v = src.bytes_at(pos, marker_and_length_size);
        if (v.empty()) return open_ended;
        const char* const end = v.data() + v.size();
        auto next_ff = [end](const char* from) {
            return static_cast<const char*>(std::memchr(from, fill, std::size_t(end - from)));
        };
        // Stuffed FFs and restart markers, nearly every hit in entropy-coded
        // data, are passed over within the bytes at hand.
        const char* hit = next_ff(v.data());
        // Four bytes must remain from the hit, so hit[1] is readable and the search resumes inside
        // the view. Hits nearer the end are left to the code below.
        while (hit && end - hit >= std::ptrdiff_t(marker_and_length_size) &&
               (std::uint8_t(hit[1]) == stuffing || stands_alone(std::uint8_t(hit[1]))))
            hit = next_ff(hit + marker_size);
        if (!hit) {
            pos += std::int64_t(v.size());
            continue;
        }
        const std::size_t i = std::size_t(hit - v.data());
        // Requires i > 0 so that pos moves forward. When the hit is already at the start of the
        // view, a short view is judged as it is, which prevents an endless loop.
        if (i > 0 && v.size() - i < marker_and_length_size) {
            pos += std::int64_t(i);  // the next view holds the marker's bytes in one piece
            continue;
        }
        pos += std::int64_t(i);
        const std::string_view m = v.substr(i);
        if (m.size() < marker_size) return open_ended;
        const std::uint8_t code = u8(m, 1);
        if (code == stuffing || stands_alone(code) || code == soi) {
            pos += std::int64_t(marker_size);  // stuffed FF, restart marker, or a marker without parameters
        } else if (code == fill) {
            // Moves one byte only, because the second FF may itself begin a marker: in FF FF D9
            // the next round finds the EOI.
            pos += 1;
        } else if (code == eoi) {
            return {pos + std::int64_t(marker_size), true};
        } else {
            // SOS, or a table or other segment between scans: skipped by its
            // length, so that nothing inside it is taken for a marker.
            if (m.size() < marker_and_length_size) return open_ended;
            const auto length = std::int64_t(segment_length(m));
            // Such a length cannot even cover its own two bytes, so just the marker is passed and
            // the search for an FF goes on.
            if (length < std::int64_t(min_segment_length)) {
                pos += std::int64_t(marker_size);
                continue;
            }
            if (pos + std::int64_t(marker_size) + length > src.size()) return open_ended;
            pos += std::int64_t(marker_size) + length;
        }
    }
}

}  // namespace pixelvane
