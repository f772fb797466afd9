#pragma once

#include <string>

#include "metadata/reveal/findings.h"

namespace pixelvane {

// One file's findings, or why it could not be read: what `pixelvane-cli
// reveal` reports of a file and the window lists.
struct RevealedFile {
    std::string path{};   // as given, not escaped
    std::string error{};  // empty when it was read
    FileFindings found{};
};

// Reads one file (reveal_file); any failure becomes the file's error.
RevealedFile reveal_one(const std::string& path);

}  // namespace pixelvane
