#include "batch/run_types.h"

namespace pixelvane {

FileRec file_rec_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {path, ""};
    return {path.substr(slash + 1), path.substr(0, slash + 1)};
}

}  // namespace pixelvane
