#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/common/isobmff/sample_tables.h"
#include "formats/heif/heif_boxes.h"

namespace pixelvane::heif {

// What an item is to the cleaner: metadata that goes, or anything else
// (images, grids, derived images, thumbnails, auxiliary images), which stays.
enum class ItemKind { kept, exif, xmp, other_metadata };

// "Exif", "XMP", "other metadata items"; nullptr for kept items.
const char* item_kind_name(ItemKind kind);

// One entry of iinf. Entries of versions 2 and 3 give an item type; the older
// ones describe MIME content only and have type 0.
struct ItemInfo {
    std::uint32_t id = 0;
    FourCC type = 0;
    std::string content_type;  // of a 'mime' item, or of an old entry
    ItemKind kind = ItemKind::kept;
    BoxHeader box;  // the infe box, in MetaBox::bytes
};

// Where an item's bytes are counted from.
enum class Construction : std::uint8_t { file_offset = 0, idat_offset = 1, item_offset = 2 };

struct Extent {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // 0: to the end of the file or idat
};

struct ItemLocation {
    std::uint32_t item_id = 0;
    Construction construction = Construction::file_offset;
    std::uint16_t data_reference_index = 0;
    std::uint64_t base_offset = 0;
    std::vector<Extent> extents;
};

// The field widths and version of an iloc box.
struct IlocFormat {
    std::uint8_t version = 0;
    std::uint32_t flags = 0;
    unsigned offset_size = 0;
    unsigned length_size = 0;
    unsigned base_offset_size = 0;
    unsigned index_size = 0;
};

// One reference box in iref: from one item to others.
struct ItemReference {
    FourCC type = 0;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

// One item's entry in an ipma box, as its bytes: item id, association count,
// then one or two bytes per property (essential bit, property index).
struct ItemAssociations {
    std::uint32_t item_id = 0;
    std::string bytes;
};

struct AssociationTable {
    std::uint8_t version = 0;
    std::uint32_t flags = 0;
    std::vector<ItemAssociations> entries;
};

// A range of bytes: of a file, or of an idat payload.
using isobmff::ByteRange;

// An item meta box, read whole: the items, where their bytes are, how they
// refer to each other and which properties they have.
struct MetaBox {
    std::string bytes;             // the box, header included
    std::int64_t file_offset = 0;  // where bytes[0] sits in its file
    std::uint8_t version = 0;
    std::uint32_t flags = 0;
    std::vector<BoxHeader> children;  // in bytes
    std::optional<std::uint32_t> primary;
    std::uint8_t iinf_version = 0;
    std::uint32_t iinf_flags = 0;
    std::vector<ItemInfo> items;
    bool has_iloc = false;
    IlocFormat iloc;
    std::vector<ItemLocation> locations;
    bool has_iref = false;
    std::uint8_t iref_version = 0;
    std::uint32_t iref_flags = 0;
    std::vector<ItemReference> references;
    std::optional<BoxHeader> ipco;               // in bytes
    std::vector<AssociationTable> associations;  // one per ipma box
    std::optional<BoxHeader> idat;               // in bytes
    std::vector<std::uint32_t> group_entities;   // ids named by entity groups (grpl)

    const ItemInfo* find_item(std::uint32_t id) const;
    const ItemLocation* find_location(std::uint32_t id) const;
    std::string_view idat_payload() const;
    // The payload of ipco: the property boxes.
    std::string_view properties() const;
    // The ipma entries of an item, joined.
    std::string associations_of(std::uint32_t id) const;
};

// Reads an item meta box (bytes holds the whole box) found at file_offset.
// Throws format_error "HEIF structure error: ..." when a table cannot be
// followed, an item id is given twice, or an external data reference is named.
MetaBox parse_meta(std::string bytes, std::int64_t file_offset);

// Checks the data references of a dinf box held in bytes: every entry must
// say that its data is in this same file. Throws format_error otherwise.
void check_data_references(std::string_view bytes, const BoxHeader& dinf);

// True when a meta box's payload (after its header) is laid out as an item
// meta box (version and flags first) rather than as a QuickTime one, which
// starts with its handler box.
bool is_item_meta(std::string_view payload);

// An extent in the space its construction method counts in: the file for
// file_offset, the idat payload for idat_offset. A length of 0 runs to the end
// of that space. Throws format_error when the extent lies outside it, or for
// the item_offset method.
ByteRange resolve_extent(const MetaBox& meta, const ItemLocation& loc, const Extent& extent, std::int64_t file_size);

// The item's bytes as ranges of the file, in order (idat extents counted
// where the idat payload sits in the file). Throws like resolve_extent.
std::vector<ByteRange> item_file_ranges(const MetaBox& meta, const ItemLocation& loc, std::int64_t file_size);

}  // namespace pixelvane::heif
