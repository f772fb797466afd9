/*
 * Walks the boxes of a JPEG XL container, gives each a role by its type, and reads or builds
 * single boxes. BoxWalker leaves the parsing of headers to the isobmff walker and adds the rule
 * for where the boxes end once a codestream has been seen.
 */
#include "formats/jxl/jxl_boxes.h"

#include <algorithm>
#include <iterator>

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

}  // namespace

BoxRole box_role(std::string_view type) {
    for (const BoxRow& row : box_rows)
        if (row.type == type) return row.role;
    return BoxRole::unknown;
}

void fail_structure(const std::string& what, std::int64_t offset) {
    fail_format("JPEG XL structure error: " + what + " at offset " + std::to_string(offset));
}

namespace {

// A box header of a type the row knows, whatever its size says: a box cut
// short rather than data after the image.
bool known_box_at(ByteSource& src, std::int64_t pos) {
    const std::string_view head = src.bytes_at(pos, std::size_t(box_header_size));
    return head.size() >= std::size_t(box_header_size) && box_role(head.substr(4, 4)) != BoxRole::unknown;
}

}  // namespace

std::optional<Box> BoxWalker::next() {
    if (pos_ >= src_.size()) return std::nullopt;
    // Before a codestream box this test is skipped, so a bad header goes on to walker_. After one,
    // bytes that form neither a whole box nor the header of a known type end the walk; pos_ then
    // stays in front of them, which makes data_after true.
    if (after_codestream_ && !isobmff::whole_box_at(src_, pos_) && !known_box_at(src_, pos_)) return std::nullopt;
    const std::optional<isobmff::BoxHeader> h = walker_.next();
    if (!h) return std::nullopt;
    // pos_ has to follow walker_ box by box, as the tests above look at the bytes where the next
    // box would start.
    pos_ = h->end();
    Box b;
    b.offset = h->start;
    // Unpacks the type from its highest byte down: 0x6A786C63 becomes "jxlc".
    for (int shift = 24; shift >= 0; shift -= 8) b.type += char((h->type >> shift) & 0xFF);
    b.role = box_role(b.type);
    b.header_size = h->header_size;
    b.end = h->end();
    b.to_end = h->to_end;
    after_codestream_ = after_codestream_ || b.role == BoxRole::codestream;
    return b;
}

std::string read_payload(ByteSource& src, const Box& box, std::int64_t skip, std::int64_t limit) {
    // The skip is held to the payload, so from never passes the box's end. With a payload of 10
    // bytes, a skip of 4 and a limit of 100, 6 bytes are read.
    const std::int64_t from = box.payload_at() + std::min(skip, box.payload_size());
    const std::int64_t n = std::min(box.end - from, limit);
    std::string bytes = read_bytes(src, from, std::size_t(n));
    if (std::int64_t(bytes.size()) < n) fail_structure("a box runs past the end of the file", box.offset);
    return bytes;
}

std::string box_header(std::string_view type, std::int64_t payload_size) {
    return isobmff::box_header(isobmff::fourcc_of(type), payload_size);
}

std::string make_box(std::string_view type, std::string_view payload) {
    return isobmff::make_box(isobmff::fourcc_of(type), payload);
}

}  // namespace pixelvane::jxl
