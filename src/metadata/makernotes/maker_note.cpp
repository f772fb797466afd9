#include "metadata/makernotes/maker_note.h"

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii_text.h"
#include "base/format_error.h"
#include "metadata/exif/image_info.h"
#include "metadata/makernotes/maker_tables.h"

namespace pixelvane {

namespace {

// What a layout's condition looks at.
struct NoteContext {
    const TImageInfo& info;
    bool is_tiff;
};

bool note_begins_with(const NoteContext& c, std::string_view text) {
    return std::string_view(c.info.maker_note_bytes).starts_with(text);
}

// Newer Nikon notes come with Exif versions after 2.1. A NEF file may carry
// no ExifVersion at all; there the D of a "NIKON D70"-style model decides.
bool is_newer_nikon(const NoteContext& c) {
    if (c.info.exif_version > "0210") return true;
    if (!c.info.exif_version.empty() || !c.is_tiff) return false;
    const std::string& model = c.info.camera_model;
    const std::size_t blank = model.find(' ');
    const std::size_t next = blank == std::string::npos ? 0 : blank + 1;
    return next < model.size() && model[next] == 'D';
}
bool begins_with_nikon(const NoteContext& c) { return note_begins_with(c, "Nikon"); }
bool begins_with_qvc(const NoteContext& c) { return note_begins_with(c, "QVC"); }

// Where the values of a note count their offsets from, as the walk's
// offset_adjust: either a fixed figure, or the note's origin m (its 1-based
// block position) shifted. The Exif TIFF header lies m - 9 bytes before the
// note, so origin-based rules make offsets count from the TIFF header.
struct OffsetRule {
    bool from_origin;
    std::int32_t shift;
};

std::int64_t offset_adjust_of(OffsetRule rule, std::int64_t origin) {
    return rule.from_origin ? origin + rule.shift : rule.shift;
}

// One known maker-note layout. Rows are tried in order; the first whose key
// equals the make's first five letters (upper case) and whose condition holds
// (none: always) is walked.
struct MakerLayout {
    std::string_view key;
    std::string_view display_name;  // the maker as people know it, for headings
    bool (*condition)(const NoteContext&);
    MakerRows rows;
    std::int32_t directory_start;
    OffsetRule offsets;
    std::int32_t fallback_start;
    bool little_endian;  // walked little-endian whatever the Exif byte order
};

// clang-format off
const MakerLayout maker_layouts[] = {
    {.key = "NIKON", .display_name = "Nikon",    .condition = is_newer_nikon,    .rows = nikon_tag_table,   .directory_start = 18, .offsets = {false, 9},  .fallback_start = 0, .little_endian = false},
    {.key = "NIKON", .display_name = "Nikon",    .condition = begins_with_nikon, .rows = nikon1_tag_table,  .directory_start = 8,  .offsets = {true, 0},   .fallback_start = 0, .little_endian = false},
    {.key = "NIKON", .display_name = "Nikon",    .condition = nullptr,           .rows = nikon_tag_table,   .directory_start = 0,  .offsets = {true, -8},  .fallback_start = 0, .little_endian = false},
    {.key = "OLYMP", .display_name = "Olympus",  .condition = nullptr,           .rows = olympus_tag_table, .directory_start = 8,  .offsets = {true, 0},   .fallback_start = 9, .little_endian = false},
    {.key = "CASIO", .display_name = "Casio",    .condition = begins_with_qvc,   .rows = casio2_tag_table,  .directory_start = 6,  .offsets = {true, -2},  .fallback_start = 0, .little_endian = false},
    {.key = "CASIO", .display_name = "Casio",    .condition = nullptr,           .rows = casio1_tag_table,  .directory_start = 0,  .offsets = {true, -8},  .fallback_start = 0, .little_endian = false},
    {.key = "FUJIF", .display_name = "Fujifilm", .condition = nullptr,           .rows = fuji_tag_table,    .directory_start = 12, .offsets = {false, 13}, .fallback_start = 0, .little_endian = true},
    {.key = "CANON", .display_name = "Canon",    .condition = nullptr,           .rows = canon_tag_table,   .directory_start = 0,  .offsets = {true, -8},  .fallback_start = 0, .little_endian = false},
    {.key = "SEIKO", .display_name = "Epson",    .condition = nullptr,           .rows = seiko_tag_table,   .directory_start = 8,  .offsets = {true, 0},   .fallback_start = 0, .little_endian = false},
    {.key = "SANYO", .display_name = "Sanyo",    .condition = nullptr,           .rows = sanyo_tag_table,   .directory_start = 8,  .offsets = {true, 0},   .fallback_start = 0, .little_endian = false},
    {.key = "MINOL", .display_name = "Minolta",  .condition = nullptr,           .rows = minolta_tag_table, .directory_start = 0,  .offsets = {true, -8},  .fallback_start = 0, .little_endian = false},
};
// clang-format on
static_assert(std::size(maker_layouts) == 11);

const MakerLayout* find_layout(const std::string& key, const NoteContext& context) {
    for (const MakerLayout& layout : maker_layouts)
        if (layout.key == key && (layout.condition == nullptr || layout.condition(context))) return &layout;
    return nullptr;
}

// Gives the block its byte order back when the walk ends, however it ends.
class ByteOrderRestorer {
public:
    explicit ByteOrderRestorer(TImageInfo& info) : info_(info), saved_(info.byte_order_big_endian) {}
    ~ByteOrderRestorer() { info_.byte_order_big_endian = saved_; }
    ByteOrderRestorer(const ByteOrderRestorer&) = delete;
    ByteOrderRestorer& operator=(const ByteOrderRestorer&) = delete;

private:
    TImageInfo& info_;
    bool saved_;
};

}  // namespace

std::string make_key(const std::string& make) {
    return ascii::to_upper(std::string_view(make).substr(0, make_key_size));
}

std::optional<std::string_view> maker_display_name(const std::string& make) {
    const std::string key = make_key(make);
    for (const MakerLayout& layout : maker_layouts)
        if (layout.key == key) return layout.display_name;
    return std::nullopt;
}

TmsInfo::TmsInfo(bool is_tiff_, TImageInfo& image_info_)
    : is_tiff(is_tiff_), image_info(image_info_), maker_note_origin(image_info_.maker_note_position) {}

bool TmsInfo::decode_maker_note(TImageInfo& info) {
    const std::string key = make_key(info.camera_make);
    current_image_info = &info;
    // In a TIFF file the block starts at file offset 8 while the TIFF header
    // is the file's first byte; 16 more puts the header at m - 9 as in JPEG.
    if (is_tiff) maker_note_origin += 16;
    const std::int64_t m = maker_note_origin;

    const MakerLayout* layout = find_layout(key, NoteContext{info, is_tiff});
    if (layout == nullptr) return false;

    ByteOrderRestorer restore(info);
    if (layout->little_endian) info.byte_order_big_endian = false;
    info.walk_maker_note(info.maker_note_bytes, layout->rows, layout->directory_start,
                         offset_adjust_of(layout->offsets, m), layout->fallback_start);
    return true;
}

void decode_maker_note_entry(TImageInfo& info) {
    try {
        TmsInfo decoder(info.is_tiff, info);
        decoder.decode_maker_note(info);
    } catch (const format_error&) {
        // The walk records its own failures in error_text; the hand-off's
        // answer is not kept, and a maker note never stops the Exif walk.
    }
}

}  // namespace pixelvane
