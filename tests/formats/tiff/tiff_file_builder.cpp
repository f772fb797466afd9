/*
 * Lays out a TIFF or BigTIFF file in memory from the pages a test describes, in either byte order.
 * TiffFileBuilder::bytes writes a header with an empty first offset, then write_page appends the
 * pages to the one growing string a Writer holds. A directory is written before the things it
 * points at, so its offsets start as zeros and are overwritten in place once the targets have
 * positions; WrittenDirectory carries the places to overwrite. The links between pages come last,
 * when the directories' positions are known.
 */
#include "tiff_file_builder.h"

#include <algorithm>
#include <stdexcept>

namespace pixelvane::test {

namespace {

// Bytes that one value of a field type takes. A type not listed counts as one byte, so bytes_of
// has no zero divisor even for a type number a test makes up.
std::size_t size_of_type(std::uint16_t type) {
    switch (type) {
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:
            return 8;
        default:
            return 1;
    }
}

constexpr std::uint16_t type_short = 3;
constexpr std::uint16_t type_long = 4;
constexpr std::uint16_t type_rational = 5;
constexpr std::uint16_t type_ascii = 2;
constexpr std::uint16_t type_long8 = 16;
constexpr std::uint16_t type_ifd8 = 18;

constexpr std::uint16_t sub_ifds_tag = 330;

// Where a directory went and where each of its entries' value bytes sit
// (in the entry's field, or out of line).
struct WrittenDirectory {
    std::size_t at = 0;
    // Runs parallel to the entries given to write_directory: an index into that vector is an index
    // here too.
    std::vector<std::size_t> value_at;
    // Position of the offset to the next directory, left zero by write_directory. Sub-directories
    // and sub-images keep the zero, since bytes() links the top-level pages and nothing else.
    std::size_t next_at = 0;
};

class Writer {
public:
    explicit Writer(const TiffFileBuilder& b) : b_(b) {}

    std::string out;

    std::size_t field() const { return b_.big_tiff() ? 8 : 4; }

    // Directories and out-of-line values start on even offsets, as TIFF asks. Strips and tiles are
    // appended without this and may start on odd ones.
    void align() {
        if (out.size() % 2) out += '\0';
    }

    // Overwrites in place and moves nothing, so the range must already be reserved; a longer run
    // would spill over what follows it.
    void place(std::size_t at, const std::string& bytes) { out.replace(at, bytes.size(), bytes); }

    WrittenDirectory write_directory(const std::vector<BuiltEntry>& entries) {
        const std::size_t count_size = b_.big_tiff() ? 8 : 2;
        const std::size_t entry_size = b_.big_tiff() ? 20 : 12;
        align();
        WrittenDirectory w;
        w.at = out.size();
        // Reserves the whole directory first, so that out-of-line values land behind it. In a
        // classic file two entries take 2 + 2 * 12 + 4 = 30 bytes.
        out.append(count_size + entries.size() * entry_size + field(), '\0');
        std::string dir = b_.number(entries.size(), count_size);
        for (const BuiltEntry& e : entries) {
            dir += b_.number(e.tag, 2) + b_.number(e.type, 2) + b_.number(e.count, b_.big_tiff() ? 8 : 4);
            // A value that fits stays in the entry, at the front of the field and padded with
            // zeros. The 8 bytes of a RATIONAL go out of line in a classic file but fit the field
            // in BigTIFF.
            if (e.value.size() <= field()) {
                w.value_at.push_back(w.at + dir.size());
                dir += e.value + std::string(field() - e.value.size(), '\0');
            } else {
                align();
                w.value_at.push_back(out.size());
                dir += b_.number(out.size(), field());
                out += e.value;
            }
        }
        w.next_at = w.at + dir.size();
        dir += std::string(field(), '\0');
        place(w.at, dir);
        return w;
    }

private:
    const TiffFileBuilder& b_;
};

std::size_t index_of(const std::vector<BuiltEntry>& entries, std::uint16_t tag) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].tag == tag) return i;
    throw std::logic_error("no such entry");
}

void sort_by_tag(std::vector<BuiltEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const BuiltEntry& a, const BuiltEntry& b) { return a.tag < b.tag; });
}

// Writes a page's directory, its sub-directories, its sub-images and its
// strips or tiles; answers where its directory went.
WrittenDirectory write_page(const TiffFileBuilder& b, Writer& w, const BuiltPage& page) {
    std::vector<BuiltEntry> entries = page.entries;
    const std::uint16_t offsets_tag = page.tiles ? 324 : 273;
    const std::uint16_t counts_tag = page.tiles ? 325 : 279;
    const std::uint16_t counts_type = page.counts_type                  ? page.counts_type
                                      : page.offsets_type == type_long8 ? type_long8
                                                                        : type_long;
    const std::size_t n = page.data.size();
    entries.push_back({.tag = offsets_tag,
                       .type = page.offsets_type,
                       .count = n,
                       .value = std::string(n * size_of_type(page.offsets_type), '\0')});
    std::vector<std::uint64_t> sizes;
    for (const std::string& d : page.data) sizes.push_back(d.size());
    // Runs before the entry is made, so its count and value follow the changed list even when
    // sizes are added or removed. The data written below keeps its real length.
    if (page.tweak_byte_counts) page.tweak_byte_counts(sizes);
    BuiltEntry counts{.tag = counts_tag, .type = counts_type, .count = sizes.size(), .value = {}};
    for (std::uint64_t size : sizes) counts.value += b.number(size, size_of_type(counts_type));
    entries.push_back(counts);
    const std::uint16_t pointer_type = b.big_tiff() ? type_ifd8 : type_long;
    for (const auto& sub : page.sub_directories)
        entries.push_back({.tag = sub.first, .type = pointer_type, .count = 1, .value = b.number(0, w.field())});
    if (!page.sub_images.empty())
        entries.push_back({.tag = sub_ifds_tag,
                           .type = pointer_type,
                           .count = page.sub_images.size(),
                           .value = std::string(page.sub_images.size() * w.field(), '\0')});
    // Has to come before write_directory: value_at follows the written order, and index_of later
    // looks up positions in this same sorted vector.
    sort_by_tag(entries);
    const WrittenDirectory dir = w.write_directory(entries);
    for (const auto& sub : page.sub_directories) {
        std::vector<BuiltEntry> sub_entries = sub.second;
        sort_by_tag(sub_entries);
        const WrittenDirectory s = w.write_directory(sub_entries);
        w.place(dir.value_at[index_of(entries, sub.first)], b.number(s.at, w.field()));
    }
    std::string sub_offsets;
    for (const BuiltPage& sub : page.sub_images) sub_offsets += b.number(write_page(b, w, sub).at, w.field());
    if (!page.sub_images.empty()) w.place(dir.value_at[index_of(entries, sub_ifds_tag)], sub_offsets);
    std::vector<std::uint64_t> offsets(n);
    for (std::size_t k = 0; k < n; ++k) {
        // File order and entry order part here: with three strips reversed, strip 2 is written
        // first, yet its position still goes to offsets[2].
        const std::size_t i = page.data_reversed ? n - 1 - k : k;
        offsets[i] = w.out.size();
        w.out += page.data[i];
    }
    // The directory has room for n offsets, so a tweak may change the values but must keep their
    // number.
    if (page.tweak_offsets) page.tweak_offsets(offsets);
    std::string encoded;
    for (std::uint64_t o : offsets) encoded += b.number(o, size_of_type(page.offsets_type));
    w.place(dir.value_at[index_of(entries, offsets_tag)], encoded);
    return dir;
}

}  // namespace

// Encodes the low width bytes of value in the file's byte order and drops higher ones. number(258,
// 2) gives 01 02 in an MM file and 02 01 in an II file. The width must not exceed 8, the size of
// value.
std::string TiffFileBuilder::number(std::uint64_t value, std::size_t width) const {
    std::string out;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (big_endian_ ? width - 1 - i : i);
        out += char(std::uint8_t(value >> shift));
    }
    return out;
}

BuiltEntry TiffFileBuilder::shorts(std::uint16_t tag, const std::vector<std::uint64_t>& values) const {
    BuiltEntry e{.tag = tag, .type = type_short, .count = values.size(), .value = {}};
    for (std::uint64_t v : values) e.value += number(v, 2);
    return e;
}

BuiltEntry TiffFileBuilder::longs(std::uint16_t tag, const std::vector<std::uint64_t>& values) const {
    BuiltEntry e{.tag = tag, .type = type_long, .count = values.size(), .value = {}};
    for (std::uint64_t v : values) e.value += number(v, 4);
    return e;
}

BuiltEntry TiffFileBuilder::rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) const {
    return {.tag = tag, .type = type_rational, .count = 1, .value = number(numerator, 4) + number(denominator, 4)};
}

BuiltEntry TiffFileBuilder::ascii(std::uint16_t tag, const std::string& text) const {
    return {.tag = tag, .type = type_ascii, .count = text.size() + 1, .value = text + '\0'};
}

// The bytes must already be in the file's byte order. The count comes from whole division: 6 bytes
// of type 3 give a count of 3.
BuiltEntry TiffFileBuilder::bytes_of(std::uint16_t tag, std::uint16_t type, const std::string& bytes) const {
    return {.tag = tag, .type = type, .count = bytes.size() / size_of_type(type), .value = bytes};
}

// The reference holds until the next add_page, which may move the pages in memory.
BuiltPage& TiffFileBuilder::add_page() { return pages_.emplace_back(); }

std::string TiffFileBuilder::bytes() const {
    Writer w(*this);
    w.out = big_endian_ ? "MM" : "II";
    if (big_tiff_) {
        w.out += number(43, 2) + number(8, 2) + number(0, 2) + number(0, 8);
    } else {
        w.out += number(42, 2) + number(0, 4);
    }
    std::vector<WrittenDirectory> dirs;
    for (const BuiltPage& page : pages_) dirs.push_back(write_page(*this, w, page));
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        std::uint64_t next = i + 1 < dirs.size() ? dirs[i + 1].at : 0;
        // dirs.at throws when loop_to names a page that does not exist.
        if (i + 1 == dirs.size() && loop_to >= 0) next = dirs.at(std::size_t(loop_to)).at;
        w.place(dirs[i].next_at, number(next, w.field()));
    }
    if (!dirs.empty()) w.place(big_tiff_ ? 8 : 4, number(dirs.front().at, w.field()));
    return w.out;
}

std::vector<BuiltEntry> image_entries(const TiffFileBuilder& b, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t samples, std::uint32_t rows_per_strip, bool tiled) {
    constexpr std::uint64_t bits = 8;
    constexpr std::uint64_t uncompressed = 1;
    constexpr std::uint64_t black_is_zero = 1;
    constexpr std::uint64_t rgb = 2;
    constexpr std::uint64_t chunky = 1;
    constexpr std::uint64_t inch = 2;
    std::vector<BuiltEntry> e = {
        b.shorts(256, {width}),
        b.shorts(257, {height}),
        b.shorts(258, std::vector<std::uint64_t>(samples, bits)),
        b.shorts(259, {uncompressed}),
        b.shorts(262, {samples == 3 ? rgb : black_is_zero}),
        b.shorts(277, {samples}),
        b.rational(282, 72, 1),
        b.rational(283, 72, 1),
        b.shorts(284, {chunky}),
        b.shorts(296, {inch}),
    };
    if (tiled) {
        e.push_back(b.shorts(322, {built_tile_size}));
        e.push_back(b.shorts(323, {built_tile_size}));
    } else {
        e.push_back(b.shorts(278, {rows_per_strip}));
    }
    return e;
}

std::vector<std::string> pixel_data(std::uint32_t width, std::uint32_t height, std::uint32_t samples,
                                    std::uint32_t rows_per_strip, bool tiled, int seed) {
    std::vector<std::size_t> sizes;
    if (tiled) {
        // Rounds up, so a partly covered tile is stored at full size: 24 x 16 pixels need 2 tiles
        // across and 1 down, each of 256 * samples bytes.
        const std::uint32_t across = (width + built_tile_size - 1) / built_tile_size;
        const std::uint32_t down = (height + built_tile_size - 1) / built_tile_size;
        sizes.assign(std::size_t(across) * down, std::size_t(built_tile_size) * built_tile_size * samples);
    } else {
        // The last strip takes the rows that are left: 10 rows at 4 a strip give 4, 4 and 2.
        // rows_per_strip must not be 0, or the loop would not advance.
        for (std::uint32_t row = 0; row < height; row += rows_per_strip)
            sizes.push_back(std::size_t(std::min(rows_per_strip, height - row)) * width * samples);
    }
    std::vector<std::string> data;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string chunk(sizes[i], '\0');
        for (std::size_t j = 0; j < chunk.size(); ++j)
            chunk[j] = char((j * 31 + i * 7 + std::size_t(seed) * 17) & 0xFF);
        data.push_back(std::move(chunk));
    }
    return data;
}

}  // namespace pixelvane::test
