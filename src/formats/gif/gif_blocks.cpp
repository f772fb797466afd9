/*
 * Walks a GIF file block by block and pulls the data out of the blocks it finds. Constructing a
 * BlockWalker checks the header and steps over the screen descriptor and global colour table; each
 * call of next() then reads one block, gives its role and where its data and its end are, and
 * moves on to that end, until the trailer has been returned. is_kept sorts the roles into kept and
 * dropped. sub_block_data and xmp_packet take such a Block, with the source it came from, and
 * return its payload as a string.
 */
#include "formats/gif/gif_blocks.h"

#include <cstdio>

#include "base/format_error.h"

namespace pixelvane::gif {

namespace {

constexpr std::uint8_t graphic_control_label = 0xF9;
constexpr std::uint8_t comment_label = 0xFE;
constexpr std::uint8_t plain_text_label = 0x01;
constexpr std::uint8_t application_label = 0xFF;

// A colour table follows a descriptor when its flags' top bit is set; its
// low three bits n give 2^(n+1) entries of 3 bytes.
constexpr std::uint8_t colour_table_flag = 0x80;
constexpr std::uint8_t colour_table_size_bits = 0x07;

// Shifting from 2 gives the 2^(n+1) entries: flags 0x87 have n = 7, so 2 << 7 = 256 entries and
// 768 bytes. With the top bit clear the size is 0, whatever n is.
constexpr std::int64_t colour_table_size(std::uint8_t flags) {
    return (flags & colour_table_flag) ? 3 * (std::int64_t(2) << (flags & colour_table_size_bits)) : 0;
}

struct ApplicationRow {
    std::string_view id;  // identifier and authentication code
    BlockRole role;
};

// clang-format off
constexpr ApplicationRow application_rows[] = {
    {.id = "NETSCAPE2.0", .role = BlockRole::loop},
    {.id = "ANIMEXTS1.0", .role = BlockRole::loop},
    {.id = "ICCRGBG1012", .role = BlockRole::icc},
    {.id = "XMP DataXMP", .role = BlockRole::xmp},
};
// clang-format on

BlockRole application_role(std::string_view id) {
    // The comparison is exact, and an id that is not in the table gets the plain application role,
    // which is_kept drops.
    for (const ApplicationRow& row : application_rows)
        if (row.id == id) return row.role;
    return BlockRole::application;
}

// The XMP packet's magic trailer without the terminator: 01, then FF down to 00.
std::string xmp_magic_trailer() {
    std::string magic(1, '\x01');
    // v is an int so that it can fall below 0 and end the loop. The result is 257 bytes long.
    for (int v = 0xFF; v >= 0; --v) magic += char(v);
    return magic;
}

std::string hex_byte(std::uint8_t v) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(v));
    return text;
}

}  // namespace

bool is_kept(BlockRole role) {
    switch (role) {
        case BlockRole::image:
        case BlockRole::graphic_control:
        case BlockRole::loop:
        case BlockRole::icc:
        case BlockRole::trailer:
            return true;
        // A role not listed above is dropped, so a new one has to be added there to be kept.
        default:
            return false;
    }
}

void fail_structure(const std::string& what, std::int64_t offset) {
    fail_format("GIF structure error: " + what + " at offset " + std::to_string(offset));
}

BlockWalker::BlockWalker(ByteSource& src) : src_(src) {
    const std::string_view head = src.bytes_at(0, std::size_t(header_size + screen_descriptor_size));
    if (head.size() < std::size_t(header_size) || (head.substr(0, 6) != "GIF87a" && head.substr(0, 6) != "GIF89a"))
        fail_structure("no GIF87a or GIF89a header", 0);
    if (head.size() < std::size_t(header_size + screen_descriptor_size))
        fail_structure("a logical screen descriptor cut short", header_size);
    const auto flags = std::uint8_t(head[std::size_t(header_size) + 4]);
    screen_end_ = header_size + screen_descriptor_size + colour_table_size(flags);
    if (screen_end_ > src.size()) fail_structure("a global colour table cut short", header_size + 7);
    pos_ = screen_end_;
}

std::uint8_t BlockWalker::byte_at(std::int64_t offset, const char* what) {
    const std::string_view b = src_.bytes_at(offset, 1);
    if (b.empty()) fail_structure(std::string(what) + " cut short", offset);
    return std::uint8_t(b[0]);
}

// Follows the size bytes to the terminating 0 and returns the offset after it. With sizes 3, 2 and
// 0 from offset 100, pos goes to 104 and 107, and the result is 108. A sub-block that runs past
// the end of the file fails at the next byte_at.
std::int64_t BlockWalker::skip_sub_blocks(std::int64_t pos, const char* what) {
    for (;;) {
        const std::uint8_t size = byte_at(pos, what);
        if (size == 0) return pos + 1;
        pos += 1 + size;
    }
}

Block BlockWalker::read_image(std::int64_t offset) {
    const std::string_view descriptor = src_.bytes_at(offset, std::size_t(image_descriptor_size));
    if (descriptor.size() < std::size_t(image_descriptor_size)) fail_structure("an image descriptor cut short", offset);
    const std::int64_t table_end =
        offset + image_descriptor_size + colour_table_size(std::uint8_t(descriptor[std::size_t(9)]));
    // A table that ends exactly at the end of the file is refused too, since the byte at table_end
    // has to be the LZW code size.
    if (table_end >= src_.size()) fail_structure("a local colour table or LZW code size cut short", offset);
    const std::int64_t data_at = table_end + 1;  // past the LZW minimum code size
    return {BlockRole::image, offset, data_at, skip_sub_blocks(data_at, "image data")};
}

Block BlockWalker::read_extension(std::int64_t offset) {
    const std::uint8_t label = byte_at(offset + 1, "an extension label");
    const std::int64_t first = offset + 2;
    switch (label) {
        case graphic_control_label:
            return {BlockRole::graphic_control, offset, first, skip_sub_blocks(first, "a graphic control extension")};
        case comment_label:
            return {BlockRole::comment, offset, first, skip_sub_blocks(first, "a comment extension")};
        case plain_text_label:
            return {BlockRole::plain_text, offset, first, skip_sub_blocks(first, "a plain text extension")};
        case application_label:
            break;
        default:
            return {BlockRole::unknown, offset, first, skip_sub_blocks(first, "an extension")};
    }
    const std::string_view id = src_.bytes_at(first, std::size_t(1 + application_id_size));
    if (id.size() < std::size_t(1 + application_id_size) || std::uint8_t(id[0]) != application_id_size) {
        // Not an identifier as the format has it: data of some application.
        return {BlockRole::application, offset, first, skip_sub_blocks(first, "an application extension")};
    }
    const BlockRole role = application_role(id.substr(1, std::size_t(application_id_size)));
    // Steps over the identifier's sub-block, so the data starts at the size byte of the next one.
    const std::int64_t data_at = first + 1 + application_id_size;
    return {role, offset, data_at, skip_sub_blocks(data_at, "an application extension")};
}

std::optional<Block> BlockWalker::next() {
    // trailer_end_ doubles as the done flag: the trailer lies after the header, so its end is
    // never 0. Bytes after the trailer are not read.
    if (trailer_end_ != 0) return std::nullopt;
    const std::string_view b = src_.bytes_at(pos_, 1);
    if (b.empty()) fail_structure("no trailer: the file ends", pos_);
    Block block;
    switch (std::uint8_t(b[0])) {
        case image_introducer:
            block = read_image(pos_);
            break;
        case extension_introducer:
            block = read_extension(pos_);
            break;
        case trailer_byte:
            block = {BlockRole::trailer, pos_, pos_ + 1, pos_ + 1};
            trailer_end_ = block.end;
            break;
        default:
            fail_structure("a block starting with " + hex_byte(std::uint8_t(b[0])) +
                               " (not an image, an extension or the trailer)",
                           pos_);
    }
    pos_ = block.end;
    return block;
}

std::string sub_block_data(ByteSource& src, const Block& block) {
    std::string data;
    for (std::int64_t pos = block.data_at; pos < block.end;) {
        const std::string_view size = src.bytes_at(pos, 1);
        if (size.empty() || size[0] == 0) break;
        data += read_bytes(src, pos + 1, std::size_t(std::uint8_t(size[0])));
        pos += 1 + std::uint8_t(size[0]);
    }
    return data;
}

// A packet written with the trailer has no size bytes, so the walker takes its characters as sizes
// and jumps through the text. The falling run in the trailer catches it: landing on FE jumps 1 +
// 254 bytes, landing on 05 jumps 6, and both reach the terminator exactly.
std::string xmp_packet(ByteSource& src, const Block& block) {
    static const std::string magic = xmp_magic_trailer();
    // The bytes up to the terminator.
    const std::string raw = read_bytes(src, block.data_at, std::size_t(block.end - 1 - block.data_at));
    // The size is compared first because the subtraction would wrap for data shorter than the
    // trailer.
    if (raw.size() >= magic.size() && raw.compare(raw.size() - magic.size(), magic.size(), magic) == 0)
        return raw.substr(0, raw.size() - magic.size());
    // A writer without the trailer: the packet in ordinary sub-blocks.
    return sub_block_data(src, block);
}

}  // namespace pixelvane::gif
