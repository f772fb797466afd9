#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The corpora of real files live in ../shared beside the project
// (corpus, corpus-formats, corpus-video). Where that folder is absent a test
// that needs them skips; where it is there, as on CI, a corpus file or folder
// that is missing is a fault of the test or of the corpus, and the test
// fails instead of passing unseen.
namespace pixelvane::test {

// The folder of the corpora as the build was told (PIXELVANE_SHARED_DIR).
std::string shared_dir();

// Whether the folder of the corpora is there.
bool shared_dir_present();

// Whether a missing tool that scripts/install-deps installs is a failure:
// on CI (CI set in the environment) with the corpora there.
bool full_test_setup();

}  // namespace pixelvane::test

// Ends the test when the corpus file or folder at path is absent: skipped,
// saying why, when the folder of the corpora is absent altogether; failed
// when that folder is there.
#define PIXELVANE_SKIP_WITHOUT_CORPUS(path)                                                                     \
    do {                                                                                                        \
        const std::string pixelvane_corpus_path = (path);                                                       \
        if (!std::filesystem::exists(pixelvane_corpus_path)) {                                                  \
            if (::pixelvane::test::shared_dir_present())                                                        \
                GTEST_FAIL() << pixelvane_corpus_path << " is missing, yet " << ::pixelvane::test::shared_dir() \
                             << " is there";                                                                    \
            GTEST_SKIP() << pixelvane_corpus_path << " is absent (the corpora live in "                         \
                         << ::pixelvane::test::shared_dir() << ")";                                             \
        }                                                                                                       \
    } while (false)

// Ends the test when a tool that scripts/install-deps installs is not
// there: skipped, saying why, on a machine without the full setup; failed
// on CI with the corpora there (full_test_setup).
#define PIXELVANE_SKIP_WITHOUT_TOOL(installed, name)                                             \
    do {                                                                                         \
        if (!(installed)) {                                                                      \
            if (::pixelvane::test::full_test_setup())                                            \
                GTEST_FAIL() << (name) << " is not installed: scripts/install-deps installs it"; \
            GTEST_SKIP() << (name) << " is not installed (scripts/install-deps installs it)";    \
        }                                                                                        \
    } while (false)
