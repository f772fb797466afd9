#include "formats/video/video_format.h"

#include <algorithm>
#include <iterator>

#include "formats/common/isobmff/boxes.h"
#include "formats/video/canon_raw.h"
#include "formats/video/video_cleaner.h"

namespace pixelvane {

namespace {

using isobmff::FourCC;
using isobmff::fourcc;

// clang-format off
constexpr FourCC movie_brands[] = {
    fourcc("qt  "), fourcc("isom"), fourcc("iso2"), fourcc("iso3"), fourcc("iso4"), fourcc("iso5"),
    fourcc("iso6"), fourcc("iso7"), fourcc("iso8"), fourcc("iso9"), fourcc("mp41"), fourcc("mp42"),
    fourcc("avc1"), fourcc("M4V "), fourcc("M4VH"), fourcc("M4VP"), fourcc("3gp4"), fourcc("3gp5"),
    fourcc("3gp6"), fourcc("3gs6"), fourcc("3g2a"), fourcc("3g2b"), fourcc("3g2c"), fourcc("MSNV"),
    fourcc("XAVC"), fourcc("dash"), fourcc("mmp4"), fourcc("f4v "), fourcc("NDAS"),
};
// Brands other rows read: audio-only MP4, HEIF images and sequences, Canon
// raw. A file naming one of them is not a movie here.
constexpr FourCC other_rows_brands[] = {
    fourcc("M4A "), fourcc("M4B "), fourcc("M4P "), fourcc("crx "),
    fourcc("heic"), fourcc("heix"), fourcc("hevc"), fourcc("hevx"), fourcc("heim"), fourcc("heis"),
    fourcc("hevm"), fourcc("hevs"), fourcc("mif1"), fourcc("mif2"), fourcc("msf1"), fourcc("avif"),
    fourcc("avis"), fourcc("miaf"),
};
// The first boxes of a QuickTime file written without ftyp.
constexpr FourCC first_boxes_without_ftyp[] = {
    fourcc("moov"), fourcc("mdat"), fourcc("wide"), fourcc("free"), fourcc("skip"),
};
// clang-format on
static_assert(std::size(movie_brands) == 29);

template <std::size_t N>
bool listed(const FourCC (&list)[N], FourCC v) {
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// Canon's CR3 files are QuickTime-structured too: recognised here, surveyed
// and refused.
bool recognise_video(std::string_view head) { return is_movie_head(head) || is_canon_raw_head(head); }

constexpr std::string_view video_extensions[] = {".mov", ".qt", ".mp4", ".m4v", ".3gp", ".3g2"};

}  // namespace

bool is_movie_head(std::string_view head) {
    if (head.size() < 8) return false;
    const std::vector<FourCC> brands = isobmff::ftyp_brands(head);
    if (!brands.empty()) {
        if (listed(other_rows_brands, brands[0])) return false;
        // A compatible HEIF or audio brand beside a movie major brand still
        // leaves the file a movie (an M4V names M4A too); only the major
        // brand of another row decides against it.
        return std::any_of(brands.begin(), brands.end(), [](FourCC b) { return listed(movie_brands, b); });
    }
    if (isobmff::be32(head, 4) == isobmff::box::ftyp) return false;
    const std::uint32_t size = isobmff::be32(head, 0);
    return listed(first_boxes_without_ftyp, isobmff::be32(head, 4)) && (size == 0 || size == 1 || size >= 8);
}

const FormatRow& video_format() {
    static const FormatRow row{
        .name = "QuickTime/MP4",
        .recognise = recognise_video,
        .extensions = video_extensions,
        .survey = survey_video,
        .clean = clean_video,
        .verify = verify_video,
        .verify_planned = verify_planned_video,
    };
    return row;
}

}  // namespace pixelvane
