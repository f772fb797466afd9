#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pixelvane::test {

// 16- and 32-bit numbers as bytes in either byte order.
std::string u16_bytes(unsigned v, bool big_endian);
std::string u32_bytes(std::uint32_t v, bool big_endian);

// A TIFF-style directory: a 16-bit entry count, 12-byte entries (tag, type,
// count, value or offset), a zero link, then the values longer than four
// bytes, each at an even position. Offsets are written in the frame the
// caller names: bytes(s) writes them so that offset s is the directory's
// first byte.
class directory_builder {
public:
    explicit directory_builder(bool big_endian = false) : big_endian_(big_endian) {}

    directory_builder& shorts(std::uint16_t tag, const std::vector<unsigned>& values);
    directory_builder& longs(std::uint16_t tag, const std::vector<std::uint32_t>& values);
    directory_builder& rationals(std::uint16_t tag, const std::vector<std::pair<std::int32_t, std::int32_t>>& values);
    // ASCII with its closing zero byte added.
    directory_builder& ascii(std::uint16_t tag, const std::string& text);
    directory_builder& undefined(std::uint16_t tag, const std::string& bytes);
    // Any type and count with the value bytes given as stored.
    directory_builder& raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::string& value);
    // An entry whose offset field holds exactly the given number, whatever
    // the frame: for values that lie outside the directory's bytes.
    directory_builder& at_offset(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t offset);

    bool big_endian() const { return big_endian_; }
    std::size_t entry_count() const { return entries_.size(); }
    std::size_t size() const { return bytes(0).size(); }
    std::string bytes(std::int64_t start_offset) const;

private:
    struct entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::string value;
        bool fixed_offset;
        std::uint32_t offset;
    };
    bool big_endian_;
    std::vector<entry> entries_;
};

// A maker note: header bytes (a maker's signature, perhaps a TIFF header of
// its own), then its directory. Value offsets count either from the Exif
// TIFF header or from a byte of the note itself.
struct maker_note_layout {
    std::string header{};
    directory_builder directory{};
    bool offsets_from_tiff_header = true;
    // When offsets count from the note: the note byte (0-based) that offset 0
    // names. The newer Nikon notes count from their own TIFF header at 10.
    std::int64_t note_origin = 0;

    // The note's bytes when the note starts note_offset bytes after the Exif
    // TIFF header.
    std::string bytes(std::int64_t note_offset) const;
};

// The maker notes of the known layouts, on the given directory.
maker_note_layout nikon3_note(directory_builder directory);   // "Nikon" 00 02 10 00 00 + own TIFF header
maker_note_layout nikon1_note(directory_builder directory);   // "Nikon" 00 01 00, directory at 8
maker_note_layout bare_note(directory_builder directory);     // directory at 0 (Nikon, Canon, Casio, Minolta)
maker_note_layout olympus_note(directory_builder directory);  // "OLYMP" 00 01 00
maker_note_layout casio2_note(directory_builder directory);   // "QVC" 00 00 00
maker_note_layout fuji_note(directory_builder directory);     // "FUJIFILM" + offset 12, offsets from the note
maker_note_layout seiko_note(directory_builder directory);    // "EPSON" 00 01 00
maker_note_layout sanyo_note(directory_builder directory);    // "SANYO" 00 01 00

// An Exif structure around a maker note: IFD0 with Make, Model and the Exif
// pointer; the Exif directory with ExifVersion (when given), MakerNote and
// ExifImageWidth (after the note, to show that the walk goes on); then the
// note, then `after_note` (bytes outside the note that a value may point at).
struct camera_exif {
    bool big_endian = false;
    std::string make{};
    std::string model{};
    std::string exif_version{};  // empty: no ExifVersion tag
    maker_note_layout note{};
    std::string after_note{};
    unsigned exif_image_width = 640;

    // The TIFF structure: byte order, 42, first directory at offset 8.
    std::string tiff() const;
    // Where the note starts, counted from the TIFF header.
    std::int64_t note_offset() const;
    // Where after_note starts, counted from the TIFF header.
    std::int64_t after_note_offset() const { return note_offset() + std::int64_t(note_bytes().size()); }
    std::string note_bytes() const { return note.bytes(note_offset()); }

    // A JPEG file carrying the structure in its Exif APP1 segment.
    std::string jpeg() const;
};

}  // namespace pixelvane::test
