#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixelvane::heif_test {

std::string be16(std::uint32_t v);
std::string be32(std::uint32_t v);
std::string be64(std::uint64_t v);
std::string box(std::string_view type, std::string_view payload);
std::string full_box(std::string_view type, int version, std::uint32_t flags, std::string_view payload);

// Where an item's bytes go.
enum class Store { mdat, idat };

struct Item {
    std::uint32_t id = 0;
    std::string type = {};  // "hvc1", "grid", "Exif", "mime", "uri " ...
    std::string data = {};
    Store store = Store::mdat;
    std::string content_type = {};  // of a "mime" item
    int extents = 1;                // the data split into this many extents
    // An extent forced on the item (offset into the mdat payload, length)
    // instead of its own bytes, which are then not written.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> forced = {};
    int construction = -1;  // forced construction method, -1 for the store's
    // The auxiliary type (auxC) of an auxiliary image: the item gets ispe and
    // an auxC property of its own, after the shared properties.
    std::string aux_type = {};
    // False: its bytes are written, but no item info, location or property
    // association names it (what an editor leaves behind when it drops an
    // item from the tables only).
    bool listed = true;
};

struct Ref {
    std::string type;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

// A HEIF file: ftyp, meta (hdlr, pitm, iinf, iref, iprp, idat, iloc), mdat,
// then the boxes of `after`. Items are described in order; their mdat bytes
// come in mdat_order (item ids; all mdat items in order when empty).
struct HeifRecipe {
    std::vector<Item> items;
    std::vector<std::uint32_t> mdat_order;
    std::uint32_t primary = 1;
    std::vector<Ref> refs;
    int iloc_version = 1;
    unsigned offset_size = 4;
    unsigned length_size = 4;
    unsigned base_offset_size = 0;
    // With a base offset size: each item's base offset is the start of its
    // bytes, and its extents count from there.
    bool meta_after_mdat = false;
    bool large_mdat = false;  // mdat with a 64-bit size
    std::string meta_extra;   // boxes added at the end of meta
    std::string before_mdat;  // top-level boxes between meta and mdat
    std::string after;        // top-level boxes at the end
};

// The property boxes every built file has, in ipco order: ispe, colr (an
// ICC profile), irot. The primary item is associated with all three.
std::string properties();

std::string build_heif(const HeifRecipe& recipe);

// An Exif item's payload: the offset 6, "Exif" 00 00, then a big-endian TIFF
// structure with Orientation.
std::string exif_item_data(int orientation);

// What an independent reading of a built (or cleaned) file finds.
struct FoundItem {
    std::uint32_t id = 0;
    std::string type;
    std::string data;
};
std::vector<FoundItem> read_items(std::string_view file);
// Where the iloc box says an item's bytes are: construction method, the
// start (base offset plus extent offset) and the length of each extent.
struct FoundExtent {
    std::uint32_t id = 0;
    unsigned method = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};
std::vector<FoundExtent> read_extents(std::string_view file);
std::vector<Ref> read_refs(std::string_view file);
// The meta box's child of the given type, whole, or empty.
std::string meta_child(std::string_view file, std::string_view type);
// The top-level box types in order.
std::vector<std::string> top_level_types(std::string_view file);

}  // namespace pixelvane::heif_test
