#pragma once

// libpixelvane: removes the metadata of photos and movies (JPEG, PNG, WebP,
// JPEG XL, HEIF/AVIF, TIFF, GIF, QuickTime/MP4) without decoding or
// re-encoding the picture, as `pixelvane-cli strip --all` does.
//
// The format is found by the content, never by a name. The colour profile
// and the orientation stay; keep groups let chosen Exif tags stay too. Each
// clean copy is read back and checked against its source before it is
// given out. Functions are safe to call from several threads at once.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pixelvane/export.h"

namespace pixelvane::lib {

// The groups of Exif tags a clean may keep, as bits of Options::keep.
enum KeepGroup : unsigned {
    keep_date = 1,       // DateTimeOriginal, DateTimeDigitized, their offsets and sub-seconds
    keep_camera = 2,     // make, model, lens, exposure settings
    keep_copyright = 4,  // Copyright and Artist
    keep_location = 8,   // the standard tags of the GPS directory
};

struct Options {
    // KeepGroup bits; 0 keeps no tag (only the orientation).
    unsigned keep = 0;
};

// Options keeping the groups named in a list: "date,camera,copyright,
// location", any subset in any order. Throws Error (usage) for an unknown
// name or an empty list.
PIXELVANE_API Options keeping(std::string_view group_names);

// Why a call failed.
enum class ErrorKind {
    unknown_format,  // no format Pixelvane reads has this content
    damaged,         // the structure cannot be followed, or the copy did not check out
    io,              // a read, a write or a temporary file failed
    usage,           // an argument that makes no sense
};

// The one exception of the library: what() is the reason, as the command
// line's log gives it ("not a format Pixelvane reads").
class PIXELVANE_API Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& reason);
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

// The clean copy of a file held in memory. A file with nothing to drop, or
// whose copy would not be smaller, comes back as it is. Inputs past 64 MB
// are worked on in an unnamed temporary file ($TMPDIR, else /tmp). Throws
// Error.
PIXELVANE_API std::string clean(std::string_view bytes, const Options& options = {});

// The same from one descriptor to another: in_fd is read to its end (a
// pipe will do), the copy is written to out_fd at its position. Nothing is
// written to out_fd when the call throws. Neither descriptor is closed.
PIXELVANE_API void clean_fd(int in_fd, int out_fd, const Options& options = {});

// What a file holds.
struct Survey {
    std::string format;              // the format's name ("JPEG", "PNG", ...)
    std::vector<std::string> kinds;  // the kinds of metadata clean removes ("Exif", "XMP", ...); empty when clean
    // The file's object of `pixelvane-cli info --json`: its tags by block
    // ("exif", "gps", "iptc", "xmp", ...), with "path" set to "-".
    std::string json;
};

// Surveys a file held in memory. Throws Error (unknown_format, damaged, io).
PIXELVANE_API Survey survey(std::string_view bytes);

// The library's version ("1.0").
PIXELVANE_API const char* version();

}  // namespace pixelvane::lib
