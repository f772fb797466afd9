#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"

namespace pixelvane {

// True for a camera's raw file in a TIFF structure, which the TIFF cleaner
// leaves as it is: a maker's raw layout known by its header (Canon CR2,
// Olympus ORF, Panasonic RW2), a DNG (DNGVersion in IFD0), or a file whose
// pages or sub-images hold sensor data (PhotometricInterpretation CFA or
// LinearRaw, as in NEF, ARW and PEF). A structure too damaged to follow
// answers from what could be read. Throws io_error when a read fails.
bool is_raw_camera_file(ByteSource& src);

// What a raw camera file in a TIFF structure holds, in the order its pages
// hold it: "Exif" (camera and picture tags, the Exif directory), "maker
// note" (in the Exif directory, or DNG's private data), "GPS", "XMP",
// "IPTC", "Photoshop block". A structure too damaged to follow answers from
// what could be read. Throws io_error when a read fails.
std::vector<std::string> raw_camera_kinds(ByteSource& src);

// The raw layout a file's first bytes name ("Canon CR2" ...), or empty.
std::string_view raw_layout_by_header(std::string_view head);

}  // namespace pixelvane
