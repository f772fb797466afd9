#include "formats/common/kept_exif.h"

#include <algorithm>
#include <iterator>

#include "base/end_ind.h"
#include "formats/common/exif_orientation.h"

namespace pixelvane {

namespace {

enum : std::uint16_t {
    tag_orientation = 0x0112,
    tag_make = 0x010F,
    tag_model = 0x0110,
    tag_artist = 0x013B,
    tag_copyright = 0x8298,
    tag_exif_pointer = 0x8769,
    tag_gps_pointer = 0x8825,
};

enum : std::uint16_t { type_ascii = 2, type_short = 3, type_long = 4 };

struct GroupRow {
    ExifDirectory directory;
    std::uint16_t tag;
    KeepGroup group;
};

// clang-format off
constexpr GroupRow group_rows[] = {
    {.directory = ExifDirectory::ifd0, .tag = tag_make,      .group = KeepGroup::camera},     // Make
    {.directory = ExifDirectory::ifd0, .tag = tag_model,     .group = KeepGroup::camera},     // Model
    {.directory = ExifDirectory::ifd0, .tag = tag_artist,    .group = KeepGroup::copyright},  // Artist
    {.directory = ExifDirectory::ifd0, .tag = tag_copyright, .group = KeepGroup::copyright},  // Copyright
    {.directory = ExifDirectory::exif, .tag = 0x829A,        .group = KeepGroup::camera},     // ExposureTime
    {.directory = ExifDirectory::exif, .tag = 0x829D,        .group = KeepGroup::camera},     // FNumber
    {.directory = ExifDirectory::exif, .tag = 0x8822,        .group = KeepGroup::camera},     // ExposureProgram
    {.directory = ExifDirectory::exif, .tag = 0x8827,        .group = KeepGroup::camera},     // ISO (PhotographicSensitivity)
    {.directory = ExifDirectory::exif, .tag = 0x9003,        .group = KeepGroup::date},       // DateTimeOriginal
    {.directory = ExifDirectory::exif, .tag = 0x9004,        .group = KeepGroup::date},       // DateTimeDigitized
    {.directory = ExifDirectory::exif, .tag = 0x9011,        .group = KeepGroup::date},       // OffsetTimeOriginal
    {.directory = ExifDirectory::exif, .tag = 0x9012,        .group = KeepGroup::date},       // OffsetTimeDigitized
    {.directory = ExifDirectory::exif, .tag = 0x9204,        .group = KeepGroup::camera},     // ExposureBiasValue
    {.directory = ExifDirectory::exif, .tag = 0x9207,        .group = KeepGroup::camera},     // MeteringMode
    {.directory = ExifDirectory::exif, .tag = 0x9209,        .group = KeepGroup::camera},     // Flash
    {.directory = ExifDirectory::exif, .tag = 0x920A,        .group = KeepGroup::camera},     // FocalLength
    {.directory = ExifDirectory::exif, .tag = 0x9291,        .group = KeepGroup::date},       // SubSecTimeOriginal
    {.directory = ExifDirectory::exif, .tag = 0x9292,        .group = KeepGroup::date},       // SubSecTimeDigitized
    {.directory = ExifDirectory::exif, .tag = 0xA403,        .group = KeepGroup::camera},     // WhiteBalance
    {.directory = ExifDirectory::exif, .tag = 0xA405,        .group = KeepGroup::camera},     // FocalLengthIn35mmFilm
    {.directory = ExifDirectory::exif, .tag = 0xA433,        .group = KeepGroup::camera},     // LensMake
    {.directory = ExifDirectory::exif, .tag = 0xA434,        .group = KeepGroup::camera},     // LensModel
};
// clang-format on

struct GroupName {
    std::string_view name;
    KeepGroup group;
};

constexpr GroupName group_names[] = {
    {"date", KeepGroup::date},
    {"camera", KeepGroup::camera},
    {"copyright", KeepGroup::copyright},
    {"location", KeepGroup::location},
};

constexpr std::int64_t max_entries = 1000;
constexpr std::uint32_t max_value_size = std::uint32_t(1) << 20;

std::uint32_t component_size(std::uint16_t type) {
    // BYTE ASCII SHORT LONG RATIONAL SBYTE UNDEFINED SSHORT SLONG SRATIONAL FLOAT DOUBLE
    constexpr std::uint32_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < std::size(sizes) ? sizes[type] : 0;
}

// A directory of the source, read with bounds checked: positions are
// 1-based in tEndInd, offsets count from the byte-order mark.
std::vector<ExifEntry> read_directory(const tEndInd& t, std::uint32_t offset) {
    std::vector<ExifEntry> entries;
    const std::int64_t size = std::int64_t(t.block.size());
    const std::int64_t dir = 1 + std::int64_t(offset);
    if (offset < 8 || dir + 2 > size + 1) return entries;
    const std::int64_t count = std::min<std::int64_t>(t.read16(dir), max_entries);
    for (std::int64_t n = 0; n < count; ++n) {
        const std::int64_t at = dir + 2 + 12 * n;
        if (at + 12 > size + 1) break;
        ExifEntry e{.tag = t.read16(at), .type = t.read16(at + 2), .count = std::uint32_t(t.read32(at + 4))};
        const std::uint64_t bytes = std::uint64_t(component_size(e.type)) * e.count;
        if (bytes == 0 || bytes > max_value_size) continue;
        const std::int64_t value_at = bytes <= 4 ? at + 8 : 1 + std::int64_t(std::uint32_t(t.read32(at + 8)));
        if (value_at + std::int64_t(bytes) > size + 1) continue;
        e.value = t.block.substr(std::size_t(value_at - 1), std::size_t(bytes));
        entries.push_back(std::move(e));
    }
    return entries;
}

const ExifEntry* find_entry(const std::vector<ExifEntry>& entries, std::uint16_t tag) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const ExifEntry& e) { return e.tag == tag; });
    return it == entries.end() ? nullptr : &*it;
}

std::uint32_t pointer_value(const tEndInd& t, const ExifEntry* e) {
    if (!e || (e->type != type_long && e->type != 13) || e->count != 1) return 0;
    tEndInd v;
    v.byte_order_big_endian = t.byte_order_big_endian;
    v.block = e->value;
    return std::uint32_t(v.read32(1));
}

std::vector<ExifEntry> kept_of(const std::vector<ExifEntry>& all, ExifDirectory directory, KeepGroups groups) {
    std::vector<ExifEntry> kept;
    for (const ExifEntry& e : all) {
        const std::optional<KeepGroup> g = group_of_tag(directory, e.tag);
        if (g && keeps(groups, *g)) kept.push_back(e);
    }
    return kept;
}

ExifEntry ascii_entry(std::uint16_t tag, const std::string& text) {
    std::string value = text.substr(0, text.find('\0'));
    value += '\0';
    return {.tag = tag, .type = type_ascii, .count = std::uint32_t(value.size()), .value = value};
}

void put16(std::string& out, std::size_t at, unsigned v, bool big) {
    out[at] = char(big ? (v >> 8) & 0xFF : v & 0xFF);
    out[at + 1] = char(big ? v & 0xFF : (v >> 8) & 0xFF);
}

void put32(std::string& out, std::size_t at, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = char((v >> (big ? 24 - 8 * i : 8 * i)) & 0xFF);
}

std::uint32_t directory_size(std::size_t entries) { return std::uint32_t(2 + 12 * entries + 4); }

std::uint32_t values_size(const std::vector<ExifEntry>& entries) {
    std::uint32_t size = 0;
    for (const ExifEntry& e : entries)
        if (e.value.size() > 4) size += std::uint32_t((e.value.size() + 1) & ~std::size_t(1));
    return size;
}

// Writes one directory at `at` and its values right after it; answers the
// offset past them.
std::uint32_t put_directory(std::string& out, std::uint32_t at, std::vector<ExifEntry> entries, bool big) {
    std::sort(entries.begin(), entries.end(), [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
    put16(out, at, unsigned(entries.size()), big);
    std::uint32_t value_at = at + directory_size(entries.size());
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const ExifEntry& e = entries[n];
        const std::size_t entry = at + 2 + 12 * n;
        put16(out, entry, e.tag, big);
        put16(out, entry + 2, e.type, big);
        put32(out, entry + 4, e.count, big);
        if (e.value.size() <= 4) {
            out.replace(entry + 8, e.value.size(), e.value);
        } else {
            put32(out, entry + 8, value_at, big);
            out.replace(value_at, e.value.size(), e.value);
            value_at += std::uint32_t((e.value.size() + 1) & ~std::size_t(1));
        }
    }
    put32(out, at + 2 + 12 * entries.size(), 0, big);  // no next directory
    return value_at;
}

ExifEntry pointer_entry(std::uint16_t tag, std::uint32_t offset, bool big) {
    std::string value(4, '\0');
    put32(value, 0, offset, big);
    return {.tag = tag, .type = type_long, .count = 1, .value = value};
}

}  // namespace

std::optional<KeepGroups> parse_keep_groups(std::string_view list) {
    KeepGroups groups = 0;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        const auto* row = std::find_if(std::begin(group_names), std::end(group_names),
                                       [&](const GroupName& g) { return g.name == name; });
        if (row == std::end(group_names)) return std::nullopt;
        groups |= unsigned(row->group);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
        if (list.empty()) return std::nullopt;
    }
    if (groups == 0) return std::nullopt;
    return groups;
}

std::string keep_group_names(KeepGroups groups) {
    std::string names;
    for (const GroupName& g : group_names)
        if (keeps(groups, g.group)) names += (names.empty() ? "" : ",") + std::string(g.name);
    return names;
}

std::optional<KeepGroup> group_of_tag(ExifDirectory directory, std::uint16_t tag) {
    if (directory == ExifDirectory::gps) return KeepGroup::location;
    for (const GroupRow& row : group_rows)
        if (row.directory == directory && row.tag == tag) return row.group;
    return std::nullopt;
}

ExifEntries select_kept_entries(std::string_view tiff, KeepGroups groups, const FallbackTexts& fallback) {
    tEndInd t;
    t.set_block(std::string(tiff));
    const bool mm = t.byte_at(1) == 'M' && t.byte_at(2) == 'M';
    const bool ii = t.byte_at(1) == 'I' && t.byte_at(2) == 'I';
    t.byte_order_big_endian = !ii;
    ExifEntries kept{.big_endian = !ii};
    if ((mm || ii) && t.read16(3) == 42) {
        const std::vector<ExifEntry> ifd0 = read_directory(t, std::uint32_t(t.read32(5)));
        kept.ifd0 = kept_of(ifd0, ExifDirectory::ifd0, groups);
        if (const ExifEntry* o = find_entry(ifd0, tag_orientation);
            o && o->type == type_short && o->count == 1 && carries_orientation(tiff_orientation(tiff)))
            kept.ifd0.push_back(*o);
        if (const std::uint32_t at = pointer_value(t, find_entry(ifd0, tag_exif_pointer)))
            kept.exif = kept_of(read_directory(t, at), ExifDirectory::exif, groups);
        if (const std::uint32_t at = pointer_value(t, find_entry(ifd0, tag_gps_pointer)))
            kept.gps = kept_of(read_directory(t, at), ExifDirectory::gps, groups);
    }
    if (keeps(groups, KeepGroup::copyright)) {
        if (fallback.copyright && !find_entry(kept.ifd0, tag_copyright))
            kept.ifd0.push_back(ascii_entry(tag_copyright, *fallback.copyright));
        if (fallback.artist && !find_entry(kept.ifd0, tag_artist))
            kept.ifd0.push_back(ascii_entry(tag_artist, *fallback.artist));
    }
    return kept;
}

std::string write_exif_structure(const ExifEntries& entries) {
    if (entries.empty()) return {};
    const bool big = entries.big_endian;
    std::vector<ExifEntry> ifd0 = entries.ifd0;
    // The pointers are placeholders until the layout is known; their size
    // counts already.
    if (!entries.exif.empty()) ifd0.push_back(pointer_entry(tag_exif_pointer, 0, big));
    if (!entries.gps.empty()) ifd0.push_back(pointer_entry(tag_gps_pointer, 0, big));
    const std::uint32_t ifd0_end = 8 + directory_size(ifd0.size()) + values_size(ifd0);
    const std::uint32_t exif_at = ifd0_end;
    const std::uint32_t exif_end =
        entries.exif.empty() ? exif_at : exif_at + directory_size(entries.exif.size()) + values_size(entries.exif);
    const std::uint32_t gps_at = exif_end;
    const std::uint32_t total =
        entries.gps.empty() ? gps_at : gps_at + directory_size(entries.gps.size()) + values_size(entries.gps);
    for (ExifEntry& e : ifd0) {
        if (e.tag == tag_exif_pointer) e = pointer_entry(tag_exif_pointer, exif_at, big);
        if (e.tag == tag_gps_pointer) e = pointer_entry(tag_gps_pointer, gps_at, big);
    }
    std::string out(total, '\0');
    out[0] = out[1] = big ? 'M' : 'I';
    put16(out, 2, 42, big);
    put32(out, 4, 8, big);
    put_directory(out, 8, ifd0, big);
    if (!entries.exif.empty()) put_directory(out, exif_at, entries.exif, big);
    if (!entries.gps.empty()) put_directory(out, gps_at, entries.gps, big);
    return out;
}

}  // namespace pixelvane
