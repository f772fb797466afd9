/*
 * Turns a tree of planned directories into file bytes in two passes. The first gives each
 * directory an aligned offset and copies those offsets into the entries and page links that refer
 * to them; the second emits the bytes in the same order. Both derive sizes from the same value
 * lengths and rounding, so a plan must not change between them.
 */
#include "formats/tiff/tiff_directory_writer.h"

#include <stdexcept>

namespace pixelvane {

namespace {

bool out_of_line(const TiffHeader& header, const PlannedEntry& e) { return e.value.size() > header.field_size(); }

// The directory and its out-of-line values, without its sub-directories.
std::uint64_t own_block_size(const TiffHeader& header, const PlannedDirectory& dir) {
    // Three classic entries take 2 + 36 + 4 = 42 bytes, rounded up to 44, where the first
    // out-of-line value starts.
    std::uint64_t size = align_up(header, std::uint64_t(header.directory_size(dir.entries.size())));
    for (const PlannedEntry& e : dir.entries)
        if (out_of_line(header, e)) size += align_up(header, e.value.size());
    return size;
}

std::uint64_t lay_out(PlannedDirectory& dir, const TiffHeader& header, std::uint64_t cursor) {
    dir.at = cursor;
    // Sizes are taken before the child offsets are filled in below, so an entry with children must
    // arrive with a value already as long as those offsets. Two LONG offsets need 8 bytes of
    // placeholder in classic TIFF.
    cursor += own_block_size(header, dir);
    for (PlannedDirectory& child : dir.children) cursor = lay_out(child, header, cursor);
    for (PlannedEntry& e : dir.entries) {
        if (e.children.empty()) continue;
        e.value.clear();
        for (const std::size_t child : e.children)
            append_uint(e.value, dir.children.at(child).at, type_size(e.type), header.big_endian);
    }
    return cursor;
}

// Padding by the block's own length is enough because the block starts at an aligned offset.
void pad_to(const TiffHeader& header, std::string& block) {
    block.append(std::size_t(align_up(header, block.size()) - block.size()), '\0');
}

std::uint64_t write_block(const PlannedDirectory& dir, const TiffHeader& header, std::uint64_t pos, ByteSink& out) {
    // A planning error, not a damaged file: the layout and the writer
    // disagree.
    if (pos != dir.at) throw std::logic_error("TIFF directory written away from its planned place");
    const bool big = header.big_endian;
    const std::size_t count_width = header.big_tiff ? 8 : 4;
    std::string block;
    append_uint(block, dir.entries.size(), header.count_size(), big);
    std::uint64_t value_at = dir.at + align_up(header, std::uint64_t(header.directory_size(dir.entries.size())));
    for (const PlannedEntry& e : dir.entries) {
        append_uint(block, e.tag, 2, big);
        append_uint(block, e.type, 2, big);
        append_uint(block, e.count, count_width, big);
        if (out_of_line(header, e)) {
            append_uint(block, value_at, header.field_size(), big);
            value_at += align_up(header, e.value.size());
        } else {
            block += e.value;
            // A short value sits at the front of the field in either byte order: a big-endian
            // SHORT 1 becomes 00 01 00 00.
            block.append(header.field_size() - e.value.size(), '\0');
        }
    }
    append_uint(block, dir.next, header.field_size(), big);
    pad_to(header, block);
    out.write(block);
    pos += block.size();
    for (const PlannedEntry& e : dir.entries) {
        if (!out_of_line(header, e)) continue;
        out.write(e.value);
        const std::size_t padding = std::size_t(align_up(header, e.value.size()) - e.value.size());
        out.write(std::string(padding, '\0'));
        pos += e.value.size() + padding;
    }
    for (const PlannedDirectory& child : dir.children) pos = write_block(child, header, pos, out);
    return pos;
}

}  // namespace

std::uint64_t align_up(const TiffHeader& header, std::uint64_t pos) {
    const std::uint64_t unit = header.field_size();
    // With a unit of 4, 42 becomes 44 and 44 stays; with 8, 42 becomes 48.
    return (pos + unit - 1) / unit * unit;
}

std::uint64_t lay_out_directories(std::vector<PlannedDirectory>& pages, const TiffHeader& header, std::uint64_t start) {
    std::uint64_t cursor = align_up(header, start);
    for (PlannedDirectory& page : pages) cursor = lay_out(page, header, cursor);
    // Needs a pass of its own, since a page's offset is known only after the pages before it are
    // placed.
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i].next = i + 1 < pages.size() ? pages[i + 1].at : 0;
    return cursor;
}

void write_directories(const std::vector<PlannedDirectory>& pages, const TiffHeader& header, std::uint64_t start,
                       ByteSink& out) {
    std::uint64_t pos = start;
    // Fills the gap that aligning start left: from 10 to 12, two zero bytes.
    if (!pages.empty() && pages.front().at > pos) {
        out.write(std::string(std::size_t(pages.front().at - pos), '\0'));
        pos = pages.front().at;
    }
    for (const PlannedDirectory& page : pages) pos = write_block(page, header, pos, out);
}

}  // namespace pixelvane
