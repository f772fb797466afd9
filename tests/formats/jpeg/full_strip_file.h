#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/posix_io.h"
#include "formats/jpeg/all_metadata_strip.h"

namespace pixelvane::test::jpeg {

// The all-metadata file step as a run takes it: the source opened, the
// target created (or emptied), the copy written through the descriptors; the target
// removed again when nothing comes of it or the step throws.
inline std::optional<CopySizes> strip_file(const std::string& source, const std::string& target,
                                           const std::optional<std::string>& kept_exif = std::nullopt,
                                           std::string_view head = {}) {
    const OpenFile file = open_regular_file(source);
    TargetFile out(target, false);
    std::optional<CopySizes> sizes;
    try {
        sizes = write_full_strip_file(file.fd.get(), file.attributes, head, out.fd(), kept_exif);
        out.close();
    } catch (const std::exception&) {
        // The caller's part: a target that holds no finished copy goes.
        std::filesystem::remove(target);
        throw;
    }
    if (!sizes) std::filesystem::remove(target);
    return sizes;
}

}  // namespace pixelvane::test::jpeg
