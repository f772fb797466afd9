#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/common/kept_exif.h"

namespace pixelvane {

// The report of `pixelvane-cli info`: the metadata a strip would remove, per
// file and per block, as text lines or as JSON. No Qt.
//
// Every text it writes is valid UTF-8. Bytes of the file are read as UTF-8;
// a byte that is not part of a valid sequence, and every control character,
// is written as the four characters \xNN (upper-case hex), and a backslash as
// two backslashes, so that the original bytes can always be told back. File
// names follow the same rule.

// Bytes as UTF-8 text, escaped as above.
std::string escaped_text(std::string_view bytes);

// A text of the decoder's tables (single bytes, the degree sign being 0xB0)
// as UTF-8, escaped as above.
std::string table_text(std::string_view bytes);

// UCS-2 code units (UTF-16 pairs are joined) up to the first zero unit, as
// escaped UTF-8. A unit that is not a character (a lone surrogate) and an odd
// last byte are written as the escapes of their bytes.
std::string ucs2_text(std::string_view bytes, bool big_endian);

// An Exif UserComment: an 8-byte character-code prefix ("ASCII\0\0\0",
// "UNICODE\0", "JIS\0\0\0\0\0" or zeros), then the comment, padded with
// blanks or zero bytes. Unicode comments are UCS-2 in the byte order of the
// Exif block unless they start with a byte-order mark.
std::string user_comment_value(std::string_view raw, bool big_endian);

// The first max_characters characters of an escaped text; an escape counts
// as one character and is never split.
std::string display_cut(const std::string& escaped, std::size_t max_characters = 50);

// An ISO 6709 position ("+48.8584+002.2945+035.000/", degrees, or degrees
// and minutes and seconds run together) as "48.8584 N, 2.2945 E, 35 m";
// nothing for a text that is not one.
std::optional<std::string> iso6709_degrees(std::string_view text);

struct InfoTag {
    std::optional<std::uint16_t> number{};  // none for values with no number of their own
    std::optional<std::uint8_t> record{};   // IPTC record number
    std::string name{};
    std::string caption{};
    std::string shown{};  // the display text of the line
    std::string value{};  // the whole value
    bool known = true;    // false for numbers no table names
};

struct InfoBlock {
    std::string title{};  // "Exif", "GPS", "Maker note (Canon)", "IPTC", "Comment", "Text", "QuickTime", "XMP"
    std::string key{};    // "exif", "gps", "maker_note", "iptc", "comment", "text", "quicktime", "xmp"
    std::string maker{};  // maker notes only
    std::vector<InfoTag> tags{};
};

// A picture of a JPEG file after its primary one (a gain map, the other
// pictures of a stereo pair), numbered from 2, with its own blocks.
struct InfoPicture {
    int number = 2;
    std::vector<InfoBlock> blocks{};
};

struct InfoFile {
    std::string path{};   // as given, not escaped
    std::string error{};  // why the file cannot be read; empty when it was read
    std::vector<InfoBlock> blocks{};
    std::vector<InfoPicture> pictures{};  // only those that hold metadata
    bool holds_metadata() const { return !blocks.empty() || !pictures.empty(); }
};

// Reads one file. A missing, unreadable or non-regular file gives an error;
// a file without metadata gives no blocks.
//
// The text report gives each block under its heading ("-- Exif --"); the
// blocks of a JPEG file's later pictures follow under "-- Picture 2 --" and
// so on, each picture's blocks after its heading. In JSON, a file's object
// holds "path", "metadata" (true when the file or a later picture holds any)
// and one member per block ("exif", "gps", "maker_note", "iptc", "comment",
// "text", "xmp", "gain_map"); a file with later pictures that hold metadata
// also holds "pictures": an array of objects, each with "picture" (its
// number, from 2) and its blocks as members in the same way.
InfoFile collect_info(const std::string& path);

// collect_info, with whatever else goes wrong in the read as the file's
// error: the report goes on with the next file.
InfoFile read_info(const std::string& path);

struct InfoOptions {
    bool json = false;
    bool verbose = false;  // unknown tags are listed too
    KeepGroups keep = 0;   // marks the lines a strip --all --keep with these groups keeps
};

// Writes the report of the files and answers the exit status: 1 when a file
// could not be read, else 0. stop, when given, is asked before each file:
// true ends the report there (a JSON array is still closed).
int write_info_report(const std::vector<std::string>& paths, const InfoOptions& options, std::ostream& out,
                      const std::function<bool()>& stop = {});

// The same report of files read already (read_info); the status as above.
int write_info_files(const std::vector<InfoFile>& files, const InfoOptions& options, std::ostream& out);

// One file's object of the JSON report, as the report writes it (indented
// by two).
std::string info_json_entry(const InfoFile& file, const InfoOptions& options);

}  // namespace pixelvane
