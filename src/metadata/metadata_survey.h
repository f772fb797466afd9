#pragma once

#include <string>
#include <vector>

namespace pixelvane {

// The kinds of metadata a file holds, by what each strip mode does to them.
struct MetadataSurvey {
    std::vector<std::string> removed_by_classic;
    std::vector<std::string> left_by_classic;
    std::vector<std::string> removed_by_all;
};

// Throws format_error when the file's structure cannot be followed.
MetadataSurvey survey_metadata(const std::string& path);

}  // namespace pixelvane
