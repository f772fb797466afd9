/*
 * Reads the sub-image directories a page's SubIFDs entry points at and splits off the
 * reduced-resolution ones. The entry's type and count are checked first, then each directory is
 * read. The choice comes last, since it depends on the page and on the other sub-images.
 */
#include "formats/tiff/sub_images.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "base/format_error.h"
#include "formats/tiff/tiff_tags.h"

namespace pixelvane {

namespace {

constexpr std::uint64_t reduced_resolution_bit = 1;

std::vector<std::uint64_t> sub_image_offsets(ByteSource& src, const TiffHeader& header, const TiffEntry& entry,
                                             ValueBudget& budget) {
    if (entry.type != tiff_long && entry.type != tiff_ifd && entry.type != tiff_long8 && entry.type != tiff_ifd8)
        fail_format("TIFF structure error: the SubIFDs entry has the type " + std::to_string(entry.type) +
                    ", not LONG or IFD");
    // Checked before the value is read, so that a damaged count cannot ask for a long list.
    if (entry.count == 0 || entry.count > max_sub_images)
        fail_format("TIFF structure error: a page leads to " + std::to_string(entry.count) + " sub-images");
    return *unsigned_values(entry.type, read_value(src, header, entry, budget), header.big_endian);
}

}  // namespace

// A missing tag, or a value that is not a single number, answers false, so such a sub-image is
// kept.
bool is_reduced_resolution(const TiffHeader& header, const TiffDirectory& dir) {
    const TiffEntry* e = dir.find(tiff_tag::new_subfile_type);
    if (!e) return false;
    const std::optional<std::uint64_t> value = single_number(header, *e);
    return value && (*value & reduced_resolution_bit) != 0;
}

SubImages sort_sub_images(ByteSource& src, const TiffHeader& header, const TiffDirectory& page, ValueBudget& budget) {
    SubImages sorted;
    const TiffEntry* entry = page.find(tiff_tag::sub_ifds);
    if (!entry) return sorted;
    // With the page's own offset in the set, a pointer back to the page fails like a repeated one.
    std::set<std::uint64_t> seen{std::uint64_t(page.offset)};
    std::vector<TiffDirectory> all;
    for (const std::uint64_t offset : sub_image_offsets(src, header, *entry, budget)) {
        if (!seen.insert(offset).second)
            fail_format("TIFF structure error: the SubIFDs entry leads to offset " + std::to_string(offset) +
                        " twice or back to its page");
        TiffDirectory dir = read_directory(src, header, offset);
        if (dir.find(tiff_tag::sub_ifds)) fail_format("sub-images that hold sub-images of their own are not rewritten");
        all.push_back(std::move(dir));
    }
    const bool page_is_full = !is_reduced_resolution(header, page);
    for (const TiffDirectory& dir : all)
        if (!is_reduced_resolution(header, dir)) sorted.kept.push_back(dir);
    // A reduced page with two reduced sub-images gets both back here, and dropped stays false; a
    // full page with the same two drops both.
    if (!page_is_full && sorted.kept.empty()) sorted.kept = all;
    sorted.dropped = sorted.kept.size() < all.size();
    return sorted;
}

}  // namespace pixelvane
