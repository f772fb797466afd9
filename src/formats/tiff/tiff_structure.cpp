/*
 * Translates between a TIFF file's bytes and headers, directories and values. The parsed header
 * comes first, as its byte order and field widths steer the later reads. The page walk follows
 * each directory's link to the next; entries keep their value field undecoded until a caller asks
 * for the bytes or numbers. Offsets and counts from the file are checked against its size or a
 * fixed limit before they are used to read, and a failed check ends in a format error.
 */
#include "formats/tiff/tiff_structure.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "base/format_error.h"

namespace pixelvane {

namespace {

// The two sizes differ for rationals: 8 bytes hold two numbers of 4, and each is swapped on its
// own.
struct TypeRow {
    std::uint16_t type;
    std::size_t size;     // bytes of one value
    std::size_t element;  // the unit a change of byte order swaps
};

// clang-format off
constexpr TypeRow type_rows[] = {
    {.type = tiff_byte,      .size = 1, .element = 1},
    {.type = tiff_ascii,     .size = 1, .element = 1},
    {.type = tiff_short,     .size = 2, .element = 2},
    {.type = tiff_long,      .size = 4, .element = 4},
    {.type = tiff_rational,  .size = 8, .element = 4},
    {.type = tiff_sbyte,     .size = 1, .element = 1},
    {.type = tiff_undefined, .size = 1, .element = 1},
    {.type = tiff_sshort,    .size = 2, .element = 2},
    {.type = tiff_slong,     .size = 4, .element = 4},
    {.type = tiff_srational, .size = 8, .element = 4},
    {.type = tiff_float,     .size = 4, .element = 4},
    {.type = tiff_double,    .size = 8, .element = 8},
    {.type = tiff_ifd,       .size = 4, .element = 4},
    {.type = tiff_long8,     .size = 8, .element = 8},
    {.type = tiff_slong8,    .size = 8, .element = 8},
    {.type = tiff_ifd8,      .size = 8, .element = 8},
};
// clang-format on
static_assert(std::size(type_rows) == 16);

// Null for a number not in the table, such as 14 or 15; the size functions below turn that into 0,
// which their callers must handle before dividing or stepping by it.
const TypeRow* find_type(std::uint16_t type) {
    for (const TypeRow& row : type_rows)
        if (row.type == type) return &row;
    return nullptr;
}

// The magic numbers of a TIFF header's second field.
constexpr std::uint64_t classic_version = 42;
constexpr std::uint64_t big_tiff_version = 43;
constexpr std::uint64_t big_tiff_offset_size = 8;

// Raw layouts whose header holds a magic of their own in place of "II" 42 or
// "MM" 42, followed by the offset of a classic first directory.
struct RawMagic {
    // An entry with a NUL needs an explicit length: a view made from the bare literal would stop
    // at three characters and never equal the four-byte prefix it is compared with.
    std::string_view magic;
    bool big_endian;
};

// clang-format off
constexpr RawMagic raw_magics[] = {
    {.magic = "IIRO",                   .big_endian = false},  // Olympus ORF
    {.magic = "IIRS",                   .big_endian = false},  // Olympus ORF
    {.magic = "MMOR",                   .big_endian = true},   // Olympus ORF
    {.magic = std::string_view("IIU\0", 4), .big_endian = false},  // Panasonic RW2
};
// clang-format on

}  // namespace

std::size_t type_size(std::uint16_t type) {
    const TypeRow* row = find_type(type);
    return row ? row->size : 0;
}

std::size_t element_size(std::uint16_t type) {
    const TypeRow* row = find_type(type);
    return row ? row->element : 0;
}

std::uint64_t read_uint(std::string_view bytes, std::size_t at, std::size_t width, bool big_endian) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Visits the most significant byte first in either order, so the shift below serves both.
        // Little-endian 2A 00 takes position 1, then 0, and gives 42.
        const std::size_t pos = at + (big_endian ? i : width - 1 - i);
        const std::uint8_t b = pos < bytes.size() ? std::uint8_t(bytes[pos]) : 0;
        value = value << 8 | b;
    }
    return value;
}

// The inverse of read_uint: 300 in two bytes is 01 2C big-endian and 2C 01 little-endian. The
// value has to fit in width bytes, as higher bits are dropped.
void append_uint(std::string& out, std::uint64_t value, std::size_t width, bool big_endian) {
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
        out += char(std::uint8_t(value >> shift));
    }
}

std::optional<TiffHeader> parse_tiff_header(std::string_view head) {
    if (head.size() < 8) return std::nullopt;
    TiffHeader h;
    // Tested before the ordinary marks: these magics also begin with II or MM, but their next two
    // bytes are neither 42 nor 43, so the version check would refuse them.
    for (const RawMagic& raw : raw_magics) {
        if (head.substr(0, 4) != raw.magic) continue;
        h.big_endian = raw.big_endian;
        h.first_directory = read_uint(head, 4, 4, h.big_endian);
        return h;
    }
    if (head.substr(0, 2) == "MM") {
        h.big_endian = true;
    } else if (head.substr(0, 2) != "II") {
        return std::nullopt;
    }
    // Read in the order the mark just set: 2A 00 is 42 after II but 10752 after MM, which is
    // refused.
    const std::uint64_t version = read_uint(head, 2, 2, h.big_endian);
    if (version == classic_version) {
        h.first_directory = read_uint(head, 4, 4, h.big_endian);
        return h;
    }
    // Eight bytes were enough for a classic header; the BigTIFF one takes 16.
    if (version != big_tiff_version || head.size() < 16) return std::nullopt;
    if (read_uint(head, 4, 2, h.big_endian) != big_tiff_offset_size || read_uint(head, 6, 2, h.big_endian) != 0)
        return std::nullopt;
    h.big_tiff = true;
    h.first_directory = read_uint(head, 8, 8, h.big_endian);
    return h;
}

// Writes only the standard marks, so a header parsed from a raw maker's magic comes out as plain
// classic TIFF. The length equals header.size().
std::string header_bytes(const TiffHeader& header, std::uint64_t first_directory) {
    std::string out = header.big_endian ? "MM" : "II";
    if (header.big_tiff) {
        append_uint(out, big_tiff_version, 2, header.big_endian);
        append_uint(out, big_tiff_offset_size, 2, header.big_endian);
        append_uint(out, 0, 2, header.big_endian);
        append_uint(out, first_directory, 8, header.big_endian);
    } else {
        append_uint(out, classic_version, 2, header.big_endian);
        append_uint(out, first_directory, 4, header.big_endian);
    }
    return out;
}

std::optional<std::uint64_t> value_size(const TiffEntry& entry) {
    const std::size_t size = type_size(entry.type);
    // Nothing stored in a file reaches 2^62 bytes; the bound keeps the
    // product from wrapping.
    constexpr std::uint64_t limit = std::uint64_t(1) << 62;
    // The zero test must come first, as it guards the division. Without the bound, 2^61 values of
    // 8 bytes would wrap to a size of 0 and pass for a value held in the field.
    if (size == 0 || entry.count > limit / size) return std::nullopt;
    return entry.count * size;
}

// Scans in file order without relying on sorted tags; of duplicates, the first wins. The pointer
// lasts only while entries is left unchanged.
const TiffEntry* TiffDirectory::find(std::uint16_t tag) const {
    for (const TiffEntry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

TiffDirectory read_directory(ByteSource& src, const TiffHeader& header, std::uint64_t offset) {
    const std::uint64_t file_size = std::uint64_t(src.size());
    // The first test also turns away offset 0 and anything inside the header. The second comes
    // before the subtraction, which would otherwise wrap.
    if (offset < std::uint64_t(header.size()) || offset >= file_size || file_size - offset < header.count_size())
        fail_format("TIFF structure error: a directory at offset " + std::to_string(offset) + " lies outside the file");
    const bool big = header.big_endian;
    const std::string count_bytes = read_bytes(src, std::int64_t(offset), header.count_size());
    const std::uint64_t count = read_uint(count_bytes, 0, header.count_size(), big);
    // Checked before the size is computed: a BigTIFF count has 64 bits and could overflow the
    // multiplication.
    if (count > max_directory_entries)
        fail_format("TIFF structure error: a directory of " + std::to_string(count) + " entries at offset " +
                    std::to_string(offset));
    const std::uint64_t size = std::uint64_t(header.directory_size(count));
    if (size > file_size - offset)
        fail_format("TIFF structure error: the directory at offset " + std::to_string(offset) +
                    " runs past the end of the file");
    // Reads again from the count field, so positions below are relative to the directory's start.
    const std::string bytes = read_bytes(src, std::int64_t(offset), std::size_t(size));
    TiffDirectory dir;
    dir.offset = std::int64_t(offset);
    dir.entries.reserve(std::size_t(count));
    const std::size_t count_width = header.big_tiff ? 8 : 4;  // an entry's count field
    for (std::uint64_t i = 0; i < count; ++i) {
        // In classic TIFF the third entry (i = 2) starts at 2 + 2 * 12 = 26 and its value field at
        // 34.
        const std::size_t at = header.count_size() + std::size_t(i) * header.entry_size();
        TiffEntry e;
        e.tag = std::uint16_t(read_uint(bytes, at, 2, big));
        e.type = std::uint16_t(read_uint(bytes, at + 2, 2, big));
        e.count = read_uint(bytes, at + 4, count_width, big);
        // Kept as raw bytes, because whether they are the value or an offset depends on type and
        // count, which read_value settles.
        e.field = bytes.substr(at + 4 + count_width, header.field_size());
        dir.entries.push_back(std::move(e));
    }
    dir.next = read_uint(bytes, std::size_t(size) - header.field_size(), header.field_size(), big);
    return dir;
}

void walk_pages(ByteSource& src, const TiffHeader& header,
                const std::function<void(const TiffDirectory&, int page)>& visit) {
    if (header.first_directory == 0) fail_format("TIFF structure error: the file holds no directory");
    std::set<std::uint64_t> visited;
    std::uint64_t offset = header.first_directory;
    for (int page = 0; offset != 0; ++page) {
        // Reached only when another page follows, so a chain of exactly max_pages passes.
        if (page == max_pages) fail_format("TIFF structure error: more than " + std::to_string(max_pages) + " pages");
        if (!visited.insert(offset).second)
            fail_format("TIFF structure error: the page chain loops back to offset " + std::to_string(offset));
        const TiffDirectory dir = read_directory(src, header, offset);
        // Runs before the next directory is read, so a caller may have handled earlier pages when
        // a later one throws.
        visit(dir, page);
        offset = dir.next;
    }
}

// left_ never goes below zero, which makes the unsigned comparison sound. A charge equal to what
// is left passes, and a refused one takes nothing.
void ValueBudget::charge(std::uint64_t n) {
    if (n > std::uint64_t(left_))
        fail_format("TIFF structure error: the directories' values pass " + std::to_string(max_value_bytes >> 20) +
                    " MiB");
    left_ -= std::int64_t(n);
}

std::string read_value(ByteSource& src, const TiffHeader& header, const TiffEntry& entry, ValueBudget& budget) {
    const std::optional<std::uint64_t> size = value_size(entry);
    if (!size)
        fail_format("TIFF structure error: tag " + std::to_string(entry.tag) + " has the unknown type " +
                    std::to_string(entry.type));
    // Values in the field start at its first byte, so one SHORT is the first two of four bytes and
    // the rest is padding. They cost no budget.
    if (*size <= header.field_size()) return entry.field.substr(0, std::size_t(*size));
    const std::uint64_t offset = read_uint(entry.field, 0, header.field_size(), header.big_endian);
    const std::uint64_t file_size = std::uint64_t(src.size());
    // With offset known to be within the file, the subtraction cannot wrap; adding offset and size
    // instead could.
    if (offset > file_size || *size > file_size - offset)
        fail_format("TIFF structure error: the value of tag " + std::to_string(entry.tag) +
                    " runs past the end of the file");
    // Charged before the read, so a value over the limit is never loaded.
    budget.charge(*size);
    return read_bytes(src, std::int64_t(offset), std::size_t(*size));
}

std::optional<std::vector<std::uint64_t>> unsigned_values(std::uint16_t type, std::string_view value, bool big_endian) {
    switch (type) {
        case tiff_byte:
        case tiff_short:
        case tiff_long:
        case tiff_long8:
        case tiff_ifd:
        case tiff_ifd8:
            break;
        default:
            return std::nullopt;
    }
    const std::size_t width = type_size(type);
    std::vector<std::uint64_t> numbers;
    numbers.reserve(value.size() / width);
    // The accepted types all have a table row, so width is not 0. A trailing part of a number is
    // ignored: five bytes of SHORT give two numbers.
    for (std::size_t at = 0; at + width <= value.size(); at += width)
        numbers.push_back(read_uint(value, at, width, big_endian));
    return numbers;
}

std::optional<std::uint64_t> single_number(const TiffHeader& header, const TiffEntry& entry) {
    const std::optional<std::uint64_t> size = value_size(entry);
    if (!size || entry.count == 0 || *size > header.field_size()) return std::nullopt;
    // Cut to the value's size so that padding is not read as further numbers. A count above 1 is
    // accepted while it fits: SHORTs 8, 8 in a classic field give 8.
    const std::optional<std::vector<std::uint64_t>> numbers =
        unsigned_values(entry.type, std::string_view(entry.field).substr(0, std::size_t(*size)), header.big_endian);
    if (!numbers || numbers->empty()) return std::nullopt;
    return numbers->front();
}

std::string swap_byte_order(std::string_view value, std::uint16_t type) {
    std::string out(value);
    const std::size_t width = element_size(type);
    // Single bytes need no swap, and an unknown type's width of 0 would keep the loop from ever
    // advancing.
    if (width <= 1) return out;
    // Reverses each element in place, keeping their order: the rational 1/2 goes from 01 00 00 00
    // 02 00 00 00 to 00 00 00 01 00 00 00 02.
    for (std::size_t at = 0; at + width <= out.size(); at += width)
        std::reverse(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + width));
    return out;
}

}  // namespace pixelvane
