#pragma once

#include <string_view>
#include <vector>

#include "formats/tiff/tiff_directory_writer.h"
#include "formats/tiff/tiff_structure.h"

namespace pixelvane {

// What an Exif TIFF structure brings to the first page of a copy: the
// entries of its IFD0 that do not describe the image (Make, Model, Artist,
// DateTime ...), and its Exif and GPS directories (the Exif one with its
// Interop directory) as sub-directories with their pointers. Values are
// turned to the copy's byte order. The copy's image tags always come from
// the source, so the structure's own are left out, as are its offsets into
// itself (strips, thumbnails, SubIFDs) and entries of a type the copy's
// flavour cannot hold.
struct CarriedExif {
    std::vector<PlannedEntry> entries;  // pointers index children
    std::vector<PlannedDirectory> children;
    bool empty() const { return entries.empty(); }
};

// Reads the structure (from its byte-order mark). Throws format_error when it
// cannot be followed.
CarriedExif read_carried_exif(std::string_view tiff, const TiffHeader& copy_header, ValueBudget& budget);

}  // namespace pixelvane
