/*
 * Locates the corpora through a build-time macro and combines their presence with a non-empty CI
 * variable.
 */
#include "corpus.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pixelvane::test {

std::string shared_dir() { return PIXELVANE_SHARED_DIR; }

bool shared_dir_present() {
    std::error_code ec;
    // With an error_code, a failed lookup gives false instead of throwing.
    return std::filesystem::is_directory(shared_dir(), ec);
}

bool full_test_setup() {
    const char* ci = std::getenv("CI");
    return ci && *ci && shared_dir_present();
}

}  // namespace pixelvane::test
