#include "formats/jxl/jxl_boxes.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "base/format_error.h"

namespace pixelvane::jxl {

namespace {

struct BoxRow {
    std::string_view type;
    BoxRole role;
};

// clang-format off
constexpr BoxRow box_rows[] = {
    {.type = "JXL ", .role = BoxRole::keep},
    {.type = "ftyp", .role = BoxRole::keep},
    {.type = "jxll", .role = BoxRole::keep},
    {.type = "jxli", .role = BoxRole::keep},
    {.type = "jxlc", .role = BoxRole::codestream},
    {.type = "jxlp", .role = BoxRole::codestream},
    {.type = "jbrd", .role = BoxRole::reconstruction},
    {.type = "Exif", .role = BoxRole::exif},
    {.type = "xml ", .role = BoxRole::xml},
    {.type = "jumb", .role = BoxRole::jumbf},
    {.type = "brob", .role = BoxRole::compressed},
};
// clang-format on
static_assert(std::size(box_rows) == 11);

// The size field's values with a meaning of their own.
constexpr std::uint64_t size_to_end = 0;
constexpr std::uint64_t size_is_large = 1;

std::uint64_t read_be(std::string_view v, std::size_t at, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value = value << 8 | std::uint8_t(v[at + i]);
    return value;
}

std::string be(std::uint64_t v, std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = n; i-- > 0; v >>= 8) out[i] = char(v & 0xFF);
    return out;
}

}  // namespace

BoxRole box_role(std::string_view type) {
    for (const BoxRow& row : box_rows)
        if (row.type == type) return row.role;
    return BoxRole::unknown;
}

void fail_structure(const std::string& what, std::int64_t offset) {
    fail_format("JPEG XL structure error: " + what + " at offset " + std::to_string(offset));
}

std::optional<Box> BoxWalker::next() {
    const std::int64_t file_size = src_.size();
    if (pos_ >= file_size) return std::nullopt;
    const std::string_view h = src_.bytes_at(pos_, std::size_t(large_box_header_size));
    if (h.size() < std::size_t(box_header_size)) fail_structure("a box header runs past the end of the file", pos_);
    Box b;
    b.offset = pos_;
    b.type = std::string(h.substr(4, 4));
    b.role = box_role(b.type);
    const std::uint64_t size = read_be(h, 0, 4);
    std::uint64_t box_size = size;
    if (size == size_is_large) {
        if (h.size() < std::size_t(large_box_header_size))
            fail_structure("a box header runs past the end of the file", pos_);
        b.header_size = large_box_header_size;
        box_size = read_be(h, 8, 8);
    }
    if (size == size_to_end) {
        b.to_end = true;
        b.end = file_size;
    } else {
        if (box_size < std::uint64_t(b.header_size)) fail_structure("a box size below its header's", pos_);
        if (box_size > std::uint64_t(file_size - pos_)) fail_structure("a box runs past the end of the file", pos_);
        b.end = pos_ + std::int64_t(box_size);
    }
    pos_ = b.end;
    return b;
}

std::string read_payload(ByteSource& src, const Box& box, std::int64_t skip, std::int64_t limit) {
    const std::int64_t from = box.payload_at() + std::min(skip, box.payload_size());
    const std::int64_t n = std::min(box.end - from, limit);
    std::string bytes = read_bytes(src, from, std::size_t(n));
    if (std::int64_t(bytes.size()) < n) fail_structure("a box runs past the end of the file", box.offset);
    return bytes;
}

std::string box_header(std::string_view type, std::int64_t payload_size) {
    const std::int64_t size = box_header_size + payload_size;
    if (size <= std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        return be(std::uint64_t(size), 4) + std::string(type);
    return be(size_is_large, 4) + std::string(type) + be(std::uint64_t(large_box_header_size + payload_size), 8);
}

std::string make_box(std::string_view type, std::string_view payload) {
    return box_header(type, std::int64_t(payload.size())) + std::string(payload);
}

}  // namespace pixelvane::jxl
