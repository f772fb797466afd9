#include "metadata/kept_metadata.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/format_error.h"
#include "formats/clean_file.h"
#include "metadata/xmp/xmp_packet.h"

namespace pixelvane {

namespace {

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

constexpr std::uint8_t iim_tag_marker = 0x1C;
constexpr std::uint8_t application_record = 2;
constexpr std::uint8_t by_line_dataset = 80;
constexpr std::uint8_t copyright_dataset = 116;

// The first value of a dataset of the application record, from IIM
// datasets: 1C, record, dataset, a 2-byte big-endian length, the value.
std::optional<std::string> iim_value(std::string_view iim, std::uint8_t dataset) {
    std::size_t at = 0;
    // Five header bytes must be present before any is read. With length bytes 00 0C the value
    // takes 12 bytes from at + 5, and the next dataset starts 17 bytes further on.
    while (at + 5 <= iim.size() && std::uint8_t(iim[at]) == iim_tag_marker) {
        const std::size_t length = std::size_t(std::uint8_t(iim[at + 3])) << 8 | std::uint8_t(iim[at + 4]);
        if (length & 0x8000) return std::nullopt;  // extended lengths are not used by these datasets
        if (at + 5 + length > iim.size()) return std::nullopt;
        // An empty value does not count as found, so a later dataset with the same number can
        // still supply the text.
        if (std::uint8_t(iim[at + 1]) == application_record && std::uint8_t(iim[at + 2]) == dataset && length > 0)
            return std::string(iim.substr(at + 5, length));
        at += 5 + length;
    }
    return std::nullopt;
}

std::optional<std::string> xmp_value(const std::vector<MetadataBlock>& blocks, std::string_view name) {
    for (const MetadataBlock& b : blocks) {
        if (b.kind != MetadataBlock::Kind::xmp) continue;
        try {
            for (const XmpProperty& p : read_xmp_properties(b.bytes))
                if (p.name == name && !p.value.empty()) return p.value;
        } catch (const format_error&) {
            // A packet that does not parse gives no text.
        }
    }
    return std::nullopt;
}

std::optional<std::string> iptc_value(const std::vector<MetadataBlock>& blocks, std::uint8_t dataset) {
    for (const MetadataBlock& b : blocks)
        if (b.kind == MetadataBlock::Kind::iptc)
            if (std::optional<std::string> v = iim_value(b.bytes, dataset)) return v;
    return std::nullopt;
}

}  // namespace

// Names must match exactly, including case and spaces. Repeating a name changes nothing, but an
// empty item is refused: "date," fails at the check after the comma, ",date" at the lookup, and an
// empty list at the final test for 0.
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

// Names come out in table order, not in the order typed: "location,date" is given back as
// "date,location".
std::string keep_group_names(KeepGroups groups) {
    std::string names;
    for (const GroupName& g : group_names)
        if (keeps(groups, g.group)) names += (names.empty() ? "" : ",") + std::string(g.name);
    return names;
}

FallbackTexts copyright_fallback(const std::vector<MetadataBlock>& blocks) {
    FallbackTexts texts;
    texts.copyright = iptc_value(blocks, copyright_dataset);
    if (!texts.copyright) texts.copyright = xmp_value(blocks, "dc:rights");
    texts.artist = iptc_value(blocks, by_line_dataset);
    if (!texts.artist) texts.artist = xmp_value(blocks, "dc:creator");
    return texts;
}

CleanOptions keep_options(const FormatRow& format, ByteSource& src, KeepGroups groups) {
    if (groups == 0) return {};
    CleanOptions options{.keep = groups};
    const FormatSurvey survey = format.survey(src, true);
    std::string_view exif;
    for (const MetadataBlock& b : survey.blocks)
        if (b.kind == MetadataBlock::Kind::exif) {
            exif = b.bytes;
            break;
        }
    // Runs even when no Exif block was found; the view is then empty and the fallback texts are
    // still passed.
    const ExifEntries kept = select_kept_entries(exif, groups, copyright_fallback(survey.blocks));
    // With nothing to keep, options.exif stays unset while options.keep still records the request.
    if (kept.empty()) return options;
    options.exif = write_exif_structure(kept);
    // The file step needs to know this, and would survey the file again.
    options.source_holds_only_exif = holds_only_exif(survey, *options.exif);
    return options;
}

}  // namespace pixelvane
