/*
 * Moves a TIFF block's first directory to offset 8 by copying its bytes there and rewriting the
 * header's offset. Before that it reads the header, the entry count and each entry, and gives the
 * block back unchanged as soon as one of them rules the move out.
 */
#include "metadata/exif/exif_block.h"

#include <algorithm>
#include <cstdint>

#include "base/byte_reader.h"
#include "base/format_error.h"
#include "metadata/exif/value_reader.h"

namespace pixelvane {

std::string first_directory_at_8(std::string_view tiff) {
    std::string block(tiff);
    try {
        const bool big_endian = tiff.substr(0, 2) == "MM";
        const auto read = [&](std::size_t at, std::size_t n) -> std::uint32_t {
            // The clamp keeps substr from throwing std::out_of_range, which the catch below would
            // not take; the reader gets an empty view instead.
            ByteReader r(tiff.substr(std::min(at, tiff.size())), "Exif block");
            if (n == 2) return big_endian ? r.be16() : r.le16();
            return big_endian ? r.be32() : r.le32();
        };
        const std::uint32_t first = read(4, 4);
        if (first <= 8) return block;
        const std::uint32_t count = read(first, 2);
        const std::size_t length = 2 + 12 * std::size_t(count) + 4;
        if (std::size_t(first) + length > tiff.size()) return block;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = first + 2 + 12 * std::size_t(i);
            const std::size_t size = std::size_t(type_size(read(entry + 2, 2))) * read(entry + 4, 4);
            // With one entry the directory takes 2 + 12 + 4 = 18 bytes and would fill offsets 8 to
            // 25, so a value stored at offset 20 stops the move.
            if (size > 4 && read(entry + 8, 4) < 8 + length) return block;
        }
        // As many bytes go in as come out, so values behind the directory keep their offsets.
        block.replace(8, length, tiff.substr(first, length));
        block[4] = block[5] = block[6] = 0;
        block[big_endian ? 7 : 4] = 8;
    } catch (const format_error&) {
        // A header or directory cut short is read as it is.
    }
    return block;
}

}  // namespace pixelvane
