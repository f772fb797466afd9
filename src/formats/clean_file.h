#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format.h"

namespace pixelvane {

// What writing a format's clean copy to a file gave.
struct CleanedFile {
    bool changed = false;  // false: nothing to drop, nothing written
    std::int64_t source_size = 0;
    std::int64_t copy_size = 0;
    std::vector<std::string> notes{};  // the cleaner's "dropped: ..." lines
};

// True when the source holds nothing to drop but one Exif block that is the
// Exif the options keep: what an earlier clean with the same options wrote.
// Throws like the format's survey.
bool holds_only_kept_exif(const FormatRow& row, ByteSource& src, const CleanOptions& options);

// Writes the clean copy of the open source file (source_fd, size bytes,
// head = bytes already read from its start) to the open, empty target_fd,
// then reads the copy back through target_fd and verifies it against the
// source. Throws format_error when the source cannot be cleaned or the copy
// does not verify, io_error when a read or write fails; the target may then
// hold a partial copy for the caller to remove.
CleanedFile write_clean_file(const FormatRow& row, int source_fd, std::int64_t size, std::string_view head,
                             int target_fd, const CleanOptions& options = {});

// The size the clean copy of src would have, without writing it; nothing
// when there is nothing to drop. Throws like write_clean_file.
std::optional<std::int64_t> clean_size(const FormatRow& row, ByteSource& src, const CleanOptions& options = {});

// The clean copy of bytes held in memory, written and verified as the file
// step does; nothing when there is nothing to drop. Throws format_error.
std::optional<std::string> clean_bytes(const FormatRow& row, std::string_view bytes, const CleanOptions& options = {});

}  // namespace pixelvane
