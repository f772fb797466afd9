#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"

namespace pixelvane::isobmff {

// A box type: four ASCII characters read as a big-endian number.
using FourCC = std::uint32_t;

constexpr FourCC fourcc(const char (&s)[5]) {
    return FourCC(std::uint8_t(s[0])) << 24 | FourCC(std::uint8_t(s[1])) << 16 | FourCC(std::uint8_t(s[2])) << 8 |
           FourCC(std::uint8_t(s[3]));
}
// The type of four bytes of text (fewer read as padded with NULs).
FourCC fourcc_of(std::string_view s);

// The type as text, with anything unprintable shown as '?'.
std::string fourcc_text(FourCC type);

// The box types more than one format meets.
namespace box {
inline constexpr FourCC ftyp = fourcc("ftyp");
inline constexpr FourCC meta = fourcc("meta");
inline constexpr FourCC mdat = fourcc("mdat");
inline constexpr FourCC moov = fourcc("moov");
inline constexpr FourCC moof = fourcc("moof");
inline constexpr FourCC free = fourcc("free");
inline constexpr FourCC skip = fourcc("skip");
inline constexpr FourCC uuid = fourcc("uuid");
inline constexpr FourCC hdlr = fourcc("hdlr");
inline constexpr FourCC dinf = fourcc("dinf");
inline constexpr FourCC dref = fourcc("dref");
inline constexpr FourCC url = fourcc("url ");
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

// Throws format_error "<family> structure error: what", family being the
// format's name ("HEIF", "JPEG XL", "QuickTime").
[[noreturn]] void fail_structure(std::string_view family, const std::string& what);

// One box as a walk meets it. Box layout: size (4), type (4); a size of 1
// means a 64-bit size follows the type, a size of 0 that the box runs to the
// end of what holds it. Offsets count from the start of the file or block
// walked.
struct BoxHeader {
    FourCC type = 0;
    std::int64_t start = 0;
    std::int64_t header_size = 0;  // 8, or 16 with the 64-bit size
    std::int64_t size = 0;         // header included
    bool to_end = false;           // the size field was 0
    std::int64_t payload() const { return start + header_size; }
    std::int64_t payload_size() const { return size - header_size; }
    std::int64_t end() const { return start + size; }
};

// Where a walk runs, for its errors: the format's name, and the box that
// holds the boxes walked (empty for a whole file).
struct WalkPlace {
    std::string_view family;
    std::string_view within;
};

// Walks the boxes of a whole file one at a time, in constant memory. Throws
// format_error when a box header is cut short, a size is below its header's
// (or beyond 2^62), or a box runs past the end of the file.
class FileBoxWalker {
public:
    // A walk from offset from on (the start of a box).
    FileBoxWalker(ByteSource& src, std::string_view family, std::int64_t from = 0)
        : src_(src), family_(family), pos_(from) {}
    std::optional<BoxHeader> next();

private:
    ByteSource& src_;
    std::string_view family_;
    std::int64_t pos_;
};

// Whether a whole box can be read at pos of a file: its header is whole, its
// type is printable text, and its size is at least its header's and ends
// within the file (a size of 0 runs to the end). Where none can, what
// follows the boxes before is data after the image.
bool whole_box_at(ByteSource& src, std::int64_t pos);

// The boxes of a whole file, in order. Throws like FileBoxWalker.
std::vector<BoxHeader> walk_file_boxes(ByteSource& src, std::string_view family);

// The boxes in bytes[from, to), in order, with offsets into bytes. Throws
// format_error like FileBoxWalker, naming place.within.
std::vector<BoxHeader> walk_boxes(std::string_view bytes, std::int64_t from, std::int64_t to, WalkPlace place);

// The boxes in [from, to) of a source, in order, read header by header.
// Throws format_error like walk_boxes on a block, io_error when a read fails.
std::vector<BoxHeader> walk_boxes(ByteSource& src, std::int64_t from, std::int64_t to, WalkPlace place);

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
    BoxReader(std::string_view bytes, FourCC box_type, std::string_view family)
        : bytes_(bytes), type_(box_type), family_(family) {}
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
    std::string_view family_;
    std::size_t pos_ = 0;
};

// Big-endian reads of a block the caller has checked is long enough.
std::uint32_t be32(std::string_view v, std::size_t at);
std::uint64_t be64(std::string_view v, std::size_t at);

// Writers of big-endian fields onto a byte string.
void put_u8(std::string& out, std::uint8_t v);
void put_u16(std::string& out, std::uint16_t v);
void put_u32(std::string& out, std::uint32_t v);
void put_u64(std::string& out, std::uint64_t v);
// A field of width 0, 2, 4 or 8 bytes; the value must fit.
void put_field(std::string& out, std::uint64_t v, unsigned width);
// True when v can be written in a field of width bytes (0 holds only 0).
bool fits_field(std::uint64_t v, unsigned width);

// The header of a box holding payload_size bytes: 8 bytes, or 16 with a
// 64-bit size when the box reaches 4 GiB.
std::string box_header(FourCC type, std::int64_t payload_size);
// A box around payload, its header as box_header makes it.
std::string make_box(FourCC type, std::string_view payload);
// A FullBox: version (1) and flags (3) before payload.
std::string make_full_box(FourCC type, std::uint8_t version, std::uint32_t flags, std::string_view payload);

// The ftyp box's brands: major brand (4), minor version (4), compatible
// brands (4 each). Empty when head does not start with an ftyp box; the
// brands past the end of head are left out.
std::vector<FourCC> ftyp_brands(std::string_view head);

}  // namespace pixelvane::isobmff
