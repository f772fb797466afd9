/*
 * Offers cleaning and surveying as library calls, on bytes in memory or on file descriptors. Each
 * call spools its input, then hands it to the internal layers inside translated, so that their
 * exceptions reach the caller as Error with a kind. Options are checked before any input is read.
 */
#include "pixelvane/pixelvane.h"

#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

#include "base/format_error.h"
#include "base/io_error.h"
#include "cli/stream_clean.h"
#include "formats/common/kept_exif.h"
#include "formats/format.h"
#include "metadata/kept_metadata.h"
#include "metadata/metadata_survey.h"

namespace pixelvane::lib {

namespace {

// Runs step with the internal layers' failures as the library's Error.
template <class Step>
auto translated(Step&& step) {
    // The order of the handlers matters. Error is itself a std::runtime_error, so without the
    // first handler it would be caught as std::exception and lose its kind.
    try {
        return step();
    } catch (const Error&) {
        throw;
    } catch (const format_error& e) {
        const std::string reason = e.what();
        // An unknown format is told from a damaged file by the message text alone, so code that
        // reports one must throw unknown_format_text unaltered.
        throw Error(reason == unknown_format_text ? ErrorKind::unknown_format : ErrorKind::damaged, reason);
    } catch (const std::system_error& e) {
        throw Error(ErrorKind::io, e.what());
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::io, "out of memory");
    } catch (const std::exception& e) {
        // Whatever else the layers did not expect costs this call only.
        throw Error(ErrorKind::damaged, e.what());
    }
}

KeepGroups keep_groups(const Options& options) {
    constexpr unsigned all_groups = keep_date | keep_camera | keep_copyright | keep_location;
    // A bit outside the four groups is refused rather than ignored, and the message gives just the
    // stray bits.
    if ((options.keep & ~all_groups) != 0)
        throw Error(ErrorKind::usage, "keep holds bits of no group: " + std::to_string(options.keep & ~all_groups));
    return options.keep;
}

// Writes the bytes the clean gives: the copy, or the input as it came.
void write_cleaned(const SpooledInput& input, KeepGroups keep, const PieceWrite& write) {
    const StreamCleaned cleaned = clean_spooled(input, keep);
    // Any outcome but shrunk passes the input through byte for byte.
    if (cleaned.outcome == StreamCleaned::Outcome::shrunk)
        copy_file_out(cleaned.copy.get(), cleaned.copy_size, write);
    else
        copy_file_out(input.fd(), input.size(), write);
}

}  // namespace

Error::Error(ErrorKind kind, const std::string& reason) : std::runtime_error(reason), kind_(kind) {}

Options keeping(std::string_view group_names) {
    const std::optional<KeepGroups> groups = parse_keep_groups(group_names);
    if (!groups)
        throw Error(ErrorKind::usage, "keep groups are a list of date, camera, copyright and location, not '" +
                                          std::string(group_names) + "'");
    return {.keep = *groups};
}

std::string clean(std::string_view bytes, const Options& options) {
    const KeepGroups keep = keep_groups(options);
    return translated([&] {
        const SpooledInput input = spool_bytes(bytes);
        std::string out;
        out.reserve(bytes.size());
        write_cleaned(input, keep, [&out](std::string_view piece) { out += piece; });
        return out;
    });
}

void clean_fd(int in_fd, int out_fd, const Options& options) {
    const KeepGroups keep = keep_groups(options);
    translated([&] {
        // The whole input is spooled and cleaned before the first write, so a failure in either
        // step leaves out_fd without output.
        const SpooledInput input = spool_stream(descriptor_read(in_fd));
        write_cleaned(input, keep, [out_fd](std::string_view piece) {
            if (const int err = write_all(out_fd, piece.data(), piece.size())) fail_io(err, "write error");
        });
    });
}

Survey survey(std::string_view bytes) {
    return translated([&] {
        const SpooledInput input = spool_bytes(bytes);
        const FormatRow* row = format_of_spooled(input);
        // translated turns this text into ErrorKind::unknown_format.
        if (!row) fail_format(unknown_format_text);
        Survey found{.format = std::string(row->name), .kinds = spooled_kinds_removed(input, 0), .json = {}};
        const InfoFile info = spooled_info(input, "-");
        // The info step reports failure in a field instead of throwing, so it is raised here to
        // become a damaged-file Error like the others.
        if (!info.error.empty()) fail_format(info.error);
        found.json = info_json_entry(info, {.json = true});
        return found;
    });
}

const char* version() { return PIXELVANE_VERSION; }

}  // namespace pixelvane::lib
