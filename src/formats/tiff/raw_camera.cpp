#include "formats/tiff/raw_camera.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/format_error.h"
#include "formats/tiff/tiff_structure.h"
#include "formats/tiff/tiff_tags.h"

namespace pixelvane {

namespace {

// A maker's raw layout told by the first bytes of a TIFF-structured file.
// Canon's header is a little-endian TIFF header whose first directory
// follows it at 16, then "CR" and the version (2.0): a cleaned copy holds
// image data from byte 8 on, and a picture whose first pixels read "CR" 2 0
// is not a raw file.
struct RawLayoutRow {
    std::string_view layout;
    std::string_view signature;
};

// clang-format off
constexpr RawLayoutRow raw_layout_rows[] = {
    {.layout = "Canon CR2",     .signature = std::string_view("II*\0\x10\0\0\0CR\x02\0", 12)},
    {.layout = "Olympus ORF",   .signature = "IIRO"},
    {.layout = "Olympus ORF",   .signature = "IIRS"},
    {.layout = "Olympus ORF",   .signature = "MMOR"},
    {.layout = "Panasonic RW2", .signature = std::string_view("IIU\0", 4)},
};
// clang-format on
static_assert(std::size(raw_layout_rows) == 5);

// The most sub-images of one page looked at for sensor data.
constexpr std::size_t max_sub_images = 64;

bool holds_sensor_data(const TiffHeader& header, const TiffDirectory& dir) {
    const TiffEntry* photometric = dir.find(tiff_tag::photometric);
    if (!photometric) return false;
    const std::optional<std::uint64_t> value = single_number(header, *photometric);
    return value && (*value == photometric_cfa || *value == photometric_linear_raw);
}

bool sub_images_hold_sensor_data(ByteSource& src, const TiffHeader& header, const TiffDirectory& dir,
                                 ValueBudget& budget) {
    const TiffEntry* sub_ifds = dir.find(tiff_tag::sub_ifds);
    if (!sub_ifds) return false;
    const std::optional<std::vector<std::uint64_t>> offsets =
        unsigned_values(sub_ifds->type, read_value(src, header, *sub_ifds, budget), header.big_endian);
    if (!offsets) return false;
    for (std::size_t i = 0; i < offsets->size() && i < max_sub_images; ++i)
        if (holds_sensor_data(header, read_directory(src, header, (*offsets)[i]))) return true;
    return false;
}

constexpr std::uint16_t maker_note_tag = 37500;
constexpr std::uint16_t dng_private_data_tag = 50740;

// The tags of IFD0 that describe the camera and the picture, as the Exif of
// a raw file.
constexpr std::uint16_t camera_tags[] = {270, 271, 272, 305, 306, 315, 316, 33432};

bool is_camera_tag(std::uint16_t tag) {
    return std::find(std::begin(camera_tags), std::end(camera_tags), tag) != std::end(camera_tags);
}

void add_kind(std::vector<std::string>& kinds, std::string_view kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.emplace_back(kind);
}

// The kinds of one directory entry; the Exif directory is looked into for a
// maker note.
void add_entry_kinds(ByteSource& src, const TiffHeader& header, const TiffEntry& e, std::vector<std::string>& kinds) {
    if (is_camera_tag(e.tag)) add_kind(kinds, "Exif");
    switch (e.tag) {
        case tiff_tag::exif_ifd: {
            add_kind(kinds, "Exif");
            const std::optional<std::uint64_t> at = single_number(header, e);
            if (at && read_directory(src, header, *at).find(maker_note_tag)) add_kind(kinds, "maker note");
            break;
        }
        case dng_private_data_tag:
            add_kind(kinds, "maker note");
            break;
        case tiff_tag::gps_ifd:
        case tiff_tag::xmp:
        case tiff_tag::iptc:
        case tiff_tag::photoshop:
            add_kind(kinds, dropped_kind(e.tag));
            break;
        default:
            break;
    }
}

}  // namespace

std::vector<std::string> raw_camera_kinds(ByteSource& src) {
    std::vector<std::string> kinds;
    const std::optional<TiffHeader> header = parse_tiff_header(read_bytes(src, 0, 16));
    if (!header) return kinds;
    try {
        walk_pages(src, *header, [&](const TiffDirectory& dir, int) {
            for (const TiffEntry& e : dir.entries) add_entry_kinds(src, *header, e, kinds);
        });
    } catch (const format_error&) {
        // What was read before the damage is what the file is known to hold.
    }
    return kinds;
}

std::string_view raw_layout_by_header(std::string_view head) {
    if (!parse_tiff_header(head)) return {};
    for (const RawLayoutRow& row : raw_layout_rows)
        if (head.starts_with(row.signature)) return row.layout;
    return {};
}

bool is_raw_camera_file(ByteSource& src) {
    const std::string head = read_bytes(src, 0, 16);
    if (!raw_layout_by_header(head).empty()) return true;
    const std::optional<TiffHeader> header = parse_tiff_header(head);
    if (!header) return false;
    bool raw = false;
    ValueBudget budget;
    try {
        walk_pages(src, *header, [&](const TiffDirectory& dir, int page) {
            if (raw) return;
            raw = (page == 0 && dir.find(tiff_tag::dng_version)) || holds_sensor_data(*header, dir) ||
                  sub_images_hold_sensor_data(src, *header, dir, budget);
        });
    } catch (const format_error&) {
        // A damaged structure answers from the directories read before the
        // damage; the cleaner refuses it on its own walk.
    }
    return raw;
}

}  // namespace pixelvane
