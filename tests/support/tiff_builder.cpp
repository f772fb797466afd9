/*
 * Assembles a TIFF structure from directories addressed by index, and writes seed files made with
 * it. The add methods only record entries; bytes() lays the directories out in index order behind
 * the eight-byte header, each table followed by its long values. A pointer holds a directory index
 * until then, when offset_of() sums size_of() over the directories before the target. size_of()
 * must therefore agree with what bytes() writes.
 */
#include "tiff_builder.h"

#include <fstream>

#include "byte_builder.h"

namespace pixelvane::test {

std::string tiff_builder::u16(std::uint32_t v) const {
    const char hi = char((v >> 8) & 0xFF), lo = char(v & 0xFF);
    return big_endian_ ? std::string{hi, lo} : std::string{lo, hi};
}

std::string tiff_builder::u32(std::uint32_t v) const {
    return big_endian_ ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16);
}

std::string tiff_builder::rational(std::int32_t numerator, std::int32_t denominator) const {
    return u32(std::uint32_t(numerator)) + u32(std::uint32_t(denominator));
}

// The index is the handle the other methods take, and also fixes the directory's place in the
// output. at() throws on an index that was never handed out.
int tiff_builder::add_directory() {
    directories_.emplace_back();
    return int(directories_.size()) - 1;
}

void tiff_builder::add_entry(int d, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                             const std::string& value) {
    directories_.at(std::size_t(d)).entries.push_back(entry{tag, type, count, value});
}

// The field is converted to the builder's byte order here, and the raw flag makes bytes() write it
// unchanged whatever type and count say, so it can hold an arbitrary offset.
void tiff_builder::add_raw_entry(int d, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                                 std::uint32_t value_field) {
    directories_.at(std::size_t(d)).entries.push_back(entry{tag, type, count, u32(value_field), true});
}

// Stores the index rather than an offset, since the target may still gain entries or lie further
// on. Backward pointers work as well, so loops can be built.
void tiff_builder::add_pointer(int d, std::uint16_t tag, int target) {
    directories_.at(std::size_t(d)).entries.push_back(entry{tag, 4, 1, {}, false, target});
}

void tiff_builder::add_ascii(int d, std::uint16_t tag, const std::string& text) {
    add_entry(d, tag, 2, std::uint32_t(text.size() + 1), text + '\0');
}

// The count is the number of bytes, which fits types whose items are one byte long.
void tiff_builder::add_bytes(int d, std::uint16_t tag, std::uint16_t type, const std::string& bytes) {
    add_entry(d, tag, type, std::uint32_t(bytes.size()), bytes);
}

void tiff_builder::add_shorts(int d, std::uint16_t tag, const std::vector<std::uint16_t>& values) {
    std::string bytes;
    for (std::uint16_t v : values) bytes += u16(v);
    add_entry(d, tag, 3, std::uint32_t(values.size()), bytes);
}

void tiff_builder::add_long(int d, std::uint16_t tag, std::uint32_t value) { add_entry(d, tag, 4, 1, u32(value)); }

// The type only labels the entry: signed and unsigned rationals are stored through the same
// conversion.
void tiff_builder::add_rational(int d, std::uint16_t tag,
                                const std::vector<std::pair<std::int32_t, std::int32_t>>& values, std::uint16_t type) {
    std::string bytes;
    for (const auto& [n, den] : values) bytes += rational(n, den);
    add_entry(d, tag, type, std::uint32_t(values.size()), bytes);
}

// Changes only the number at the front of the table; the entries are still written and the layout
// still uses their real number.
void tiff_builder::set_entry_count(int d, std::uint16_t count) {
    directories_.at(std::size_t(d)).count_override = count;
}

// Counts a value only where bytes() puts it behind the table: not raw, not a pointer, longer than
// four bytes, plus the padding byte for an odd length. If the two conditions drifted apart,
// pointers to later directories would be wrong.
std::size_t tiff_builder::size_of(const directory& d) const {
    std::size_t size = 2 + 12 * d.entries.size() + 4;
    for (const entry& e : d.entries)
        if (!e.raw_field && e.target < 0 && e.value.size() > 4) size += e.value.size() + (e.value.size() & 1);
    return size;
}

// In write_tiff_seeds() the first directory has eight entries, 102 bytes of table, and 6 + 20 + 8
// bytes of values. That makes 136, so the second directory starts at 8 + 136 = 144.
std::uint32_t tiff_builder::offset_of(int d) const {
    std::size_t offset = 8;
    for (int i = 0; i < d; ++i) offset += size_of(directories_.at(std::size_t(i)));
    return std::uint32_t(offset);
}

std::string tiff_builder::bytes() const {
    std::string out = big_endian_ ? "MM" : "II";
    out += u16(42);
    out += u32(directories_.empty() ? 0 : 8);
    for (std::size_t i = 0; i < directories_.size(); ++i) {
        const directory& d = directories_[i];
        const std::uint32_t start = std::uint32_t(out.size());
        std::uint32_t values_at = start + std::uint32_t(2 + 12 * d.entries.size() + 4);
        std::string values;
        // An override of 0 is honoured too; only a negative one means the real count.
        out += u16(d.count_override >= 0 ? std::uint32_t(d.count_override) : std::uint32_t(d.entries.size()));
        for (const entry& e : d.entries) {
            out += u16(e.tag) + u16(e.type) + u32(e.count);
            // Pointers must be tested first: their value is empty, so the next branch would write
            // them as zero.
            if (e.target >= 0) {
                out += u32(offset_of(e.target));
            } else if (e.raw_field || e.value.size() <= 4) {
                out += (e.value + std::string(4, '\0')).substr(0, 4);
            } else {
                out += u32(values_at + std::uint32_t(values.size()));
                values += e.value;
                if (e.value.size() & 1) values += '\0';  // values start on word boundaries
            }
        }
        out += u32(0);  // no next directory
        out += values;
    }
    return out;
}

// The explicit length keeps both zero bytes after the name, where a plain literal would lose them.
std::string exif_segment(const std::string& tiff) { return segment(0xE1, std::string("Exif\0\0", 6) + tiff); }

std::string exif_segment_content(const std::string& tiff) { return exif_segment(tiff).substr(2); }

// Writes up to four files, a bare TIFF and the Exif segment content in either byte order, and
// returns how many streams were still good after the write. The folder is not created here, so a
// missing one gives 0.
int write_tiff_seeds(const std::string& folder) {
    int written = 0;
    for (const bool big : {false, true}) {
        tiff_builder t(big);
        const int ifd0 = t.add_directory();
        const int exif = t.add_directory();
        const int gps = t.add_directory();
        t.add_long(ifd0, 0x0100, 640);
        t.add_long(ifd0, 0x0101, 480);
        t.add_ascii(ifd0, 0x010F, "Canon");
        t.add_ascii(ifd0, 0x0110, "Canon PowerShot S40");
        t.add_shorts(ifd0, 0x0112, {1});
        t.add_rational(ifd0, 0x011A, {{72, 1}});
        t.add_pointer(ifd0, 0x8769, exif);
        t.add_pointer(ifd0, 0x8825, gps);
        t.add_rational(exif, 0x829A, {{1, 60}});
        t.add_rational(exif, 0x829D, {{28, 10}});
        // Type 10, since Exif defines this tag as a signed rational.
        t.add_rational(exif, 0x9201, {{7, 1}}, 10);
        t.add_shorts(exif, 0x9209, {25});
        t.add_rational(exif, 0x920A, {{50, 1}});
        // Eight bytes of character-code prefix and eleven of text make 19; the length has to be
        // given because of the zeros inside.
        t.add_bytes(exif, 0x9286, 7, std::string("ASCII\0\0\0Hello world", 19));
        t.add_bytes(exif, 0x9101, 7, std::string("\x01\x02\x03\x00", 4));
        t.add_pointer(exif, 0x8769, ifd0);  // a loop back to the first directory
        t.add_bytes(gps, 0x0000, 1, std::string("\x02\x02\x00\x00", 4));
        t.add_ascii(gps, 0x0001, "N");
        // 51 degrees, 30 minutes and 1234 / 100 = 12.34 seconds.
        t.add_rational(gps, 0x0002, {{51, 1}, {30, 1}, {1234, 100}});
        t.add_rational(gps, 0x0007, {{12, 1}, {30, 1}, {4500, 100}});
        const std::string tiff = t.bytes();
        for (const char* kind : {"tiff", "exif"}) {
            const std::string name = folder + "/seed_" + kind + (big ? "_mm" : "_ii");
            std::ofstream out(name, std::ios::binary);
            out << (kind[0] == 't' ? tiff : exif_segment_content(tiff));
            written += bool(out) ? 1 : 0;
        }
    }
    return written;
}

}  // namespace pixelvane::test
