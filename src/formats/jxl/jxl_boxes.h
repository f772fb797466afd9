#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "formats/common/isobmff/boxes.h"

namespace pixelvane::jxl {

// A bare JPEG XL codestream starts FF 0A; a container starts with the
// signature box: size 12, type "JXL ", payload 0D 0A 87 0A.
inline constexpr std::string_view codestream_signature = "\xFF\x0A";
inline constexpr std::string_view container_signature(
    "\0\0\0\x0C"
    "JXL \x0D\x0A\x87\x0A",
    12);

// A box: size (BE 32, header included), type (4), payload. Size 1: a BE 64
// largesize follows the type; size 0: the box runs to the end of the file.
inline constexpr std::int64_t box_header_size = 8;
inline constexpr std::int64_t large_box_header_size = 16;

// What the cleaner does with a box, by its type.
enum class BoxRole {
    keep,            // the signature box, ftyp, jxll (level), jxli (frame index)
    codestream,      // jxlc (whole), jxlp (a piece)
    reconstruction,  // jbrd: kept while the boxes it rebuilds a JPEG from stay
    exif,            // dropped
    xml,             // dropped
    jumbf,           // dropped
    compressed,      // brob: a Brotli-compressed box, named by its inner type; dropped
    unknown,         // dropped
};

BoxRole box_role(std::string_view type);

struct Box {
    std::string type;  // 4 bytes
    std::int64_t offset = 0;
    std::int64_t header_size = box_header_size;
    std::int64_t end = 0;
    bool to_end = false;  // size 0: the box runs to the end of the file
    BoxRole role = BoxRole::unknown;
    std::int64_t payload_at() const { return offset + header_size; }
    std::int64_t payload_size() const { return end - payload_at(); }
    std::int64_t size() const { return end - offset; }
};

[[noreturn]] void fail_structure(const std::string& what, std::int64_t offset);

// Walks the boxes of a JPEG XL container one at a time, in constant memory.
// Past a codestream box, the boxes end at the end of the file or where the
// bytes start no box: what follows is data after the image. Throws
// format_error when a box before that, or one of a type this row knows, is
// cut short or runs past the end of the file.
class BoxWalker {
public:
    explicit BoxWalker(ByteSource& src) : src_(src), walker_(src, "JPEG XL") {}
    std::optional<Box> next();
    // Whether bytes follow the last box (known once next gave nothing).
    bool data_after() const { return pos_ < src_.size(); }

private:
    ByteSource& src_;
    isobmff::FileBoxWalker walker_;
    std::int64_t pos_ = 0;
    bool after_codestream_ = false;
};

// The payload bytes of a box from skip on, at most limit of them.
std::string read_payload(ByteSource& src, const Box& box, std::int64_t skip, std::int64_t limit);

// A box of our own, with a largesize when the payload needs one.
std::string make_box(std::string_view type, std::string_view payload);
// The header of a box of our own holding payload_size bytes.
std::string box_header(std::string_view type, std::int64_t payload_size);

}  // namespace pixelvane::jxl
