// Arbitrary bytes through whichever row of the registry claims them, cleaned
// as a strip of all metadata that keeps groups: the first byte picks the
// groups (every group, each one alone, none), the rest is the file. The kept
// Exif is built from the file as the batch run builds it; the copy must
// verify, its Exif hold nothing but what the groups keep (with the
// Orientation and the directory pointers), and a second clean with the same
// options, or with the options built from the copy, must change nothing.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.h"
#include "base/format_error.h"
#include "formats/clean_file.h"
#include "formats/registry.h"
#include "formats/tiff/tiff_tags.h"
#include "fuzz_entry_points.h"
#include "metadata/exif/value_reader.h"
#include "metadata/kept_metadata.h"

namespace pixelvane {
namespace {

constexpr KeepGroups every_group = unsigned(KeepGroup::date) | unsigned(KeepGroup::camera) |
                                   unsigned(KeepGroup::copyright) | unsigned(KeepGroup::location);

// The group sets the first byte picks from.
constexpr KeepGroups group_sets[] = {
    every_group,
    unsigned(KeepGroup::date),
    unsigned(KeepGroup::camera),
    unsigned(KeepGroup::copyright),
    unsigned(KeepGroup::location),
    0,
};

constexpr std::uint16_t tag_orientation = 0x0112;
constexpr std::uint16_t tag_exif_pointer = 0x8769;
constexpr std::uint16_t tag_gps_pointer = 0x8825;

// Reads the TIFF structure of a copy's Exif block: every offset checked (a
// read past the end throws format_error, a finding, since the copy is ours).
class CopyExif {
public:
    explicit CopyExif(std::string_view tiff) : tiff_(tiff), big_(tiff.starts_with("MM")) {
        fuzz_check(tiff.starts_with("MM\0*") || tiff.starts_with(std::string_view("II*\0", 4)),
                   "the copy's Exif has no TIFF header");
    }

    std::uint32_t u16(std::size_t at) const {
        ByteReader r(tiff_, "copy's Exif");
        r.skip(at);
        return big_ ? r.be16() : r.le16();
    }
    std::uint32_t u32(std::size_t at) const {
        ByteReader r(tiff_, "copy's Exif");
        r.skip(at);
        return big_ ? r.be32() : r.le32();
    }

    // The entries of the directory at offset, each with its value bytes.
    std::vector<ExifEntry> directory(std::uint32_t offset) {
        fuzz_check(read_.insert(offset).second, "the copy's Exif reads one directory twice");
        std::vector<ExifEntry> entries;
        const std::uint32_t count = u16(offset);
        for (std::uint32_t n = 0; n < count; ++n) {
            const std::size_t at = offset + 2 + 12 * std::size_t(n);
            ExifEntry e{.tag = std::uint16_t(u16(at)), .type = std::uint16_t(u16(at + 2)), .count = u32(at + 4)};
            const std::uint64_t size = std::uint64_t(type_size(std::uint32_t(e.type))) * e.count;
            const std::size_t value_at = size <= 4 ? at + 8 : u32(at + 8);
            fuzz_check(value_at + size <= tiff_.size(), "a value of the copy's Exif lies past its end");
            e.value = std::string(tiff_.substr(value_at, std::size_t(size)));
            entries.push_back(std::move(e));
        }
        return entries;
    }

    std::uint32_t pointer(const std::vector<ExifEntry>& entries, std::uint16_t tag) const {
        for (const ExifEntry& e : entries)
            if (e.tag == tag) {
                fuzz_check(e.count == 1 && e.value.size() == 4, "a directory pointer of the copy is not one LONG");
                ByteReader r(e.value, "pointer");
                return big_ ? r.be32() : r.le32();
            }
        return 0;
    }

private:
    std::string_view tiff_;
    bool big_;
    std::set<std::uint32_t> read_{};
};

// Every entry of a directory of the copy is one the groups keep, in its kept
// form; IFD0 may hold the Orientation and the pointers too, and in a TIFF
// file the tags that describe its image.
void check_directory(const std::vector<ExifEntry>& entries, ExifDirectory directory, KeepGroups groups,
                     bool tiff_file) {
    for (const ExifEntry& e : entries) {
        if (directory == ExifDirectory::ifd0 &&
            (e.tag == tag_orientation || e.tag == tag_exif_pointer || e.tag == tag_gps_pointer))
            continue;
        if (group_of_tag(directory, e.tag)) {
            const std::optional<ExifEntry> kept = kept_form(directory, e, groups);
            fuzz_check(kept.has_value(), "the copy's Exif holds a tag its groups do not keep");
            fuzz_check(kept->value == e.value && kept->count == e.count, "a kept tag is not in its kept form");
            continue;
        }
        fuzz_check(tiff_file && directory == ExifDirectory::ifd0 && is_kept_tag(e.tag),
                   "the copy's Exif holds a tag no group keeps");
    }
}

void check_copy_exif(std::string_view tiff, KeepGroups groups, bool tiff_file) {
    CopyExif exif(tiff);
    const std::vector<ExifEntry> ifd0 = exif.directory(exif.u32(4));
    check_directory(ifd0, ExifDirectory::ifd0, groups, tiff_file);
    if (const std::uint32_t at = exif.pointer(ifd0, tag_exif_pointer))
        check_directory(exif.directory(at), ExifDirectory::exif, groups, tiff_file);
    if (const std::uint32_t at = exif.pointer(ifd0, tag_gps_pointer))
        check_directory(exif.directory(at), ExifDirectory::gps, groups, tiff_file);
}

}  // namespace

int fuzz_keep_clean(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const KeepGroups groups = group_sets[data[0] % std::size(group_sets)];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const FormatRow* row = format_of_content(input.substr(0, recognition_bytes));
    if (!row) return 0;
    MemoryBytes src(input);
    CleanOptions options;
    CleanResult result;
    StringSink sink(src);
    try {
        if (row->survey(src, false).raw_camera) return 0;
        options = keep_options(*row, src, groups);
        result = row->clean(src, sink, options);
    } catch (const format_error&) {
        return 0;  // a structure that cannot be followed is never written
    }
    if (!result.changed) {
        fuzz_check(sink.out.empty(), "an unchanged clean wrote bytes");
        return 0;
    }
    // From here on a format_error is a finding: the copy is our own.
    MemoryBytes written(sink.out);
    row->verify(src, written, options);
    const FormatSurvey after = row->survey(written, true);
    // The kinds a kept Exif shows as: in a TIFF file its IFD0 texts (Make,
    // Artist ...) and its GPS directory too. Which tags they are is checked
    // below.
    // A movie keeps the groups' items in its own boxes (user data, keys,
    // the header times), and its check holds them to the groups: its kinds
    // may stay while groups are kept.
    const bool keeps_own_items = options.keep != 0 && row->name == "QuickTime/MP4";
    for (const std::string& kind : after.kinds)
        fuzz_check(keeps_own_items || (options.exif && (kind == "Exif" || kind == "GPS" || kind == "text tags")),
                   "the copy still holds metadata");
    const bool tiff_file = row->name == "TIFF";
    int exif_blocks = 0;
    for (const MetadataBlock& b : after.blocks) {
        if (b.kind != MetadataBlock::Kind::exif) continue;
        ++exif_blocks;
        check_copy_exif(b.bytes, groups, tiff_file);
    }
    fuzz_check(exif_blocks <= 1, "the copy holds more than one Exif");
    fuzz_check(!clean_bytes(*row, sink.out, options), "a second clean with the same groups changes the copy");
    MemoryBytes copy_again(sink.out);
    const CleanOptions from_copy = keep_options(*row, copy_again, groups);
    fuzz_check(!clean_bytes(*row, sink.out, from_copy), "a strip of the copy with the same groups changes it");
    return 0;
}

}  // namespace pixelvane
