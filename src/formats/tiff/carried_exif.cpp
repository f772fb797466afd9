#include "formats/tiff/carried_exif.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

#include "base/format_error.h"
#include "formats/tiff/tiff_tags.h"

namespace pixelvane {

namespace {

// Tags whose values are offsets into the structure that holds them: they
// mean nothing in another file.
// clang-format off
constexpr std::uint16_t offset_tags[] = {
    273,    // StripOffsets
    279,    // StripByteCounts
    288,    // FreeOffsets
    289,    // FreeByteCounts
    324,    // TileOffsets
    325,    // TileByteCounts
    330,    // SubIFDs
    513,    // JPEGInterchangeFormat
    514,    // JPEGInterchangeFormatLength
    34665,  // ExifIFD
    34853,  // GPSInfo
    40965,  // InteropIFD
};
// clang-format on
static_assert(std::size(offset_tags) == 12);

bool is_offset_tag(std::uint16_t tag) {
    return std::find(std::begin(offset_tags), std::end(offset_tags), tag) != std::end(offset_tags);
}

// The sub-directories a directory of the structure may carry.
struct SubDirectoryRow {
    std::uint16_t parent;  // 0 for IFD0
    std::uint16_t tag;
};

// clang-format off
constexpr SubDirectoryRow sub_directory_rows[] = {
    {.parent = 0,                  .tag = tiff_tag::exif_ifd},
    {.parent = 0,                  .tag = tiff_tag::gps_ifd},
    {.parent = tiff_tag::exif_ifd, .tag = tiff_tag::interop_ifd},
};
// clang-format on
static_assert(std::size(sub_directory_rows) == 3);

bool is_sub_directory(std::uint16_t parent, std::uint16_t tag) {
    for (const SubDirectoryRow& row : sub_directory_rows)
        if (row.parent == parent && row.tag == tag) return true;
    return false;
}

bool fits_flavour(const TiffHeader& header, std::uint16_t type) {
    if (type_size(type) == 0) return false;
    return header.big_tiff || (type != tiff_long8 && type != tiff_slong8 && type != tiff_ifd8);
}

// What a reader takes from IFD0 besides its Exif and GPS pointers.
enum class Ifd0Entries {
    metadata,  // the entries that do not describe the image
    all,       // every entry but the offsets, up to a size
};

// The most bytes of one value a metadata structure takes (larger ones, such
// as Photoshop layer data, are left out).
constexpr std::uint64_t max_structure_value = std::uint64_t(1) << 20;

class CarriedReader {
public:
    CarriedReader(ByteSource& src, const TiffHeader& from, const TiffHeader& to, Ifd0Entries ifd0, ValueBudget& budget)
        : src_(src), from_(from), to_(to), ifd0_(ifd0), budget_(budget) {}

    // The carried entries of the directory at offset, and its sub-directories
    // in children. parent names the directory (0 for IFD0).
    std::vector<PlannedEntry> read(std::uint64_t offset, std::uint16_t parent,
                                   std::vector<PlannedDirectory>& children) {
        if (!visited_.insert(offset).second) fail_format("the Exif to carry holds a directory twice");
        const TiffDirectory dir = read_directory(src_, from_, offset);
        std::vector<PlannedEntry> entries;
        std::set<std::uint16_t> seen;
        for (const TiffEntry& e : dir.entries) {
            if (!seen.insert(e.tag).second) continue;  // the first of a repeated tag counts
            if (is_sub_directory(parent, e.tag)) {
                add_sub_directory(e, entries, children);
                continue;
            }
            if (!carries(parent, e)) continue;
            PlannedEntry p{
                .tag = e.tag, .type = e.type, .count = e.count, .value = read_value(src_, from_, e, budget_)};
            if (from_.big_endian != to_.big_endian) p.value = swap_byte_order(p.value, e.type);
            entries.push_back(std::move(p));
        }
        std::sort(entries.begin(), entries.end(),
                  [](const PlannedEntry& a, const PlannedEntry& b) { return a.tag < b.tag; });
        return entries;
    }

private:
    bool carries(std::uint16_t parent, const TiffEntry& e) const {
        if (parent == 0 && ifd0_ == Ifd0Entries::metadata && is_kept_tag(e.tag)) return false;
        if (is_offset_tag(e.tag) || e.type == tiff_ifd || e.type == tiff_ifd8 || !fits_flavour(to_, e.type))
            return false;
        if (!to_.big_tiff && e.count > 0xFFFF'FFFF) return false;
        if (ifd0_ == Ifd0Entries::metadata) return true;
        const std::optional<std::uint64_t> size = value_size(e);
        return size && *size <= max_structure_value;
    }

    void add_sub_directory(const TiffEntry& e, std::vector<PlannedEntry>& entries,
                           std::vector<PlannedDirectory>& children) {
        const std::optional<std::uint64_t> offset = e.count == 1 ? single_number(from_, e) : std::nullopt;
        if (!offset || *offset == 0) return;
        PlannedDirectory child;
        child.entries = read(*offset, e.tag, child.children);
        if (child.entries.empty()) return;
        const std::uint16_t pointer_type = to_.big_tiff ? tiff_ifd8 : tiff_long;
        entries.push_back({.tag = e.tag,
                           .type = pointer_type,
                           .count = 1,
                           .value = std::string(type_size(pointer_type), '\0'),
                           .children = {children.size()}});
        children.push_back(std::move(child));
    }

    ByteSource& src_;
    TiffHeader from_;
    TiffHeader to_;
    Ifd0Entries ifd0_;
    ValueBudget& budget_;
    std::set<std::uint64_t> visited_;
};

}  // namespace

CarriedExif read_carried_exif(std::string_view tiff, const TiffHeader& copy_header, ValueBudget& budget) {
    const std::optional<TiffHeader> from = parse_tiff_header(tiff.substr(0, 16));
    if (!from || (tiff.substr(0, 2) != "II" && tiff.substr(0, 2) != "MM"))
        fail_format("the Exif to carry is not a TIFF structure");
    CarriedExif carried;
    if (from->first_directory == 0) return carried;
    MemoryBytes src(tiff);
    CarriedReader reader(src, *from, copy_header, Ifd0Entries::metadata, budget);
    carried.entries = reader.read(from->first_directory, 0, carried.children);
    return carried;
}

std::string metadata_structure(ByteSource& src, const TiffHeader& header, ValueBudget& budget) {
    const TiffHeader classic{.big_endian = header.big_endian, .big_tiff = false, .first_directory = 0};
    CarriedReader reader(src, header, classic, Ifd0Entries::all, budget);
    std::vector<PlannedDirectory> ifd0(1);
    ifd0.front().entries = reader.read(header.first_directory, 0, ifd0.front().children);
    const std::uint64_t start = std::uint64_t(classic.size());
    const std::uint64_t end = lay_out_directories(ifd0, classic, start);
    if (end > 0xFFFF'FFFF) fail_format("the metadata directories pass 4 GiB");
    StringSink out(src);
    out.write(header_bytes(classic, ifd0.front().at));
    write_directories(ifd0, classic, start, out);
    return std::move(out.out);
}

}  // namespace pixelvane
