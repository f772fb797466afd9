#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/tiff/tiff_structure.h"

namespace pixelvane {

// One entry of a directory the copy writes.
struct PlannedEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    // The value's bytes in the copy's byte order. For an entry that points to
    // sub-directories, lay_out_directories writes their offsets here.
    std::string value;
    // The sub-directories it points to (Exif, GPS, Interop: one; SubIFDs:
    // one or more), as indexes into the directory's children.
    std::vector<std::size_t> children{};
};

// A directory the copy writes: a page, or a sub-directory (Exif, GPS,
// Interop, a sub-image) of one.
struct PlannedDirectory {
    std::vector<PlannedEntry> entries;  // in ascending tag order
    std::vector<PlannedDirectory> children;
    std::uint64_t at = 0;    // its offset in the copy, set by lay_out_directories
    std::uint64_t next = 0;  // the next page, 0 for the last and for sub-directories
};

// Directories and out-of-line values start on a multiple of the value
// field's size: 4 bytes, 8 in BigTIFF.
std::uint64_t align_up(const TiffHeader& header, std::uint64_t pos);

// Places the pages from start on, each followed by its out-of-line values
// and then its sub-directories (depth first), and fills in the page chain
// and the sub-directory offsets. Returns the end of the last block.
std::uint64_t lay_out_directories(std::vector<PlannedDirectory>& pages, const TiffHeader& header, std::uint64_t start);

// Writes the directories where lay_out_directories placed them; the sink
// stands at start.
void write_directories(const std::vector<PlannedDirectory>& pages, const TiffHeader& header, std::uint64_t start,
                       ByteSink& out);

}  // namespace pixelvane
