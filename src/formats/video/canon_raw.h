#pragma once

#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "formats/format.h"

namespace pixelvane {

// Canon's CR3 raw files: a QuickTime structure (ftyp major brand "crx ")
// whose movie box holds, in a uuid box of Canon's, the picture's metadata as
// four TIFF structures: CMT1 (IFD0), CMT2 (the Exif directory), CMT3 (the
// maker note) and CMT4 (the GPS directory). XMP is in a top-level uuid box.
// No cleaner rewrites a raw file.

// True when a file's first bytes are a CR3 file's ftyp box.
bool is_canon_raw_head(std::string_view head);

// What the file holds ("Exif", "maker note", "GPS", "XMP"), raw_camera set;
// with want_blocks, the metadata as one Exif block (joined_canon_exif) and
// the XMP packet. Throws format_error "CR3 structure error: ..." when the
// boxes cannot be followed.
FormatSurvey survey_canon_raw(ByteSource& src, bool want_blocks);

// The four structures as one TIFF structure the decoders read: new
// directories from offset 8 on (IFD0 with CMT1's entries and pointers to
// the Exif and GPS directories, the Exif directory with CMT2's entries and a
// MakerNote entry holding CMT3's directory, the GPS directory with CMT4's),
// then the four structures whole, CMT3 first, which hold the values the
// moved entries now point to (the maker note's offsets count from the
// structure's start, as Canon's do, and its entry's bytes run over CMT3 so
// that its values lie inside the note). Structures that cannot be read, hold no entry or are in
// another byte order than the first one are left out. Empty when none is
// left.
std::string joined_canon_exif(std::string_view cmt1, std::string_view cmt2, std::string_view cmt3,
                              std::string_view cmt4);

}  // namespace pixelvane
