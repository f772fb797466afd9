#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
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

// The metadata directories of a TIFF file as a classic TIFF structure of
// their own, in the file's byte order: IFD0 at offset 8 with its entries (but
// its offsets into the file, values of more than 1 MiB and entries classic
// TIFF cannot hold), then its Exif directory (with its Interop one) and its
// GPS directory, pointed at by LONG entries. The decoders and the keep
// groups read a file's Exif from it wherever the file holds its directories,
// whatever its size or flavour. Throws format_error when IFD0 or a
// sub-directory cannot be read.
std::string metadata_structure(ByteSource& src, const TiffHeader& header, ValueBudget& budget);

}  // namespace pixelvane
