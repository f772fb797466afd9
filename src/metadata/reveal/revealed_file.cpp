#include "metadata/reveal/revealed_file.h"

#include <exception>

namespace pixelvane {

RevealedFile reveal_one(const std::string& path) {
    RevealedFile file{.path = path};
    try {
        file.found = reveal_file(path);
    } catch (const std::exception& e) {
        // The file's outermost handler: a report goes on with the next.
        file.error = e.what();
    }
    return file;
}

}  // namespace pixelvane
