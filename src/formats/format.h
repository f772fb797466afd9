#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "formats/common/kept_exif.h"

namespace pixelvane {

// The reason given for a raw camera file, which no cleaner rewrites.
inline constexpr const char* raw_camera_text = "raw camera files are left as they are";

// The reason given for content that no row recognises: such a file is never
// called clean.
inline constexpr const char* unknown_format_text = "not a format Pixelvane reads";

// One block of metadata a file holds, handed to the decoders above the
// formats as it is stored (after any compression is undone).
struct MetadataBlock {
    enum class Kind {
        exif,  // a TIFF structure, from its byte-order mark on
        xmp,   // an XMP packet (XML text)
        iptc,  // IPTC-IIM datasets (1C record dataset length value ...)
        text,  // a text entry: key and value (PNG text chunks)
        // A movie's user data or metadata item, or a timed-metadata track:
        // key and value, the value decoded to text by the movie's survey.
        quicktime,
    };
    Kind kind = Kind::exif;
    std::string key;    // the text entry's keyword or the item's name; empty for the other kinds
    std::string bytes;  // the block's bytes, or the text's value
};

// What a file holds that its cleaner would drop.
struct FormatSurvey {
    // The kinds of metadata, each named once in the format's own words
    // ("Exif", "XMP", "text chunks", "tIME", "unknown chunks" ...), in the
    // order the file holds them first.
    std::vector<std::string> kinds{};
    // The blocks the decoders can read (for info), in file order. A survey
    // that is not asked for them leaves this empty.
    std::vector<MetadataBlock> blocks{};
    // The orientation (1 to 8) the file's Exif gives, else 0.
    int orientation = 0;
    // A raw camera file, which no cleaner rewrites (raw_camera_text): kinds
    // then name what it holds, and stay in it.
    bool raw_camera = false;
};

// What a clean removes: all metadata (every row), or, for a JPEG file, the
// classic strip of its leading Exif, IPTC and comment segments (other rows
// clean all metadata whatever the mode).
enum class CleanMode { all_metadata, classic };

struct CleanOptions {
    CleanMode mode = CleanMode::all_metadata;
    // A TIFF structure (from its byte-order mark) that the copy carries as
    // its Exif in the format's place for it. Without it, a picture whose
    // orientation is 2 to 8 and whose format keeps the orientation only in
    // its Exif gets a minimal Exif holding only that orientation.
    std::optional<std::string> exif{};
    // The groups a strip of all metadata keeps, for the formats that keep
    // them in places of their own (a movie's items and times); 0 for none.
    KeepGroups keep = 0;
    // Whether the source holds nothing to drop but one Exif block that is
    // exif itself (what an earlier clean with these options wrote), when the
    // maker of the options found out from its own survey of the source.
    // Unset, the file step surveys the source again to find out
    // (holds_only_kept_exif, clean_file.h). Rows do not look at it.
    std::optional<bool> source_holds_only_exif{};
};

struct CleanResult {
    // False when there was nothing to drop: nothing was written.
    bool changed = false;
    // Lines for the log about what the copy lost beyond metadata, each
    // starting "dropped: " (for example "dropped: JPEG reconstruction data").
    std::vector<std::string> notes{};
    // The row's plan of the copy it wrote, for verify_planned: the written
    // copy is then checked against it without the source being read again.
    // Empty when the row has no such check.
    std::any plan{};
};

// One container format: a folder under src/formats/ and one row of the
// registry.
struct FormatRow {
    std::string_view name;  // "PNG", "WebP", ...
    // True when the first bytes of a file (up to 64 of them; fewer for a
    // short file) are this format's.
    bool (*recognise)(std::string_view head);
    // The file-name extensions, lower case, with the dot (".png"): the
    // names a folder listing takes and the usage text names.
    std::span<const std::string_view> extensions;
    // What the file holds. blocks are filled only when want_blocks is set.
    // Throws format_error when the structure cannot be followed, io_error
    // when a read fails.
    FormatSurvey (*survey)(ByteSource& src, bool want_blocks);
    // Writes the clean copy of src into out, streaming (the image data goes
    // through out.copy_source, in constant memory). When the file holds
    // nothing to drop (and options ask for no change), writes nothing and
    // answers changed = false. Throws format_error when the structure cannot
    // be followed, a chunk it would keep is damaged, or a critical part is
    // unknown; io_error when a read fails.
    CleanResult (*clean)(ByteSource& src, ByteSink& out, const CleanOptions& options);
    // Checks a written copy against its source: it parses, holds none of the
    // dropped kinds, and every part kept holds the source's bytes. Throws
    // format_error naming what is wrong.
    void (*verify)(ByteSource& source, ByteSource& written, const CleanOptions& options);
    // The same check against the plan the clean answered with (made.plan),
    // for a row whose plan holds what verify would find again by reading
    // the source. Null, or an empty plan: verify is used.
    void (*verify_planned)(ByteSource& source, ByteSource& written, const CleanResult& made) = nullptr;
    // The names of raw camera files built on this format's structure: never
    // rewritten, whatever they hold.
    std::span<const std::string_view> raw_extensions{};
    // Of those, the ones a folder listing takes all the same (read, then
    // refused with the raw camera entry).
    std::span<const std::string_view> listed_raw_extensions{};
    // True when the classic reader reads files of this format itself (the
    // JPEG segments, a TIFF structure's directories); the other formats
    // hand their blocks to the decoders through the survey.
    bool classic_reader = false;
};

}  // namespace pixelvane
