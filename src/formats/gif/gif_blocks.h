#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"

namespace pixelvane::gif {

// A GIF file: the header ("GIF87a" or "GIF89a"), the logical screen
// descriptor (7 bytes: width, height, flags, background index, aspect), the
// global colour table when the flags say so, then blocks up to the trailer
// (3B). A block is an image (2C, the image descriptor, a local colour table
// when its flags say so, the LZW minimum code size, data sub-blocks) or an
// extension (21, a label, data sub-blocks). Sub-blocks are a size byte and
// that many bytes; a size of 0 ends them.
inline constexpr std::int64_t header_size = 6;
inline constexpr std::int64_t screen_descriptor_size = 7;
inline constexpr std::int64_t image_descriptor_size = 10;  // the introducer included

inline constexpr std::uint8_t image_introducer = 0x2C;
inline constexpr std::uint8_t extension_introducer = 0x21;
inline constexpr std::uint8_t trailer_byte = 0x3B;

// An application extension's first sub-block: an identifier (8) and an
// authentication code (3).
inline constexpr std::int64_t application_id_size = 11;

// What the cleaner does with a block.
enum class BlockRole {
    image,            // kept byte for byte
    graphic_control,  // F9: kept
    loop,             // NETSCAPE2.0 or ANIMEXTS1.0: kept
    icc,              // ICCRGBG1 012: kept
    comment,          // FE: dropped
    xmp,              // XMP DataXMP: dropped
    plain_text,       // 01: dropped
    application,      // any other application extension: dropped
    unknown,          // an extension of any other label: dropped
    trailer,          // kept
};

bool is_kept(BlockRole role);

// One block as the walk meets it.
struct Block {
    BlockRole role = BlockRole::unknown;
    std::int64_t offset = 0;   // its introducer
    std::int64_t data_at = 0;  // its first data sub-block (after an application's identifier)
    std::int64_t end = 0;      // past its terminating sub-block (past the trailer byte)
    std::int64_t size() const { return end - offset; }
};

[[noreturn]] void fail_structure(const std::string& what, std::int64_t offset);

// Walks the blocks of a GIF file one at a time, in constant memory. The
// constructor reads the header, the screen descriptor and the global colour
// table; next() gives the blocks in order up to the trailer, then nothing.
// Throws format_error when the header is not a GIF one, a part is cut short
// by the end of the file, a block starts with a byte other than 21, 2C or 3B,
// or the file ends before its trailer.
class BlockWalker {
public:
    explicit BlockWalker(ByteSource& src);
    std::optional<Block> next();
    // The end of the header, screen descriptor and global colour table.
    std::int64_t screen_end() const { return screen_end_; }
    // Past the trailer, once next() has given it; 0 before.
    std::int64_t trailer_end() const { return trailer_end_; }

private:
    std::uint8_t byte_at(std::int64_t offset, const char* what);
    std::int64_t skip_sub_blocks(std::int64_t pos, const char* what);
    Block read_image(std::int64_t offset);
    Block read_extension(std::int64_t offset);

    ByteSource& src_;
    std::int64_t screen_end_ = 0;
    std::int64_t pos_ = 0;
    std::int64_t trailer_end_ = 0;
};

// The bytes of the data sub-blocks from data_at on, joined without their size
// bytes.
std::string sub_block_data(ByteSource& src, const Block& block);

// The XMP packet an XMP DataXMP extension holds. Its sub-blocks are the
// packet's bytes read as sub-blocks, then a "magic trailer" (01, FF FE ... 01
// 00, and the terminator) that ends the walk wherever in the packet it
// starts; the packet is the bytes before that trailer.
std::string xmp_packet(ByteSource& src, const Block& block);

}  // namespace pixelvane::gif
