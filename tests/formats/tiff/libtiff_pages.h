#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pixelvane::test {

// One page as libtiff reads it.
struct DecodedPage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::string> chunks;  // each strip or tile, decompressed ("?" when libtiff fails on it)
    std::vector<std::uint32_t> rgba;  // the page as RGBA, when libtiff can turn it into that
    std::string icc;                  // the ICC profile, or empty
    int orientation = 0;              // the Orientation tag, or 0

    bool operator==(const DecodedPage&) const = default;
};

// Every page of a TIFF file's bytes, read by libtiff from a temporary file.
// Empty when libtiff cannot open it.
std::vector<DecodedPage> decode_pages(const std::string& bytes);

// Every sub-image (SubIFDs) of every page, in page order and in the order
// of each page's SubIFDs entry, read by libtiff.
std::vector<DecodedPage> decode_sub_images(const std::string& bytes);

// The bytes of a file, or empty when it cannot be read.
std::string read_whole_file(const std::string& path);

// The groups and tag names exiftool reports for the bytes ("IFD0:Make",
// "XMP-dc:Creator" ...), or nothing when exiftool is not on PATH.
bool exiftool_available();
std::vector<std::string> exiftool_tags(const std::string& bytes);

// exiftool's values (-n: as numbers) by "Group:Name", or nothing when
// exiftool is not on PATH.
std::map<std::string, std::string> exiftool_values(const std::string& bytes);

}  // namespace pixelvane::test
