#include <cstdio>
#include <limits>
#include <new>

#include "metadata/ascii_text.h"
#include "metadata/exif/image_info.h"
#include "metadata/exif/tag_tables.h"
#include "metadata/exif/value_format.h"
#include "metadata/format_error.h"
#include "metadata/img_data.h"
#include "metadata/makernotes/maker_note.h"

namespace pixelvane {

namespace {

// Exif header: "Exif" 00 00, then the TIFF header: byte order (2), 42 (2),
// offset of the first directory (4). Offsets count from the byte-order mark,
// the 9th byte of the segment content (whose first two bytes are the
// segment's length field), so an offset o lies at content position o + 9.
const std::string exif_marker("Exif\0", 5);
constexpr std::int64_t exif_base = 9;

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

bool builds_trace(std::int32_t build_mode) { return build_mode == 2 || build_mode == 255; }
bool builds_tags(std::int32_t build_mode) { return build_mode == 4 || build_mode == 255; }

// Nesting depth of the directory walks of one object, kept right on every
// way out of a walk.
struct depth_guard {
    int& depth;
    explicit depth_guard(int& d) : depth(d) { ++depth; }
    ~depth_guard() { --depth; }
};

}  // namespace

void TimgData::decode_exif_segment() {
    if (!exif_info) exif_info = std::make_unique<TImageInfo>(this, build_mode);
    const std::string content = exif_section ? exif_section->content : std::string();
    if (copy_bytes(content, 3, 5) != exif_marker) {
        error_text = "Incorrect Exif header";
        return;
    }
    const std::string mark = copy_bytes(content, 9, 2);
    if (mark == "II")
        byte_order_big_endian = false;
    else if (mark == "MM")
        byte_order_big_endian = true;
    else {
        error_text = "Invalid Exif alignment marker";
        return;
    }
    exif_info->trace_text.clear();
    exif_info->set_block(copy_block());
    exif_info->byte_order_big_endian = byte_order_big_endian;

    const std::int32_t first = read32(13);
    const std::int64_t start = first == 0 ? 8 + exif_base : first + exif_base;
    exif_info->walk_directory(start, exif_base, std::int64_t(exif_section->length) - 6, image_directory);
    // During a read error_text is never empty here, so every walked segment
    // gets its derived focal length.
    if (!error_text.empty()) add_focal_length_35mm(*exif_info);
}

// Directory at block position start: a 16-bit entry count N, N entries of 12
// bytes (tag 16, type 16, count 32, value or offset 32), then a link to the
// next directory, which is not followed (it leads to the thumbnail).
void TImageInfo::walk_directory(std::int64_t start, std::int64_t base, std::int64_t data_length, int kind) {
    if (!fits_int32(start) || !fits_int32(base)) return;  // no block reaches that far
    mark_visited(std::int32_t(start), std::int32_t(base));
    const depth_guard depth(walk_depth_);

    const std::int64_t n = read16(start);
    if (trace_level > 0)
        trace_text += "\r\nDirectory: Start, entries = " + std::to_string(start) + ", " + std::to_string(n);
    // The directory's own size against the data length; where it lies plays
    // no part.
    if (2 + 12 * n > base + data_length) {
        if (owner) owner->error_text = "Illegally sized directory";
        return;
    }

    for (std::int64_t i = 0; i < n; ++i) {
        if (!charge(entry_cost)) return;
        const std::int64_t e = start + 2 + 12 * i;
        const std::uint16_t tag = read16(e);
        const std::uint16_t type = read16(e + 2);
        const std::int64_t size = std::int64_t(type_size(type)) * read32(e + 4);
        if (size == 0) continue;
        // Four bytes or fewer sit in the entry itself; a larger value lies
        // at its offset + base.
        const std::int64_t position = size > 4 ? read32(e + 8) + base : e + 8;
        const std::string raw = copy_bytes(block, position, size);
        const TTagEntry row = find_tag_row(tag, kind);

        std::string text;
        if (type == 2) {
            text = raw;
            if (!text.empty() && text.back() == '\0') text.pop_back();
        } else if (type == 7) {
            text = quoted(before_zero(raw));
        } else {
            text = value_text_of(raw, type, row.format_pattern, row.code_list);
        }
        const bool formatted = row.tag_number != 0 && row.formatter && interpret_values;
        if (formatted) text = row.formatter(text);
        std::string full_text = text;
        if (!formatted) text = printable_text(text);
        if (tag == 0x9286) {
            // UserComment: an 8-byte character-code prefix ("ASCII\0\0\0"),
            // then the comment, often padded with blanks or zero bytes.
            text = ascii::trimmed(raw.size() > 8 ? raw.substr(8) : std::string());
            full_text = text;
        }
        if (!charge(std::int64_t(raw.size() + text.size()))) return;

        if (builds_trace(build_mode)) {
            trace_text += "\r\n";
            if (trace_level > 0) trace_text += "tag[$" + hex4(tag) + "]: ";
            trace_text += row.caption + trace_assign + text;
            if (trace_level > 0)
                trace_text += " [size: " + std::to_string(size) + "] [start: " + std::to_string(position) + "]";
        }

        switch (tag) {
            case 0x0100:
            case 0xA002:
                image_width = round_to_int32(number_of(raw, type));
                break;
            case 0x0101:
            case 0xA003:
                image_height = round_to_int32(number_of(raw, type));
                break;
            case 0x010F:
                camera_make = text.substr(0, 32);
                break;
            case 0x0110:
                camera_model = text.substr(0, 40);
                break;
            case 0x9000:
                exif_version = raw.substr(0, 6);
                break;
            case 0x014A:
            case 0x8769:
            case 0xA005:
                walk_sub_directory(position, base, data_length, image_directory);
                break;
            case 0x8825:
                walk_sub_directory(position, base, data_length, gps_directory);
                break;
            case 0x927C:
                maker_note_bytes = raw;
                maker_note_position = std::int32_t(position);
                decode_maker_note_entry(*this);
                break;
        }

        if (builds_tags(build_mode)) {
            try {
                TListedEntry listed{.block = kind == gps_directory ? tag_block::gps : tag_block::exif,
                                    .tag_number = tag,
                                    .value_type = type};
                if (row.tag_number != 0) {
                    TTagEntry entry = row;
                    entry.value_text = text;
                    entry.raw_bytes = raw;
                    entry.byte_count = std::int32_t(raw.size());
                    entry.value_position = std::int32_t(position);
                    entry.value_type = type;
                    listed.tag_index = add_tag(entry);
                    if (full_text != text) listed.full_text = std::move(full_text);
                } else {
                    // GPSVersionID is numbered 0: named, but never stored.
                    if (row.tag_name != unknown_tag_row.tag_name) listed.caption = row.caption;
                    listed.raw_bytes = raw;
                    listed.full_text = std::move(full_text);
                }
                listing.push_back(std::move(listed));
            } catch (const std::bad_alloc&) {
                // A crafted block can ask for more memory than there is; the
                // entry that cannot be stored is missing from the list.
            }
        }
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
                                 std::int32_t directory_start, std::int32_t offset_adjust,
                                 std::int32_t fallback_start) {
    const std::int64_t value_base = std::int64_t(directory_start) - offset_adjust + 2;
    const std::int64_t bytes_length = std::int64_t(bytes.size());
    std::string exif_block = std::move(block);
    set_block(bytes);
    try {
        const std::int64_t n = read16(std::int64_t(directory_start) + 1);
        for (std::int64_t i = 0; i < n; ++i) {
            if (!charge(entry_cost)) break;
            const std::int64_t e = std::int64_t(directory_start) + 3 + 12 * i;
            const std::uint16_t tag = read16(e);
            const std::uint16_t type = read16(e + 2);
            const std::int64_t size = std::int64_t(type_size(type)) * read32(e + 4);
            std::int64_t offset = 0;
            std::int64_t position = e + 8;
            if (size > 4) {
                offset = read32(e + 8);
                position = offset + value_base;
            }
            // A value that runs past the maker note is taken from the Exif
            // block instead, where some makers count their offsets from.
            const std::string raw = position >= 1 && position + size - 1 <= bytes_length
                                        ? copy_bytes(bytes, position, size)
                                        : copy_bytes(exif_block, fallback_start + offset, size);
            const int index = find_row_index(tag, rows);
            const TTagEntry* row = index >= 0 ? &rows[std::size_t(index)] : nullptr;
            const std::string label = row ? row->caption : std::string("Unknown");
            if (ascii::equal_ignoring_case(label, "skip")) continue;
            if (!builds_tags(build_mode)) continue;

            std::string text;
            try {
                if (type == 2)
                    text = quoted(before_zero(raw));
                else if (type == 7)
                    text = quoted(raw);
                else if (!row)
                    text = value_text_of(raw, type, {}, {});
                else
                    text =
                        value_text_of(raw, type, row->format_pattern, interpret_values ? code_list_of(tag, rows) : "");
            } catch (const format_error&) {
                // A value that cannot be formatted is shown as its bytes.
                text = quoted(raw);
            }
            multi_line_result = false;
            const std::string shown =
                row && row->formatter && interpret_values ? row->formatter(text) : printable_text(text);
            if (!charge(std::int64_t(raw.size() + text.size() + shown.size()))) break;

            if (trace_level <= 0) {
                if (multi_line_result)
                    maker_note_trace += shown + "\r\n" + label + trace_assign + text;
                else
                    maker_note_trace += "\r\n" + label + trace_assign + shown;
            } else {
                maker_note_trace += "\r\ntag[$" + hex4(tag) + "]: " + label + trace_assign;
                if (!multi_line_result) maker_note_trace += shown;
                maker_note_trace += " [size: " + std::to_string(size) + "] [raw: " + hex_preview(raw) +
                                    "] [start: " + std::to_string(position) + "]";
                if (multi_line_result) maker_note_trace += shown;
            }

            try {
                TListedEntry listed{.block = tag_block::maker_note, .tag_number = tag, .value_type = type};
                if (row && row->tag_number != 0) {
                    TTagEntry entry = *row;
                    entry.value_text = multi_line_result ? text : shown;
                    entry.raw_bytes = raw;
                    entry.value_type = type;
                    entry.origin = 1;
                    listed.tag_index = add_tag(entry);
                    // Only the plain display cut loses part of the value.
                    if (!multi_line_result && !(row->formatter && interpret_values) && text != shown)
                        listed.full_text = text;
                } else {
                    // A row numbered 0 names the entry but cannot be stored.
                    if (row) listed.caption = row->caption;
                    listed.raw_bytes = raw;
                    listed.full_text = row && row->formatter && interpret_values ? shown : text;
                }
                listing.push_back(std::move(listed));
            } catch (const std::bad_alloc&) {
                // As in walk_directory: an entry that cannot be stored is
                // missing from the list.
            }
        }
    } catch (const format_error& error) {
        // A maker note is the camera's private data: its failure is reported
        // and ends only this walk, and the Exif walk goes on after the note.
        if (owner) owner->error_text = std::string("Error Detected = ") + error.what();
    }
    set_block(std::move(exif_block));
}

}  // namespace pixelvane
