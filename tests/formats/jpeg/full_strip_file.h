#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/posix_io.h"
#include "formats/clean_file.h"
#include "formats/jpeg/jpeg_format.h"

namespace pixelvane::test::jpeg {

// The all-metadata file step as a run takes it: the source opened, the
// target created (or emptied), the JPEG row's copy written through the
// descriptors and checked; the target removed again when nothing comes of
// it or the step throws. Nothing when there is nothing to drop.
inline std::optional<CleanedFile> strip_file(const std::string& source, const std::string& target,
                                             const std::optional<std::string>& kept_exif = std::nullopt,
                                             std::string_view head = {}) {
    const OpenFile file = open_regular_file(source);
    FileBytes src(file.fd.get(), std::int64_t(file.attributes.st_size), head);
    TargetFile out(target, false);
    CleanedFile cleaned;
    try {
        cleaned = write_clean_file(jpeg_format(), src, out.fd(), {.exif = kept_exif});
        out.close();
    } catch (const std::exception&) {
        // The caller's part: a target that holds no finished copy goes.
        std::filesystem::remove(target);
        throw;
    }
    if (cleaned.changed) return cleaned;
    std::filesystem::remove(target);
    return std::nullopt;
}

// The size the step would give the copy, without writing it; nothing when
// there is nothing to drop.
inline std::optional<std::int64_t> full_strip_size(ByteSource& src,
                                                   const std::optional<std::string>& kept_exif = std::nullopt) {
    const CleanedFile sized = clean_size(jpeg_format(), src, {.exif = kept_exif});
    if (!sized.changed) return std::nullopt;
    return sized.copy_size;
}

}  // namespace pixelvane::test::jpeg
