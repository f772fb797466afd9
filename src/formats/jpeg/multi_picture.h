#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"

namespace pixelvane {

// The multi-picture index of an APP2 "MPF" segment: one entry per picture
// of the file, the first being the primary picture.
struct MpEntry {
    // Flags (top byte), format (bits 24-26) and type (low 24 bits).
    std::uint32_t attribute = 0;
    std::uint32_t size = 0;
    // From the MPF header's byte-order mark; 0 for the primary picture.
    std::uint32_t offset = 0;
};

struct MpIndex {
    bool big_endian = false;
    std::vector<MpEntry> entries{};
};

// The bytes from the segment's FF to the MPF header's byte-order mark:
// FF E2, length (2), "MPF" 00.
inline constexpr std::int64_t mpf_origin_in_segment = 8;

// The index of an MPF APP2 payload ("MPF" 00, then a TIFF header and the
// MP index directory), or nothing when the payload holds none that can be
// read. Reads only the payload; throws nothing.
std::optional<MpIndex> read_mp_index(std::string_view payload);

// A minimal MPF APP2 segment (marker and length included) holding the
// index: the version, the number of pictures and the entries, in the
// index's byte order. Its size depends only on the number of entries.
std::string mp_index_segment(const MpIndex& index);

// True for the entry types of the pictures of a multi-frame set (panorama,
// stereo disparity, multi-angle): pictures in their own right, unlike the
// large thumbnails.
bool is_multi_frame_picture(std::uint32_t attribute);

// The bytes of src from start on, size of them, seen as a source of their
// own (offset 0 is src's start).
class SourceWindow : public ByteSource {
public:
    SourceWindow(ByteSource& src, std::int64_t start, std::int64_t size) : src_(src), start_(start), size_(size) {}
    std::int64_t size() const override { return size_; }
    std::string_view bytes_at(std::int64_t offset, std::size_t want) override;

private:
    ByteSource& src_;
    std::int64_t start_;
    std::int64_t size_;
};

// The first offset at or after from where a picture starts (FF D8 FF), or
// nothing. Throws io_error when a read of src fails.
std::optional<std::int64_t> find_picture_start(ByteSource& src, std::int64_t from);

}  // namespace pixelvane
