#include <cstdio>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "base/ascii_text.h"
#include "base/format_error.h"
#include "metadata/exif/image_info.h"
#include "metadata/exif/tag_tables.h"
#include "metadata/exif/value_format.h"
#include "metadata/exif/value_reader.h"
#include "metadata/img_data.h"
#include "metadata/makernotes/maker_note.h"

namespace pixelvane {

namespace {

constexpr std::uint16_t user_comment_tag = 0x9286;
constexpr std::uint16_t maker_note_tag = 0x927C;

bool fits_int32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

std::string hex4(std::uint16_t tag) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X", unsigned(tag));
    return buffer;
}

std::string quoted(const std::string& bytes) { return "\"" + bytes + "\""; }

std::string before_zero(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

bool builds_trace(std::int32_t build_mode) { return build_mode == build_traces || build_mode == build_traces_and_tags; }
bool builds_tags(std::int32_t build_mode) { return build_mode == build_tags || build_mode == build_traces_and_tags; }

// Nesting depth of the directory walks of one object, kept right on every
// way out of a walk.
struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

}  // namespace

DirEntry read_entry(const tEndInd& block, std::int64_t position, std::int64_t base) {
    DirEntry entry{.tag = block.read16(position),
                   .type = ValueType(block.read16(position + 2)),
                   .count = block.read32(position + 4)};
    // In 64 bits neither the size (at most 8 times a 32-bit count) nor the
    // value position (a 32-bit offset plus base) can overflow.
    entry.size = std::int64_t(type_size(entry.type)) * entry.count;
    entry.value_pos = entry.size > 4 ? block.read32(position + 8) + base : position + 8;
    return entry;
}

// Directory at block position start: a 16-bit entry count N, N entries of 12
// bytes, then a link to the next directory, which is not followed (it leads
// to the thumbnail).
void TImageInfo::walk_directory(std::int64_t start, std::int64_t base, std::int64_t data_length, int kind) {
    if (!fits_int32(start) || !fits_int32(base)) return;  // no block reaches that far
    mark_visited(std::int32_t(start), std::int32_t(base));
    const DepthGuard depth(walk_depth_);

    const std::int64_t n = read16(start);
    if (trace_level > 0)
        trace_text += "\r\nDirectory: Start, entries = " + std::to_string(start) + ", " + std::to_string(n);
    // The directory's own size against the data length; where it lies plays
    // no part.
    if (2 + 12 * n > base + data_length) {
        if (owner) owner->error_text = "Illegally sized directory";
        return;
    }
    // A tag number stands once in a directory; a crafted one repeats it to
    // have one large value read over and over. Of the entries of a tag whose
    // values lie out of line, the first counts.
    std::vector<bool> read_out_of_line(std::size_t(1) << 16);
    for (std::int64_t i = 0; i < n; ++i) {
        if (!charge(entry_cost)) return;
        const DirEntry entry = read_entry(*this, start + 2 + 12 * i, base);
        if (entry.size == 0) continue;
        if (entry.size > 4) {
            if (read_out_of_line[entry.tag]) continue;
            read_out_of_line[entry.tag] = true;
        }
        if (!take_directory_entry(entry, base, data_length, kind)) return;
    }
}

bool TImageInfo::take_directory_entry(const DirEntry& entry, std::int64_t base, std::int64_t data_length, int kind) {
    std::string raw = copy_bytes(block, entry.value_pos, entry.size);
    const TTagEntry& row = find_tag_row(entry.tag, kind);
    EntryText text = directory_entry_text(entry, raw, row);
    if (!charge(std::int64_t(raw.size() + text.shown.size()))) return false;

    if (builds_trace(build_mode)) {
        trace_text += "\r\n";
        if (trace_level > 0) trace_text += "tag[$" + hex4(entry.tag) + "]: ";
        trace_text += row.caption + trace_assign + text.shown;
        if (trace_level > 0)
            trace_text +=
                " [size: " + std::to_string(entry.size) + "] [start: " + std::to_string(entry.value_pos) + "]";
    }
    follow_directory_entry(entry, raw, text.shown, base, data_length);
    if (builds_tags(build_mode)) list_directory_entry(entry, std::move(raw), row, std::move(text), kind);
    return true;
}

// The text shown for an Exif or GPS entry, and the whole text behind it.
TImageInfo::EntryText TImageInfo::directory_entry_text(const DirEntry& entry, const std::string& raw,
                                                       const TTagEntry& row) const {
    std::string text;
    if (entry.type == ValueType::ascii) {
        text = raw;
        if (!text.empty() && text.back() == '\0') text.pop_back();
    } else if (entry.type == ValueType::undefined) {
        text = quoted(before_zero(raw));
    } else {
        text = value_text_of(raw, int(entry.type), row.format_pattern, row.code_list);
    }
    const bool formatted = row.tag_number != 0 && row.formatter && interpret_values;
    if (formatted) text = row.formatter(text);
    if (entry.tag == user_comment_tag) {
        // UserComment: an 8-byte character-code prefix ("ASCII\0\0\0"),
        // then the comment, often padded with blanks or zero bytes.
        text = ascii::trimmed(raw.size() > 8 ? raw.substr(8) : std::string());
        return {text, text};
    }
    return {formatted ? text : printable_text(text), text};
}

// The entries the decoder keeps a value of or follows.
void TImageInfo::follow_directory_entry(const DirEntry& entry, const std::string& raw, const std::string& text,
                                        std::int64_t base, std::int64_t data_length) {
    switch (entry.tag) {
        case 0x0100:  // ImageWidth
        case 0xA002:  // ExifImageWidth
            image_width = round_to_int32(number_of(raw, int(entry.type)));
            break;
        case 0x0101:  // ImageHeight
        case 0xA003:  // ExifImageHeight
            image_height = round_to_int32(number_of(raw, int(entry.type)));
            break;
        case 0x010F:  // Make
            camera_make = text.substr(0, 32);
            break;
        case 0x0110:  // Model
            camera_model = text.substr(0, 40);
            break;
        case 0x9000:  // ExifVersion
            exif_version = raw.substr(0, 6);
            break;
        case 0x014A:  // SubIFDs
        case 0x8769:  // ExifOffset
        case 0xA005:  // InteroperabilityOffset
            walk_sub_directory(entry.value_pos, base, data_length, image_directory);
            break;
        case 0x8825:  // GPSInfo
            walk_sub_directory(entry.value_pos, base, data_length, gps_directory);
            break;
        case maker_note_tag:
            maker_note_bytes = raw;
            maker_note_position = std::int32_t(entry.value_pos);
            if (!owner || owner->maker_notes_decoded) decode_maker_note_entry(*this);
            break;
    }
}

void TImageInfo::list_directory_entry(const DirEntry& entry, std::string raw, const TTagEntry& row, EntryText text,
                                      int kind) {
    try {
        TListedEntry listed{.block = kind == gps_directory ? TagBlock::gps : TagBlock::exif,
                            .tag_number = entry.tag,
                            .value_type = std::uint16_t(entry.type)};
        if (row.tag_number != 0) {
            TTagEntry stored = row;
            stored.byte_count = std::int32_t(raw.size());
            stored.raw_bytes = std::move(raw);
            stored.value_position = std::int32_t(entry.value_pos);
            stored.value_type = std::uint16_t(entry.type);
            if (text.whole != text.shown) listed.full_text = std::move(text.whole);
            stored.value_text = std::move(text.shown);
            listed.tag_index = add_tag(std::move(stored));
        } else {
            // GPSVersionID is numbered 0: named, but never stored.
            if (row.tag_name != unknown_tag_row.tag_name) listed.caption = row.caption;
            listed.raw_bytes = std::move(raw);
            listed.full_text = std::move(text.whole);
        }
        listing.push_back(std::move(listed));
    } catch (const std::bad_alloc&) {
        // A crafted block can ask for more memory than there is; the
        // entry that cannot be stored is missing from the list.
    }
}

void TImageInfo::walk_sub_directory(std::int64_t position, std::int64_t base, std::int64_t data_length, int kind) {
    if (walk_depth_ >= max_directory_depth) return;
    try {
        const std::int64_t target = read32(position) + base;
        if (fits_int32(target) && !was_visited(std::int32_t(target), std::int32_t(base)))
            walk_directory(target, base, data_length, kind);
    } catch (const format_error&) {
        // A damaged sub-directory (a value its formatter cannot convert)
        // costs only its own remaining entries.
    }
}

// A maker note's directory at 0-based offset directory_start of bytes: a
// 16-bit count, then 12-byte entries as in a TIFF directory. What an offset
// counts from differs by maker, hence offset_adjust and fallback_start.
void TImageInfo::walk_maker_note(const std::string& bytes, std::span<const TTagEntry> rows,
                                 std::int32_t directory_start, std::int64_t offset_adjust,
                                 std::int32_t fallback_start) {
    const std::int64_t value_base = std::int64_t(directory_start) - offset_adjust + 2;
    std::string exif_block = std::move(block);
    set_block(bytes);
    try {
        const std::int64_t n = read16(std::int64_t(directory_start) + 1);
        for (std::int64_t i = 0; i < n; ++i) {
            if (!charge(entry_cost)) break;
            const DirEntry entry = read_entry(*this, std::int64_t(directory_start) + 3 + 12 * i, value_base);
            // A value that runs past the maker note is taken from the Exif
            // block instead, where some makers count their offsets from.
            const std::int64_t offset = entry.size > 4 ? entry.value_pos - value_base : 0;
            std::string raw = entry.value_pos >= 1 && entry.value_pos + entry.size - 1 <= std::ssize(bytes)
                                  ? copy_bytes(bytes, entry.value_pos, entry.size)
                                  : copy_bytes(exif_block, fallback_start + offset, entry.size);
            if (!take_maker_note_entry(entry, std::move(raw), rows)) break;
        }
    } catch (const format_error& error) {
        // A maker note is the camera's private data: its failure is reported
        // and ends only this walk, and the Exif walk goes on after the note.
        if (owner) owner->error_text = std::string("Error Detected = ") + error.what();
    }
    set_block(std::move(exif_block));
}

bool TImageInfo::take_maker_note_entry(const DirEntry& entry, std::string raw, std::span<const TTagEntry> rows) {
    const int index = find_row_index(entry.tag, rows);
    const TTagEntry* row = index >= 0 ? &rows[std::size_t(index)] : nullptr;
    const std::string label = row ? row->caption : std::string("Unknown");
    if (ascii::equal_ignoring_case(label, "skip") || !builds_tags(build_mode)) return true;

    std::string text = maker_note_value_text(entry, raw, row, rows);
    multi_line_result = false;
    const bool formatted = row && row->formatter && interpret_values;
    std::string shown = formatted ? row->formatter(text) : printable_text(text);
    if (!charge(std::int64_t(raw.size() + text.size() + shown.size()))) return false;

    trace_maker_note_entry(entry, raw, label, text, shown);
    list_maker_note_entry(entry, std::move(raw), row, std::move(text), std::move(shown));
    return true;
}

// A maker note's value text before its row's formatter.
std::string TImageInfo::maker_note_value_text(const DirEntry& entry, const std::string& raw, const TTagEntry* row,
                                              std::span<const TTagEntry> rows) const {
    try {
        if (entry.type == ValueType::ascii) return quoted(before_zero(raw));
        if (entry.type == ValueType::undefined) return quoted(raw);
        if (!row) return value_text_of(raw, int(entry.type), {}, {});
        return value_text_of(raw, int(entry.type), row->format_pattern,
                             interpret_values ? code_list_of(entry.tag, rows) : "");
    } catch (const format_error&) {
        // A value that cannot be formatted is shown as its bytes.
        return quoted(raw);
    }
}

// A formatter that names sub-values (multi_line_result) gives a block of
// lines, which the trace puts in front of the entry's own line.
void TImageInfo::trace_maker_note_entry(const DirEntry& entry, const std::string& raw, const std::string& label,
                                        const std::string& text, const std::string& shown) {
    if (trace_level <= 0) {
        if (multi_line_result)
            maker_note_trace += shown + "\r\n" + label + trace_assign + text;
        else
            maker_note_trace += "\r\n" + label + trace_assign + shown;
        return;
    }
    maker_note_trace += "\r\ntag[$" + hex4(entry.tag) + "]: " + label + trace_assign;
    if (!multi_line_result) maker_note_trace += shown;
    maker_note_trace += " [size: " + std::to_string(entry.size) + "] [raw: " + hex_preview(raw) +
                        "] [start: " + std::to_string(entry.value_pos) + "]";
    if (multi_line_result) maker_note_trace += shown;
}

void TImageInfo::list_maker_note_entry(const DirEntry& entry, std::string raw, const TTagEntry* row, std::string text,
                                       std::string shown) {
    try {
        const bool formatted = row && row->formatter && interpret_values;
        TListedEntry listed{
            .block = TagBlock::maker_note, .tag_number = entry.tag, .value_type = std::uint16_t(entry.type)};
        if (row && row->tag_number != 0) {
            // Only the plain display cut loses part of the value.
            if (!multi_line_result && !formatted && text != shown) listed.full_text = text;
            TTagEntry stored = *row;
            stored.value_text = multi_line_result ? std::move(text) : std::move(shown);
            stored.raw_bytes = std::move(raw);
            stored.value_type = std::uint16_t(entry.type);
            stored.origin = 1;
            listed.tag_index = add_tag(std::move(stored));
        } else {
            // A row numbered 0 names the entry but cannot be stored.
            if (row) listed.caption = row->caption;
            listed.raw_bytes = std::move(raw);
            listed.full_text = formatted ? std::move(shown) : std::move(text);
        }
        listing.push_back(std::move(listed));
    } catch (const std::bad_alloc&) {
        // As in walk_directory: an entry that cannot be stored is
        // missing from the list.
    }
}

}  // namespace pixelvane
