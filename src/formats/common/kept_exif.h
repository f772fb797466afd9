#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pixelvane {

// The groups of metadata a strip of all metadata may be told to keep.
enum class KeepGroup : unsigned {
    date = 1,       // DateTimeOriginal, DateTimeDigitized, their offsets and sub-seconds
    camera = 2,     // make, model, lens, exposure settings
    copyright = 4,  // Copyright and Artist
    location = 8,   // the standard tags of the GPS directory
};
using KeepGroups = unsigned;
constexpr bool keeps(KeepGroups groups, KeepGroup g) { return (groups & unsigned(g)) != 0; }

// The directory a tag is kept in.
enum class ExifDirectory { ifd0, exif, gps };

// One tag a group keeps: where it stands, its type, and its count. An ASCII
// count includes the closing zero byte.
struct KeptTag {
    ExifDirectory directory;
    std::uint16_t tag;
    KeepGroup group;
    std::uint16_t type;
    std::uint32_t count;  // the tag's own count, or the most kept
    bool exact;           // true: the count must be the tag's own
};

// Every tag the groups keep: the only entries a kept structure holds, with
// the Orientation and the pointers to the Exif and GPS directories.
std::span<const KeptTag> kept_tags();

// The group that keeps a tag of a directory, if any: the table the writer
// selects by.
std::optional<KeepGroup> group_of_tag(ExifDirectory directory, std::uint16_t tag);

// One directory entry as it is written: the source's type, count and value
// bytes, in the byte order of the structure written.
struct ExifEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::string value{};
};

// The entry of a directory as the groups keep it, its value bytes given in
// whole or, for text, at least their first max_kept_value_size: text cut at
// its first zero byte and capped (a date must be whole), other values as they
// are. Nothing when no group of groups names the tag there, or its type or
// count is not the tag's own.
std::optional<ExifEntry> kept_form(ExifDirectory directory, const ExifEntry& entry, KeepGroups groups);

// The entries a minimal Exif structure holds.
struct ExifEntries {
    bool big_endian = true;
    std::vector<ExifEntry> ifd0{};
    std::vector<ExifEntry> exif{};
    std::vector<ExifEntry> gps{};
    bool empty() const { return ifd0.empty() && exif.empty() && gps.empty(); }
};

// Texts to keep when the source's Exif has none of its own: the copyright
// notice and the creator, as found in IPTC or XMP.
struct FallbackTexts {
    std::optional<std::string> copyright{};
    std::optional<std::string> artist{};
};

// The entries of a TIFF structure (from its byte-order mark) that the groups
// keep, in the structure's byte order, each in its kept_form, with the
// Orientation when it is 2 to 8. Copyright and Artist come from fallback
// when the groups keep them and the source has none. Only IFD0 and the
// directories its Exif and GPS pointers lead to are read, a directory that
// overlaps one read before not at all; of a tag number repeated in a
// directory only the first entry counts. Damaged entries are left out, and
// so are the entries and values past the budgets of formats/common/limits.h;
// a structure that cannot be read at all gives only what fallback holds.
ExifEntries select_kept_entries(std::string_view tiff, KeepGroups groups, const FallbackTexts& fallback = {});

// A fresh TIFF structure holding the entries: IFD0, then an Exif and a GPS
// directory (each only when it has entries, pointed at from IFD0), tags in
// ascending order, values laid out anew at even offsets, no next directory.
// Empty when there are no entries.
std::string write_exif_structure(const ExifEntries& entries);

}  // namespace pixelvane
