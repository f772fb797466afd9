#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_source.h"
#include "formats/jpeg/gain_map_jpeg.h"
#include "formats/jpeg/marker_walk.h"
#include "formats/jpeg/segment_kinds.h"

namespace pixelvane {

// The all-metadata mode on a JPEG file: a plan from one walk over the
// source, a writer that streams the copy from it, and a check of what was
// written. The marker walk and the segment classifier it builds on are in
// marker_walk.h and segment_kinds.h.

// The Exif APP1 segment the strip writes to keep a picture's orientation:
// "Exif" 00 00, a big-endian TIFF header, one directory holding only the
// Orientation tag.
std::string orientation_exif(int orientation);

// A JFIF APP0 as the copy holds it: the fixed fields, with a thumbnail size
// of 0 x 0 and no thumbnail.
std::string jfif_without_thumbnail(const HeaderSegment& s);

// An Exif APP1 segment holding the TIFF structure. Throws format_error when
// it does not fit in one segment.
std::string exif_app1(std::string_view tiff);

// What a scan of a whole file found, and what the all-metadata copy will
// hold. A picture with a gain map keeps what applies the map: the gain-map
// version and container directory of its XMP (the item lengths set to the
// copy's sizes), its ISO 21496-1 segments, and an MPF index rewritten for
// the copy's offsets and sizes; the gain-map picture follows the primary's
// EOI, cleaned the same way. A multi-frame set (an MPO stereo pair) keeps
// its pictures and a rewritten index. Everything else after the primary's
// EOI goes.
struct FullStripPlan {
    std::int64_t image_start = 0;  // the first SOS marker
    ImageEnd image_end;
    int orientation = 0;           // carried over when 2 to 8
    std::string exif_segment{};    // the Exif APP1 the copy carries: the kept tags, or the orientation; or none
    bool has_jfif = false;         // the minimal Exif goes after the first JFIF APP0
    KindSet removed = 0;           // the kinds the copy loses
    std::int64_t header_size = 0;  // the copy's bytes before its SOS
    // Segments the copy writes in place of the source's segment starting at
    // the given offset: a reduced XMP, a rewritten MPF index, a kept ISO
    // 21496-1 segment.
    std::vector<std::pair<std::int64_t, std::string>> rewritten{};
    std::vector<AppendedPicture> pictures{};  // written after the primary picture, in order
    std::string primary_xmp{};                // the primary's reduced gain-map XMP packet, if any
    // What the copy loses beyond metadata, each line starting "dropped: ".
    std::vector<std::string> notes{};
    std::int64_t primary_size() const { return header_size + image_end.end - image_start; }
    std::int64_t output_size() const;
    bool nothing_to_drop() const { return removed == 0; }
};

// Scans the source. With kept_exif (a TIFF structure), the copy carries that
// as its Exif instead of the orientation alone. Throws format_error when its
// structure cannot be followed, io_error when a read of src fails.
FullStripPlan plan_full_strip(ByteSource& src, const std::optional<std::string>& kept_exif = std::nullopt);

// Writes the copy: SOI; the segments decoding needs, in their order (a JFIF
// APP0 without its thumbnail), with the plan's Exif segment (the kept tags,
// or the orientation when it is 2 to 8) after the first JFIF APP0 or else
// right after SOI, and the plan's rewritten segments in place of the
// source's; then the image data up to and including the EOI that ends it;
// then the kept appended pictures. Throws format_error when the
// source no longer matches the plan; io_error when a read of src or a write
// to out fails.
void write_full_strip(ByteSource& src, const FullStripPlan& plan, ByteSink& out);

// The copy of source (bytes held in memory) that plan describes, written and
// checked as the file step writes and checks it. Throws format_error (no
// I/O takes place).
std::string write_full_strip_bytes(std::string_view source, const FullStripPlan& plan);

// Checks a written copy: it starts with SOI, holds no segment of a dropped
// kind before its SOS other than those the plan writes, has the planned
// size, ends each picture with EOI when the source's did, holds each kept
// appended picture's header where planned, and its MPF index points at
// them. Throws format_error naming what is wrong, io_error
// when a read of written fails.
void verify_full_strip(ByteSource& written, const FullStripPlan& plan);

}  // namespace pixelvane
