/*
 * Reads the Orientation out of a TIFF structure and writes the smallest structure that holds one.
 * One search serves both questions about existing data, the value and whether it stands alone.
 * Data that fails a check gives 0 and false and does not throw here.
 */
#include "formats/common/exif_orientation.h"

#include <cstdint>

#include "base/end_ind.h"
#include "formats/common/kept_exif.h"

namespace pixelvane {

namespace {

struct FoundOrientation {
    int value = 0;
    bool only = false;
};

// A TIFF header: byte order (2), 42 (2), offset of the first directory (4);
// offsets count from the byte-order mark. A directory: entry count (2),
// entries of 12 bytes: tag (2), type (2), count (4), value or offset (4).
FoundOrientation find_orientation(std::string_view tiff) {
    tEndInd e;
    e.set_block(std::string(tiff));
    const bool mm = e.byte_at(1) == 'M' && e.byte_at(2) == 'M';
    const bool ii = e.byte_at(1) == 'I' && e.byte_at(2) == 'I';
    if (!mm && !ii) return {};
    e.byte_order_big_endian = mm;
    if (e.read16(3) != 42) return {};
    // Positions in the block count from 1, so offset 8 is position 9. The unsigned step keeps
    // offsets from 2^31 up from turning negative.
    const std::int64_t dir = 1 + std::int64_t(std::uint32_t(e.read32(5)));
    const std::int64_t count = e.read16(dir);
    if (dir + 2 + 12 * count > std::int64_t(tiff.size()) + 1) return {};
    for (std::int64_t n = 0; n < count; ++n) {
        const std::int64_t entry = dir + 2 + 12 * n;
        if (e.read16(entry) != 0x0112 || e.read16(entry + 2) != 3 || e.read32(entry + 4) != 1) continue;
        const int value = e.read16(entry + 8);
        if (value < 1 || value > 8) return {};
        // 8 bytes of header, 2 of count, 12 of entry and 4 of a zero next-directory offset make
        // 26.
        const bool only = count == 1 && dir == 9 && e.read32(entry + 12) == 0 && tiff.size() == 26;
        return {value, only};
    }
    return {};
}

}  // namespace

int tiff_orientation(std::string_view tiff) { return find_orientation(tiff).value; }

bool is_orientation_only(std::string_view tiff) { return find_orientation(tiff).only; }

std::string orientation_tiff(int orientation) {
    const ExifEntry entry{.tag = 0x0112, .type = 3, .count = 1, .value = {char(0), char(orientation)}};
    return write_exif_structure({.big_endian = true, .ifd0 = {entry}});
}

}  // namespace pixelvane
