#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format.h"

namespace pixelvane {

// What a format's clean copy of a file came to: written to a file, or only
// sized.
struct CleanedFile {
    bool changed = false;  // false: nothing to drop, nothing written
    std::int64_t source_size = 0;
    std::int64_t copy_size = 0;
    std::vector<std::string> notes{};  // the cleaner's "dropped: ..." lines
};

// True when a survey made with its blocks finds nothing to drop but one Exif
// block, and that block is exif.
bool holds_only_exif(const FormatSurvey& survey, std::string_view exif);

// True when the source holds nothing to drop but one Exif block that is the
// Exif the options keep: what an earlier clean with the same options wrote.
// The options' source_holds_only_exif answers when it is set; else the
// source is surveyed. Throws like the format's survey.
bool holds_only_kept_exif(const FormatRow& row, ByteSource& src, const CleanOptions& options);

// Writes the clean copy of src, an open file, to the open, empty target_fd
// (the source's runs copied by the kernel where it can, progress told how
// far), then reads the copy back through target_fd and checks it against
// the source. Throws format_error when the source cannot be cleaned or the
// copy does not verify, io_error when a read or write fails; the target may
// then hold a partial copy for the caller to remove.
CleanedFile write_clean_file(const FormatRow& row, FileBytes& src, int target_fd, const CleanOptions& options = {},
                             const CopyProgress& progress = {});

// What write_clean_file would give for src, without writing anything: the
// size of the copy, or changed = false when there is nothing to drop.
// Throws like write_clean_file.
CleanedFile clean_size(const FormatRow& row, ByteSource& src, const CleanOptions& options = {});

// The clean copy of bytes held in memory, written and verified as the file
// step does; nothing when there is nothing to drop. Throws format_error.
std::optional<std::string> clean_bytes(const FormatRow& row, std::string_view bytes, const CleanOptions& options = {});

}  // namespace pixelvane
