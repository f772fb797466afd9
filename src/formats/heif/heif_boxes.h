#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"

namespace pixelvane::heif {

// A box type: four ASCII characters read as a big-endian number.
using FourCC = std::uint32_t;

constexpr FourCC fourcc(const char (&s)[5]) {
    return FourCC(std::uint8_t(s[0])) << 24 | FourCC(std::uint8_t(s[1])) << 16 | FourCC(std::uint8_t(s[2])) << 8 |
           FourCC(std::uint8_t(s[3]));
}

// The type as text, with anything unprintable shown as '?'.
std::string fourcc_text(FourCC type);

namespace box {
inline constexpr FourCC ftyp = fourcc("ftyp");
inline constexpr FourCC meta = fourcc("meta");
inline constexpr FourCC mdat = fourcc("mdat");
inline constexpr FourCC moov = fourcc("moov");
inline constexpr FourCC moof = fourcc("moof");
inline constexpr FourCC free = fourcc("free");
inline constexpr FourCC skip = fourcc("skip");
inline constexpr FourCC uuid = fourcc("uuid");
inline constexpr FourCC mpvd = fourcc("mpvd");
inline constexpr FourCC sefd = fourcc("sefd");
// Inside meta.
inline constexpr FourCC hdlr = fourcc("hdlr");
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
inline constexpr FourCC dinf = fourcc("dinf");
inline constexpr FourCC dref = fourcc("dref");
inline constexpr FourCC url = fourcc("url ");
// Inside moov.
inline constexpr FourCC trak = fourcc("trak");
inline constexpr FourCC tkhd = fourcc("tkhd");
inline constexpr FourCC mdia = fourcc("mdia");
inline constexpr FourCC minf = fourcc("minf");
inline constexpr FourCC stbl = fourcc("stbl");
inline constexpr FourCC stco = fourcc("stco");
inline constexpr FourCC co64 = fourcc("co64");
inline constexpr FourCC stsc = fourcc("stsc");
inline constexpr FourCC stsz = fourcc("stsz");
inline constexpr FourCC stz2 = fourcc("stz2");
inline constexpr FourCC saio = fourcc("saio");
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

// One box as a walk meets it. Box layout: size (4), type (4); a size of 1
// means a 64-bit size follows the type, a size of 0 that the box runs to the
// end of what holds it. Offsets count from the start of the file or block
// walked.
struct BoxHeader {
    FourCC type = 0;
    std::int64_t start = 0;
    std::int64_t header_size = 0;  // 8, or 16 with the 64-bit size
    std::int64_t size = 0;         // header included
    std::int64_t payload() const { return start + header_size; }
    std::int64_t end() const { return start + size; }
};

// The boxes of a whole file, in order. Throws format_error when a box header
// is cut short or a box runs past the end of the file.
std::vector<BoxHeader> walk_file_boxes(ByteSource& src);

// The boxes in bytes[from, to), in order, with offsets into bytes. Throws
// format_error like walk_file_boxes; where names the box that holds them.
std::vector<BoxHeader> walk_boxes(std::string_view bytes, std::int64_t from, std::int64_t to, std::string_view where);

// The bytes of a box held in a block.
inline std::string_view box_bytes(std::string_view bytes, const BoxHeader& b) {
    return bytes.substr(std::size_t(b.start), std::size_t(b.size));
}
inline std::string_view box_payload(std::string_view bytes, const BoxHeader& b) {
    return bytes.substr(std::size_t(b.payload()), std::size_t(b.size - b.header_size));
}
// A box held in a block, to be written elsewhere: its bytes, with a size of
// 0 ("to the end of what holds it") written out, since what follows it in
// the copy may differ.
std::string copied_box(std::string_view bytes, const BoxHeader& b);

// Reads big-endian fields of one box's payload in order. A read past the end
// throws format_error naming the box, so that a damaged table stops the walk
// instead of reading what follows it.
class BoxReader {
public:
    BoxReader(std::string_view bytes, FourCC box_type) : bytes_(bytes), type_(box_type) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    // An unsigned field of 0, 2, 4 or 8 bytes (a width of 0 reads as 0).
    std::uint64_t field(unsigned width);
    // A FullBox's version (1) and flags (3).
    struct FullHeader {
        std::uint8_t version = 0;
        std::uint32_t flags = 0;
    };
    FullHeader full_header();
    std::string_view take(std::size_t n);
    // A NUL-terminated string; one cut short by the end of the box runs to it.
    std::string_view c_string();
    std::size_t position() const { return pos_; }
    std::size_t left() const { return bytes_.size() - pos_; }
    bool at_end() const { return pos_ >= bytes_.size(); }

private:
    void need(std::size_t n) const;
    std::string_view bytes_;
    FourCC type_;
    std::size_t pos_ = 0;
};

// Writers of big-endian fields onto a byte string.
void put_u8(std::string& out, std::uint8_t v);
void put_u16(std::string& out, std::uint16_t v);
void put_u32(std::string& out, std::uint32_t v);
void put_u64(std::string& out, std::uint64_t v);
// A field of width 0, 2, 4 or 8 bytes; the value must fit.
void put_field(std::string& out, std::uint64_t v, unsigned width);
// True when v can be written in a field of width bytes (0 holds only 0).
bool fits_field(std::uint64_t v, unsigned width);

// A box with an 8-byte header around payload (below 4 GiB).
std::string make_box(FourCC type, std::string_view payload);
// A FullBox: version (1) and flags (3) before payload.
std::string make_full_box(FourCC type, std::uint8_t version, std::uint32_t flags, std::string_view payload);

// True when a file's first bytes are an ftyp box naming one of the brands of
// HEIF images and sequences (HEVC, AVIF and the generic ones) as its major or
// a compatible brand.
bool has_heif_brand(std::string_view head);

}  // namespace pixelvane::heif
