/*
 * Serialises TIFF-style directories and wraps them in maker notes and an Exif structure whose
 * offsets agree with where the bytes land. The typed adders turn values into stored bytes and
 * funnel into raw(); directory_builder::bytes() later lays out table and values for a given frame.
 * maker_note_layout::bytes() picks that frame from the layout's offset rule. camera_exif needs
 * positions before it can write them, and since sizes do not depend on offsets, it measures the
 * directories with zero offsets first.
 */
#include "makernote_builder.h"

#include "byte_builder.h"
#include "tiff_builder.h"

namespace pixelvane::test {

namespace {

// Bytes per item, indexed by TIFF type code: 3 is a two-byte short, 5 an eight-byte rational.
constexpr int type_sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Must round exactly as pad_even() does, because note_offset() computes with this one and tiff()
// writes with the other.
std::size_t even(std::size_t n) { return n + (n & 1); }

std::string pad_even(std::string bytes) {
    if (bytes.size() & 1) bytes.push_back('\0');
    return bytes;
}

}  // namespace

// Only the low 16 bits are kept. 42 gives 00 2A in big-endian order and 2A 00 in little-endian
// order.
std::string u16_bytes(unsigned v, bool big_endian) {
    const char hi = char((v >> 8) & 0xFF), lo = char(v & 0xFF);
    return big_endian ? std::string{hi, lo} : std::string{lo, hi};
}

std::string u32_bytes(std::uint32_t v, bool big_endian) {
    return big_endian ? u16_bytes(v >> 16, true) + u16_bytes(v & 0xFFFF, true)
                      : u16_bytes(v & 0xFFFF, false) + u16_bytes(v >> 16, false);
}

// The count is the number of values, not of bytes: three shorts have count 3 and six bytes, too
// many for the entry's own field.
directory_builder& directory_builder::shorts(std::uint16_t tag, const std::vector<unsigned>& values) {
    std::string value;
    for (unsigned v : values) value += u16_bytes(v, big_endian_);
    return raw(tag, 3, std::uint32_t(values.size()), value);
}

directory_builder& directory_builder::longs(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
    std::string value;
    for (std::uint32_t v : values) value += u32_bytes(v, big_endian_);
    return raw(tag, 4, std::uint32_t(values.size()), value);
}

// The casts keep the two's complement bits, so -1 is stored as FF FF FF FF.
directory_builder& directory_builder::rationals(std::uint16_t tag,
                                                const std::vector<std::pair<std::int32_t, std::int32_t>>& values) {
    std::string value;
    for (const auto& [n, d] : values)
        value += u32_bytes(std::uint32_t(n), big_endian_) + u32_bytes(std::uint32_t(d), big_endian_);
    return raw(tag, 5, std::uint32_t(values.size()), value);
}

directory_builder& directory_builder::ascii(std::uint16_t tag, const std::string& text) {
    return raw(tag, 2, std::uint32_t(text.size() + 1), text + std::string(1, '\0'));
}

directory_builder& directory_builder::undefined(std::uint16_t tag, const std::string& bytes) {
    return raw(tag, 7, std::uint32_t(bytes.size()), bytes);
}

// Count and value are not checked against the type, so an entry can declare a size other than the
// one it stores.
directory_builder& directory_builder::raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                                          const std::string& value) {
    entries_.push_back({tag, type, count, value, false, 0});
    return *this;
}

// The value stays empty, so the entry takes 12 bytes whatever its offset. exif_ifd_of() depends on
// that: the directory has the same size before and after the note's position is known.
directory_builder& directory_builder::at_offset(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                                                std::uint32_t offset) {
    entries_.push_back({tag, type, count, {}, true, offset});
    return *this;
}

// The entry count fixes the table's length, so offsets can be computed while the entries are being
// written. One entry makes a table of 2 + 12 + 4 = 18 bytes, so bytes(8) gives its long value the
// offset 26. start_offset alters the numbers but not the length, which is why size() may pass 0.
std::string directory_builder::bytes(std::int64_t start_offset) const {
    const std::size_t table_size = 2 + 12 * entries_.size() + 4;
    std::string table = u16_bytes(unsigned(entries_.size()), big_endian_);
    std::string values;
    for (const entry& e : entries_) {
        table += u16_bytes(e.tag, big_endian_) + u16_bytes(e.type, big_endian_) + u32_bytes(e.count, big_endian_);
        // The declared type and count choose between inline and offset, not the length of the
        // stored value. Types above 12 count as size 0 and go inline. The 64-bit product keeps a
        // huge count from wrapping.
        const std::int64_t size = std::int64_t(e.type < 13 ? type_sizes[e.type] : 0) * e.count;
        if (e.fixed_offset) {
            table += u32_bytes(e.offset, big_endian_);
        } else if (size > 4) {
            table += u32_bytes(std::uint32_t(start_offset + std::int64_t(table_size + values.size())), big_endian_);
            values += pad_even(e.value);
        } else {
            // Short values sit at the front of the field in both byte orders: a big-endian short 1
            // becomes 00 01 00 00.
            table += (e.value + std::string(4, '\0')).substr(0, 4);
        }
    }
    return table + u32_bytes(0, big_endian_) + values;
}

std::string maker_note_layout::bytes(std::int64_t note_offset) const {
    const std::int64_t directory_at = std::int64_t(header.size());
    // With an 8-byte header and a note at 56, offsets from the Exif header place the directory at
    // 64. Offsets counted from the note ignore where the note lies.
    const std::int64_t start = offsets_from_tiff_header ? note_offset + directory_at : directory_at - note_origin;
    return header + directory.bytes(start);
}

// The byte order is read before the directory is moved away. The directory sits at byte 18 of the
// note, and 18 - 10 = 8 matches the first-directory offset in the note's own TIFF header. The
// explicit length 10 keeps the zero bytes, at the first of which a plain literal would end.
maker_note_layout nikon3_note(directory_builder directory) {
    const bool big = directory.big_endian();
    const std::string tiff_header = (big ? "MM" : "II") + u16_bytes(42, big) + u32_bytes(8, big);
    return {std::string("Nikon\0\x02\x10\0\0", 10) + tiff_header, std::move(directory), false, 10};
}

maker_note_layout nikon1_note(directory_builder directory) {
    return {std::string("Nikon\0\x01\0", 8), std::move(directory)};
}

maker_note_layout bare_note(directory_builder directory) { return {std::string(), std::move(directory)}; }

maker_note_layout olympus_note(directory_builder directory) {
    return {std::string("OLYMP\0\x01\0", 8), std::move(directory)};
}

maker_note_layout casio2_note(directory_builder directory) {
    return {std::string("QVC\0\0\0", 6), std::move(directory)};
}

// 12 is the eight signature bytes plus this four-byte field, which is little-endian whatever the
// directory's order.
maker_note_layout fuji_note(directory_builder directory) {
    return {std::string("FUJIFILM", 8) + u32_bytes(12, false), std::move(directory), false, 0};
}

maker_note_layout seiko_note(directory_builder directory) {
    return {std::string("EPSON\0\x01\0", 8), std::move(directory)};
}

maker_note_layout sanyo_note(directory_builder directory) {
    return {std::string("SANYO\0\x01\0", 8), std::move(directory)};
}

namespace {

// IFD0 at offset 8; the Exif directory after it; the note after that.
directory_builder ifd0_of(const camera_exif& c, std::uint32_t exif_offset) {
    directory_builder ifd0(c.big_endian);
    if (!c.make.empty()) ifd0.ascii(0x010F, c.make);
    if (!c.model.empty()) ifd0.ascii(0x0110, c.model);
    ifd0.longs(0x8769, {exif_offset});
    return ifd0;
}

// Entries are written in the order they are added, and TIFF wants ascending tags, so a new tag
// belongs at its numeric place.
directory_builder exif_ifd_of(const camera_exif& c, std::uint32_t note_offset, std::uint32_t note_size) {
    directory_builder exif(c.big_endian);
    if (!c.exif_version.empty()) exif.undefined(0x9000, c.exif_version);
    exif.at_offset(0x927C, 7, note_size, note_offset);
    exif.shorts(0xA002, {c.exif_image_width});
    return exif;
}

}  // namespace

// Without make, model and version, IFD0 has one entry and takes 18 bytes, so the Exif directory
// starts at 26; its two entries take 30 bytes and the note starts at 56.
std::int64_t camera_exif::note_offset() const {
    const std::size_t exif_at = 8 + even(ifd0_of(*this, 0).size());
    return std::int64_t(exif_at + even(exif_ifd_of(*this, 0, 0).size()));
}

std::string camera_exif::tiff() const {
    const std::size_t exif_at = 8 + even(ifd0_of(*this, 0).size());
    const std::string note_data = note_bytes();
    std::string out = (big_endian ? "MM" : "II") + u16_bytes(42, big_endian) + u32_bytes(8, big_endian);
    out += pad_even(ifd0_of(*this, std::uint32_t(exif_at)).bytes(8));
    out += pad_even(
        exif_ifd_of(*this, std::uint32_t(note_offset()), std::uint32_t(note_data.size())).bytes(std::int64_t(exif_at)));
    // No padding goes between the two, since after_note_offset() adds the note's exact size.
    return out + note_data + after_note;
}

std::string camera_exif::jpeg() const { return jpeg_with({exif_segment(tiff())}); }

}  // namespace pixelvane::test
