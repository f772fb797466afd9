#include "formats/common/kept_exif.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "formats/common/exif_orientation.h"
#include "formats/common/limits.h"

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

enum : std::uint16_t {
    type_byte = 1,
    type_ascii = 2,
    type_short = 3,
    type_long = 4,
    type_rational = 5,
    type_undefined = 7,
    type_srational = 10,
    type_ifd = 13,
};

using enum ExifDirectory;
using enum KeepGroup;

// The tags each group keeps, with the type and count the Exif standard
// gives them; for a count the standard leaves open, the most kept.
constexpr std::uint32_t longest = max_kept_value_size;  // an open count: a text or byte string
// clang-format off
constexpr KeptTag kept_tag_table[] = {
    {ifd0, tag_make,      camera,    type_ascii,     longest, false},  // Make
    {ifd0, tag_model,     camera,    type_ascii,     longest, false},  // Model
    {ifd0, tag_artist,    copyright, type_ascii,     longest, false},  // Artist
    {ifd0, tag_copyright, copyright, type_ascii,     longest, false},  // Copyright
    {exif, 0x829A,        camera,    type_rational,  1,    true},   // ExposureTime
    {exif, 0x829D,        camera,    type_rational,  1,    true},   // FNumber
    {exif, 0x8822,        camera,    type_short,     1,    true},   // ExposureProgram
    {exif, 0x8827,        camera,    type_short,     2,    false},  // ISO (PhotographicSensitivity)
    {exif, 0x9003,        date,      type_ascii,     20,   true},   // DateTimeOriginal
    {exif, 0x9004,        date,      type_ascii,     20,   true},   // DateTimeDigitized
    {exif, 0x9011,        date,      type_ascii,     7,    true},   // OffsetTimeOriginal
    {exif, 0x9012,        date,      type_ascii,     7,    true},   // OffsetTimeDigitized
    {exif, 0x9204,        camera,    type_srational, 1,    true},   // ExposureBiasValue
    {exif, 0x9207,        camera,    type_short,     1,    true},   // MeteringMode
    {exif, 0x9209,        camera,    type_short,     1,    true},   // Flash
    {exif, 0x920A,        camera,    type_rational,  1,    true},   // FocalLength
    {exif, 0x9291,        date,      type_ascii,     10,   false},  // SubSecTimeOriginal
    {exif, 0x9292,        date,      type_ascii,     10,   false},  // SubSecTimeDigitized
    {exif, 0xA403,        camera,    type_short,     1,    true},   // WhiteBalance
    {exif, 0xA405,        camera,    type_short,     1,    true},   // FocalLengthIn35mmFilm
    {exif, 0xA432,        camera,    type_rational,  4,    true},   // LensSpecification
    {exif, 0xA433,        camera,    type_ascii,     longest, false},  // LensMake
    {exif, 0xA434,        camera,    type_ascii,     longest, false},  // LensModel
    {gps,  0x00,          location,  type_byte,      4,    true},   // GPSVersionID
    {gps,  0x01,          location,  type_ascii,     2,    true},   // GPSLatitudeRef
    {gps,  0x02,          location,  type_rational,  3,    true},   // GPSLatitude
    {gps,  0x03,          location,  type_ascii,     2,    true},   // GPSLongitudeRef
    {gps,  0x04,          location,  type_rational,  3,    true},   // GPSLongitude
    {gps,  0x05,          location,  type_byte,      1,    true},   // GPSAltitudeRef
    {gps,  0x06,          location,  type_rational,  1,    true},   // GPSAltitude
    {gps,  0x07,          location,  type_rational,  3,    true},   // GPSTimeStamp
    {gps,  0x08,          location,  type_ascii,     longest, false},  // GPSSatellites
    {gps,  0x09,          location,  type_ascii,     2,    true},   // GPSStatus
    {gps,  0x0A,          location,  type_ascii,     2,    true},   // GPSMeasureMode
    {gps,  0x0B,          location,  type_rational,  1,    true},   // GPSDOP
    {gps,  0x0C,          location,  type_ascii,     2,    true},   // GPSSpeedRef
    {gps,  0x0D,          location,  type_rational,  1,    true},   // GPSSpeed
    {gps,  0x0E,          location,  type_ascii,     2,    true},   // GPSTrackRef
    {gps,  0x0F,          location,  type_rational,  1,    true},   // GPSTrack
    {gps,  0x10,          location,  type_ascii,     2,    true},   // GPSImgDirectionRef
    {gps,  0x11,          location,  type_rational,  1,    true},   // GPSImgDirection
    {gps,  0x12,          location,  type_ascii,     longest, false},  // GPSMapDatum
    {gps,  0x13,          location,  type_ascii,     2,    true},   // GPSDestLatitudeRef
    {gps,  0x14,          location,  type_rational,  3,    true},   // GPSDestLatitude
    {gps,  0x15,          location,  type_ascii,     2,    true},   // GPSDestLongitudeRef
    {gps,  0x16,          location,  type_rational,  3,    true},   // GPSDestLongitude
    {gps,  0x17,          location,  type_ascii,     2,    true},   // GPSDestBearingRef
    {gps,  0x18,          location,  type_rational,  1,    true},   // GPSDestBearing
    {gps,  0x19,          location,  type_ascii,     2,    true},   // GPSDestDistanceRef
    {gps,  0x1A,          location,  type_rational,  1,    true},   // GPSDestDistance
    {gps,  0x1B,          location,  type_undefined, longest, false},  // GPSProcessingMethod
    {gps,  0x1C,          location,  type_undefined, longest, false},  // GPSAreaInformation
    {gps,  0x1D,          location,  type_ascii,     11,   true},   // GPSDateStamp
    {gps,  0x1E,          location,  type_short,     1,    true},   // GPSDifferential
    {gps,  0x1F,          location,  type_rational,  1,    true},   // GPSHPositioningError
};
// clang-format on

std::uint32_t component_size(std::uint16_t type) {
    // BYTE ASCII SHORT LONG RATIONAL SBYTE UNDEFINED SSHORT SLONG SRATIONAL FLOAT DOUBLE IFD
    constexpr std::uint32_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(sizes) ? sizes[type] : 0;
}

const KeptTag* kept_row(ExifDirectory directory, std::uint16_t tag) {
    for (const KeptTag& row : kept_tag_table)
        if (row.directory == directory && row.tag == tag) return &row;
    return nullptr;
}

// A directory entry of the source as it stands: offsets count from the
// byte-order mark.
struct SourceEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t field_at = 0;  // the 4 bytes that hold the value or its offset
    std::uint64_t size() const { return std::uint64_t(component_size(type)) * count; }
};

// The source's TIFF structure, read with every offset checked and within
// the budgets of one file: directories are read whole once, values only
// where asked for.
class SourceStructure {
public:
    explicit SourceStructure(std::string_view tiff)
        : tiff_(tiff),
          big_endian_(!tiff.starts_with("II")),
          readable_((tiff.starts_with("II") || tiff.starts_with("MM")) && u16(2) == 42) {}

    bool readable() const { return readable_; }
    bool big_endian() const { return big_endian_; }
    std::uint32_t first_directory() const { return u32(4); }

    // The entries of the directory at offset, in their order; none when it
    // lies outside the structure or overlaps a directory read before. The
    // entries past the structure's end or the entry budget are left out.
    std::vector<SourceEntry> read_directory(std::uint32_t offset) {
        std::vector<SourceEntry> entries;
        if (offset < 8 || std::uint64_t(offset) + 2 > tiff_.size()) return entries;
        const std::uint64_t count = u16(offset);
        const std::uint64_t end = offset + 2 + 12 * count + 4;
        for (const auto& [from, to] : directories_read_)
            if (offset < to && from < end) return entries;
        directories_read_.emplace_back(offset, end);
        for (std::uint64_t n = 0; n < count && entries_left_ > 0; ++n, --entries_left_) {
            const std::uint64_t at = offset + 2 + 12 * n;
            if (at + 12 > tiff_.size()) break;
            entries.push_back({.tag = u16(at), .type = u16(at + 2), .count = u32(at + 4), .field_at = at + 8});
        }
        return entries;
    }

    // The first `wanted` bytes of the entry's value; nothing when the value
    // does not lie whole inside the structure or the value budget is spent.
    std::optional<std::string> value_bytes(const SourceEntry& e, std::uint64_t wanted) const {
        const std::uint64_t size = e.size();
        const std::uint64_t at = size <= 4 ? e.field_at : u32(e.field_at);
        if (size == 0 || at + size > tiff_.size()) return std::nullopt;
        wanted = std::min(wanted, size);
        if (std::int64_t(wanted) > value_bytes_left_) return std::nullopt;
        value_bytes_left_ -= std::int64_t(wanted);
        return std::string(tiff_.substr(at, wanted));
    }

    std::uint16_t u16(std::uint64_t at) const {
        if (at + 2 > tiff_.size()) return 0;
        const unsigned a = std::uint8_t(tiff_[at]), b = std::uint8_t(tiff_[at + 1]);
        return std::uint16_t(big_endian_ ? a << 8 | b : b << 8 | a);
    }

    std::uint32_t u32(std::uint64_t at) const {
        const std::uint32_t hi = u16(big_endian_ ? at : at + 2), lo = u16(big_endian_ ? at + 2 : at);
        return at + 4 > tiff_.size() ? 0 : hi << 16 | lo;
    }

private:
    std::string_view tiff_;
    bool big_endian_;
    bool readable_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> directories_read_{};
    std::int64_t entries_left_ = max_kept_scan_entries;
    mutable std::int64_t value_bytes_left_ = max_kept_value_bytes;
};

// The first entry of a tag number, if any.
const SourceEntry* first_of(const std::vector<SourceEntry>& entries, std::uint16_t tag) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const SourceEntry& e) { return e.tag == tag; });
    return it == entries.end() ? nullptr : &*it;
}

// The directory a pointer of IFD0 leads to; 0 (no directory) when the
// pointer is missing or not one LONG.
std::uint32_t pointer_target(const SourceStructure& s, const std::vector<SourceEntry>& ifd0, std::uint16_t tag) {
    const SourceEntry* e = first_of(ifd0, tag);
    if (!e || (e->type != type_long && e->type != type_ifd) || e->count != 1) return 0;
    return s.u32(e->field_at);
}

// The entries of a source directory that the groups keep, in kept form; the
// first of a repeated tag number counts alone.
std::vector<ExifEntry> kept_of(const SourceStructure& s, const std::vector<SourceEntry>& entries,
                               ExifDirectory directory, KeepGroups groups) {
    std::vector<ExifEntry> kept;
    std::set<std::uint16_t> seen;
    for (const SourceEntry& e : entries) {
        if (!seen.insert(e.tag).second) continue;
        const KeptTag* row = kept_row(directory, e.tag);
        if (!row || !keeps(groups, row->group) || e.type != row->type) continue;
        if (row->type != type_ascii && (e.count == 0 || e.count > row->count)) continue;
        const std::optional<std::string> value = s.value_bytes(e, std::uint64_t(component_size(e.type)) * row->count);
        if (!value) continue;
        if (std::optional<ExifEntry> k = kept_form(directory, {e.tag, e.type, e.count, *value}, groups))
            kept.push_back(std::move(*k));
    }
    return kept;
}

// The Orientation of IFD0 when it turns the picture.
std::optional<ExifEntry> orientation_of(const SourceStructure& s, const std::vector<SourceEntry>& ifd0) {
    const SourceEntry* o = first_of(ifd0, tag_orientation);
    if (!o || o->type != type_short || o->count != 1 || !carries_orientation(s.u16(o->field_at))) return std::nullopt;
    const std::optional<std::string> value = s.value_bytes(*o, 2);
    if (!value) return std::nullopt;
    return ExifEntry{.tag = tag_orientation, .type = type_short, .count = 1, .value = *value};
}

// A fallback text as the ASCII entry of a tag kept in IFD0.
std::optional<ExifEntry> ascii_entry(std::uint16_t tag, const std::string& text) {
    return kept_form(ifd0, {.tag = tag, .type = type_ascii, .count = std::uint32_t(text.size()), .value = text},
                     unsigned(copyright));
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

std::span<const KeptTag> kept_tags() { return kept_tag_table; }

std::optional<KeepGroup> group_of_tag(ExifDirectory directory, std::uint16_t tag) {
    if (const KeptTag* row = kept_row(directory, tag)) return row->group;
    return std::nullopt;
}

std::optional<ExifEntry> kept_form(ExifDirectory directory, const ExifEntry& entry, KeepGroups groups) {
    const KeptTag* row = kept_row(directory, entry.tag);
    if (!row || !keeps(groups, row->group) || entry.type != row->type) return std::nullopt;
    if (row->type != type_ascii) {
        const bool count_fits = row->exact ? entry.count == row->count : entry.count >= 1 && entry.count <= row->count;
        if (!count_fits || entry.value.size() != std::size_t(component_size(entry.type)) * entry.count)
            return std::nullopt;
        return entry;
    }
    std::string value = entry.value.substr(0, entry.value.find('\0'));
    if (value.empty()) return std::nullopt;
    if (value.size() >= row->count) {
        if (row->exact) return std::nullopt;
        value.resize(row->count - 1);
    }
    value += '\0';
    if (row->exact && value.size() != row->count) return std::nullopt;
    return ExifEntry{.tag = entry.tag, .type = type_ascii, .count = std::uint32_t(value.size()), .value = value};
}

ExifEntries select_kept_entries(std::string_view tiff, KeepGroups groups, const FallbackTexts& fallback) {
    SourceStructure s(tiff);
    ExifEntries kept{.big_endian = s.big_endian()};
    if (s.readable()) {
        // Each directory is read before the next pointer is followed, so that
        // no pointer leads back into one: the Exif directory always, for the
        // GPS directory must not be it.
        const std::vector<SourceEntry> first = s.read_directory(s.first_directory());
        kept.ifd0 = kept_of(s, first, ExifDirectory::ifd0, groups);
        if (std::optional<ExifEntry> o = orientation_of(s, first)) kept.ifd0.push_back(std::move(*o));
        const std::vector<SourceEntry> exif_entries = s.read_directory(pointer_target(s, first, tag_exif_pointer));
        kept.exif = kept_of(s, exif_entries, ExifDirectory::exif, groups);
        if (keeps(groups, location)) {
            const std::vector<SourceEntry> gps_entries = s.read_directory(pointer_target(s, first, tag_gps_pointer));
            kept.gps = kept_of(s, gps_entries, ExifDirectory::gps, groups);
        }
    }
    if (keeps(groups, KeepGroup::copyright)) {
        const auto has = [&](std::uint16_t tag) {
            return std::any_of(kept.ifd0.begin(), kept.ifd0.end(), [&](const ExifEntry& e) { return e.tag == tag; });
        };
        for (const auto& [tag, fallback_text] :
             {std::pair{tag_copyright, &fallback.copyright}, std::pair{tag_artist, &fallback.artist}})
            if (*fallback_text && !has(tag))
                if (std::optional<ExifEntry> e = ascii_entry(tag, **fallback_text)) kept.ifd0.push_back(std::move(*e));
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
