#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "formats/common/isobmff/boxes.h"

namespace pixelvane::heif {

// The boxes are walked, read and written by the shared ISOBMFF code; the
// names below are this format's views of it, its errors reading "HEIF
// structure error: ...".
using isobmff::box_bytes;
using isobmff::box_payload;
using isobmff::BoxHeader;
using isobmff::copied_box;
using isobmff::fits_field;
using isobmff::FourCC;
using isobmff::fourcc;
using isobmff::fourcc_text;
using isobmff::make_box;
using isobmff::make_full_box;
using isobmff::put_field;
using isobmff::put_u16;
using isobmff::put_u32;
using isobmff::put_u64;
using isobmff::put_u8;

inline constexpr std::string_view family = "HEIF";

namespace box {
using namespace isobmff::box;
inline constexpr FourCC mpvd = fourcc("mpvd");
inline constexpr FourCC sefd = fourcc("sefd");
// Inside meta.
inline constexpr FourCC pitm = fourcc("pitm");
inline constexpr FourCC iloc = fourcc("iloc");
inline constexpr FourCC iinf = fourcc("iinf");
inline constexpr FourCC infe = fourcc("infe");
inline constexpr FourCC iref = fourcc("iref");
inline constexpr FourCC iprp = fourcc("iprp");
inline constexpr FourCC ipco = fourcc("ipco");
inline constexpr FourCC ipma = fourcc("ipma");
inline constexpr FourCC idat = fourcc("idat");
inline constexpr FourCC grpl = fourcc("grpl");
}  // namespace box

// Item types.
namespace item {
inline constexpr FourCC exif = fourcc("Exif");
inline constexpr FourCC mime = fourcc("mime");
inline constexpr FourCC uri = fourcc("uri ");
}  // namespace item

// Reference types.
namespace ref {
inline constexpr FourCC cdsc = fourcc("cdsc");
}  // namespace ref

// Throws format_error "HEIF structure error: what".
[[noreturn]] void fail_structure(const std::string& what);

// The boxes in bytes[from, to), in order, with offsets into bytes. Throws
// format_error when a box header is cut short or a box runs past the end of
// the block; where names the box that holds them.
std::vector<BoxHeader> walk_boxes(std::string_view bytes, std::int64_t from, std::int64_t to, std::string_view where);

// A reader of one box's fields whose errors name HEIF.
class BoxReader : public isobmff::BoxReader {
public:
    BoxReader(std::string_view bytes, FourCC box_type) : isobmff::BoxReader(bytes, box_type, family) {}
};

// True when a file's first bytes are an ftyp box naming one of the brands of
// HEIF images and sequences (HEVC, AVIF and the generic ones) as its major or
// a compatible brand.
bool has_heif_brand(std::string_view head);

}  // namespace pixelvane::heif
