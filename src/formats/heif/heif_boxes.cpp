#include "formats/heif/heif_boxes.h"

#include <algorithm>
#include <iterator>

namespace pixelvane::heif {

void fail_structure(const std::string& what) { isobmff::fail_structure(family, what); }

std::vector<BoxHeader> walk_boxes(std::string_view bytes, std::int64_t from, std::int64_t to, std::string_view where) {
    return isobmff::walk_boxes(bytes, from, to, {family, where});
}

namespace {

// The brands of HEIF images and image sequences: HEVC coded (heic ...), the
// structural brands (mif1 ...) and AVIF.
// clang-format off
constexpr FourCC heif_brands[] = {
    fourcc("heic"), fourcc("heix"), fourcc("hevc"), fourcc("hevx"),
    fourcc("heim"), fourcc("heis"), fourcc("hevm"), fourcc("hevs"),
    fourcc("mif1"), fourcc("mif2"), fourcc("msf1"),
    fourcc("avif"), fourcc("avis"),
    fourcc("miaf"),
};
// clang-format on
static_assert(std::size(heif_brands) == 14);

bool is_heif_brand(FourCC brand) {
    return std::find(std::begin(heif_brands), std::end(heif_brands), brand) != std::end(heif_brands);
}

}  // namespace

bool has_heif_brand(std::string_view head) {
    const std::vector<FourCC> brands = isobmff::ftyp_brands(head);
    return std::any_of(brands.begin(), brands.end(), is_heif_brand);
}

}  // namespace pixelvane::heif
