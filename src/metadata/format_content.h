#pragma once

#include <string>
#include <vector>

#include "formats/format.h"

namespace pixelvane {

// A file's format as its first bytes tell, and the metadata blocks that
// format's survey finds in it.
struct FormatContent {
    const FormatRow* format = nullptr;  // null when no format recognises the file
    std::vector<MetadataBlock> blocks{};
    // Why the format's survey could not follow the file; empty when it could.
    std::string structure_error{};
};

// Reads the file at path. Throws io_error when it cannot be opened or read
// (or is not a regular file); a structure the survey cannot follow is told
// in structure_error.
FormatContent read_format_content(const std::string& path);

}  // namespace pixelvane
