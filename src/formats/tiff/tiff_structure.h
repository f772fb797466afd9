#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"

namespace pixelvane {

// The value types of a directory entry. 16 to 18 exist in BigTIFF only.
enum TiffType : std::uint16_t {
    tiff_byte = 1,
    tiff_ascii = 2,
    tiff_short = 3,
    tiff_long = 4,
    tiff_rational = 5,
    tiff_sbyte = 6,
    tiff_undefined = 7,
    tiff_sshort = 8,
    tiff_slong = 9,
    tiff_srational = 10,
    tiff_float = 11,
    tiff_double = 12,
    tiff_ifd = 13,
    tiff_long8 = 16,
    tiff_slong8 = 17,
    tiff_ifd8 = 18,
};

// The bytes one value of a type takes, 0 for a type this reader does not
// know. element_size is the unit a change of byte order swaps (a RATIONAL
// is two LONGs).
std::size_t type_size(std::uint16_t type);
std::size_t element_size(std::uint16_t type);

// A TIFF header. Classic: byte order "II" or "MM" (2), 42 (2), offset of the
// first directory (4). BigTIFF: byte order (2), 43 (2), the size of an
// offset, 8 (2), 0 (2), offset of the first directory (8). Offsets count
// from the byte-order mark.
struct TiffHeader {
    bool big_endian = false;
    bool big_tiff = false;
    std::uint64_t first_directory = 0;

    std::int64_t size() const { return big_tiff ? 16 : 8; }
    // The value field of an entry, which holds the value itself when it fits.
    std::size_t field_size() const { return big_tiff ? 8 : 4; }
    // A directory: entry count (2; 8 in BigTIFF), the entries (12 bytes each;
    // 20 in BigTIFF: tag (2), type (2), count (4; 8), value or offset (4; 8)),
    // offset of the next directory (4; 8).
    std::size_t count_size() const { return big_tiff ? 8 : 2; }
    std::size_t entry_size() const { return big_tiff ? 20 : 12; }
    std::int64_t directory_size(std::uint64_t entries) const {
        return std::int64_t(count_size() + entries * entry_size() + field_size());
    }
};

// The header at the start of head (its first 16 bytes at least), or nothing
// when it is not one. The raw layouts that keep a classic TIFF structure
// under a magic of their own ("IIRO", "IIRS", "MMOR", "IIU\0") read as
// classic TIFF.
std::optional<TiffHeader> parse_tiff_header(std::string_view head);

// The header's bytes as the copy writes them.
std::string header_bytes(const TiffHeader& header, std::uint64_t first_directory);

// Numbers of 2, 4 or 8 bytes in a byte order. Bytes past the end of bytes
// read as 0.
std::uint64_t read_uint(std::string_view bytes, std::size_t at, std::size_t width, bool big_endian);
void append_uint(std::string& out, std::uint64_t value, std::size_t width, bool big_endian);

// One entry of a directory as it is stored.
struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::string field;  // the value field's bytes (4; 8 in BigTIFF)
};

// The size of an entry's value, or nothing when its type is unknown or the
// size passes any file.
std::optional<std::uint64_t> value_size(const TiffEntry& entry);

struct TiffDirectory {
    std::int64_t offset = 0;
    std::vector<TiffEntry> entries;  // in file order
    std::uint64_t next = 0;          // the next directory of the chain, 0 at the end

    const TiffEntry* find(std::uint16_t tag) const;
};

// The most entries a directory may hold, and the most pages a chain may
// hold: far more than any picture has, few enough to keep a damaged file's
// walk short.
inline constexpr std::uint64_t max_directory_entries = 10'000;
inline constexpr int max_pages = 1'000;

// Reads the directory at offset. Throws format_error when it lies outside
// the file or holds more than max_directory_entries entries.
TiffDirectory read_directory(ByteSource& src, const TiffHeader& header, std::uint64_t offset);

// Calls visit for each directory of the page chain (IFD0, then each next
// one) with its page number. Throws format_error when the chain loops, runs
// outside the file or holds more than max_pages pages.
void walk_pages(ByteSource& src, const TiffHeader& header,
                const std::function<void(const TiffDirectory&, int page)>& visit);

// The most value bytes the directories of one file may hold in memory.
inline constexpr std::int64_t max_value_bytes = std::int64_t(64) << 20;

// What the values read so far have taken of max_value_bytes.
class ValueBudget {
public:
    // Throws format_error when n more bytes would pass the limit.
    void charge(std::uint64_t n);

private:
    std::int64_t left_ = max_value_bytes;
};

// The value's bytes as stored (in the file's byte order): from the value
// field when it fits there, else from the offset it holds. Throws
// format_error when the type is unknown, the value lies outside the file or
// passes the budget.
std::string read_value(ByteSource& src, const TiffHeader& header, const TiffEntry& entry, ValueBudget& budget);

// The numbers of a value of unsigned integer type (BYTE, SHORT, LONG, LONG8,
// IFD, IFD8), or nothing for another type.
std::optional<std::vector<std::uint64_t>> unsigned_values(std::uint16_t type, std::string_view value, bool big_endian);

// The first number of an entry whose value fits in its field (Compression,
// PhotometricInterpretation, Orientation ...), or nothing when the entry is
// not one such number.
std::optional<std::uint64_t> single_number(const TiffHeader& header, const TiffEntry& entry);

// The value with each element in the other byte order.
std::string swap_byte_order(std::string_view value, std::uint16_t type);

}  // namespace pixelvane
