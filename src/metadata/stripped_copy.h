#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "formats/common/kept_exif.h"

namespace pixelvane {

// How a strip made its copy: in the all-metadata mode (keeping the groups
// given) or in the classic one.
struct StripRecipe {
    bool all_metadata = false;
    KeepGroups keep = 0;
    bool operator==(const StripRecipe&) const = default;
};

// What a comparison of a file with a fresh strip found.
enum class CopyMatch {
    same,       // the file holds exactly the bytes the strip writes
    different,  // other bytes, or a strip that writes nothing
    stopped,    // cut short by keep_going
};

// Compares the file other (open, other_size bytes) with the copy that a
// strip with recipe writes of the file source (open, with its attributes),
// as a run takes a file named name: content another format than JPEG
// recognises goes to that format's cleaner (keeping the groups' Exif in the
// all-metadata mode); anything else to the JPEG strip of the recipe's mode,
// whose classic read takes the kind the name tells when the content is not
// JPEG. The copy is written into a sink that compares as it goes and stops
// at the first difference: constant memory, nothing written anywhere. A
// source the strip leaves as it is or cannot strip gives different.
// keep_going is asked between pieces of a long comparison; false gives
// stopped. Throws io_error when a read fails.
CopyMatch compare_with_strip(int source_fd, const struct stat& source_attributes, const std::string& name,
                             const StripRecipe& recipe, int other_fd, std::int64_t other_size,
                             const std::function<bool()>& keep_going = {});

}  // namespace pixelvane
