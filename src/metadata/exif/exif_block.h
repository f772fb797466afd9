#pragma once

#include <string>
#include <string_view>

namespace pixelvane {

// The Exif decoder takes a TIFF structure's first directory to start at
// offset 8, as nearly every writer puts it. A block whose first directory
// starts later (behind padding such as "ExifMeta") comes back with that
// directory moved to 8, when no value lies where it goes; any other block
// comes back as it is.
std::string first_directory_at_8(std::string_view tiff);

}  // namespace pixelvane
