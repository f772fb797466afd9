#pragma once

#include <vector>

#include "base/byte_source.h"
#include "formats/tiff/tiff_structure.h"

namespace pixelvane {

// The sub-images a page's SubIFDs entry (330) leads to, sorted by what a
// copy does with them. A sub-image marked as a reduced-resolution copy
// (NewSubfileType bit 0) is a preview: it is dropped when the page itself or
// a kept sub-image is not marked so, and so holds the full picture. Every
// other sub-image (the full picture, a transparency mask, a page of its own)
// is kept; and when none is the full picture, all of them are, so that no
// copy is ever left with previews alone.
struct SubImages {
    std::vector<TiffDirectory> kept;  // in the order of the SubIFDs entry
    bool dropped = false;             // some sub-images are previews left out
};

// The most sub-images one page may lead to.
inline constexpr std::size_t max_sub_images = 64;

// True when the directory's NewSubfileType marks a reduced-resolution copy.
bool is_reduced_resolution(const TiffHeader& header, const TiffDirectory& dir);

// The page's sub-images (none without a SubIFDs entry). Throws format_error
// when the entry is not a list of offsets, leads outside the file, to more
// than max_sub_images directories, to one directory twice or back to the
// page, or to a sub-image that has sub-images of its own.
SubImages sort_sub_images(ByteSource& src, const TiffHeader& header, const TiffDirectory& page, ValueBudget& budget);

}  // namespace pixelvane
