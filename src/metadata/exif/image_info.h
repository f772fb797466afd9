#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/end_ind.h"
#include "formats/common/limits.h"
#include "metadata/exif/tag_entry.h"
#include "metadata/exif/value_reader.h"

namespace pixelvane {

class TimgData;

// One item "[base:position]" for every directory a walk has started, in the
// order started. One per thread; emptied by every TImageInfo constructor, so
// one decode of a thread must end before the thread makes the next TImageInfo.
extern thread_local std::string visited_directories;

// Set to false by walk_maker_note before it applies a row's formatter; an
// array formatter of a maker note sets it to true when its result is a block
// of lines naming sub-values rather than a replacement for the value. One
// per thread, like the decode that sets it.
inline thread_local bool multi_line_result = false;

// Work units of one decode, see TImageInfo::charge; the other bounds of a
// decode (max_directory_depth, entry_cost) are in formats/common/limits.h. A
// setting rather than a constant so that a fuzzer can make the most
// expensive blocks cheap to try.
inline std::int64_t decode_budget = exif_decode_work;

// What a decode builds (the build_mode of TimgData and TImageInfo): the
// trace texts, the tag list, or both. The values are bits of a mask kept
// from the first file format of the traces; any other value builds neither.
inline constexpr std::int32_t build_traces = 2;
inline constexpr std::int32_t build_tags = 4;
inline constexpr std::int32_t build_traces_and_tags = 255;
inline constexpr std::int32_t build_nothing = 0;  // a container that only finds segments

// The number given to tags added by name: they are found by name only.
inline constexpr std::uint16_t named_tag_number = 0xFFFF;

// The part of the metadata a directory entry was read from.
enum class TagBlock : std::uint8_t { exif, gps, maker_note };

// One directory entry in the order the walks met it, known to a table or not.
// An entry a table names is stored in tags; tag_index points at it. Any other
// entry (unknown numbers, and rows numbered 0, which tags never holds) is kept
// here only, with its bytes, so that a full listing can show it.
struct TListedEntry {
    TagBlock block = TagBlock::exif;
    std::uint16_t tag_number = 0;  // the entry's own number, unknown ones included
    std::uint16_t value_type = 0;
    std::int32_t tag_index = -1;  // index into tags; -1 for an entry tags lacks
    std::string caption{};        // when tag_index is -1: the caption of a row numbered 0, else empty
    std::string raw_bytes{};      // when tag_index is -1: the value bytes
    // Stored entries: the value text before the display cut, empty when
    // nothing was cut. The others: the value text.
    std::string full_text{};
};

// A 12-byte directory entry as read: tag (2), type (2), count (4), then the
// value itself when it fits in 4 bytes, else the offset of the value (4).
struct DirEntry {
    std::uint16_t tag = 0;
    ValueType type{};
    // Read as a signed number: a count from 0x80000000 up gives a negative
    // size, and a negative size reads no bytes.
    std::int32_t count = 0;
    std::int64_t size = 0;       // count times the size of the type; 0 for an unknown type
    std::int64_t value_pos = 0;  // 1-based block position of the value
};

// The entry at block position, whose value offset o lies at position
// o + base.
DirEntry read_entry(const tEndInd& block, std::int64_t position, std::int64_t base);

// The decoded Exif block (or TIFF block) of one file: the tag list, the
// decode traces and a few key values. Owned by its TimgData.
class TImageInfo : public tEndInd {
public:
    // The decoded tags in the order added. The vector holds exactly the
    // tag_count tags in use; tag_capacity is the slot count the list has
    // reserved, grown in steps of 25.
    std::vector<TTagEntry> tags;
    std::int32_t tag_count = 0;
    std::int32_t tag_capacity = 0;
    TimgData* owner = nullptr;
    std::string exif_version;  // raw ExifVersion, at most 6 bytes
    std::string camera_make;   // at most 32 characters
    std::string camera_model;  // at most 40 characters
    std::int32_t image_height = 0;
    std::int32_t image_width = 0;
    std::int32_t build_mode = 0;  // build_traces, build_tags or build_traces_and_tags
    std::string maker_note_bytes;
    bool is_tiff = false;
    std::string trace_text;        // one CR LF-led line per entry
    std::string maker_note_trace;  // the same for the maker-note directory
    std::int32_t maker_note_position = 0;
    // Every entry the walks met, in their order, in build modes 4 and 255.
    // Tags added by name or derived (not met in a directory) are in tags only.
    std::vector<TListedEntry> listing;

    TImageInfo(TimgData* owner, std::int32_t build_mode);
    virtual ~TImageInfo();
    TImageInfo(const TImageInfo&) = delete;
    TImageInfo& operator=(const TImageInfo&) = delete;

    // Lookups by tag_name, ASCII letters compared without case; the first
    // match wins.
    virtual std::int32_t find_tag(const std::string& name) const;
    virtual std::string tag_text(const std::string& name) const;
    TTagEntry tag_by_name(const std::string& name) const;
    double tag_number_value(const std::string& name) const;
    std::int32_t tag_integer_value(const std::string& name) const;

    // Appends a copy unless its tag_number is 0; returns tag_count - 1.
    std::int32_t add_tag(const TTagEntry& entry);
    std::int32_t add_tag(TTagEntry&& entry);
    // Adds a tag with a ready text (origin 1), in build modes 4 and 255.
    void add_named_tag(const std::string& name, const std::string& text, std::uint16_t value_type);

    // The readings of value_reader.h and value_text of value_format.h, in
    // this object's byte order.
    std::int32_t bytes_to_integer(const std::string& bytes) const;
    double number_of(const std::string& bytes, int value_type) const;
    std::string value_text_of(const std::string& raw, int value_type, const std::string& pattern,
                              const std::string& codes) const;

    static void clear_visited();
    static void mark_visited(std::int32_t position, std::int32_t base);
    static bool was_visited(std::int32_t position, std::int32_t base);

    // Walks the directory at 1-based block position start; an offset inside
    // it lies at block position offset + base. data_length only sizes the
    // directory test; kind picks the table (1 image/Exif/interoperability, 2
    // GPS).
    // Positions are taken in 64 bits so that offsets from the data never
    // overflow; a start outside the 32-bit range holds no directory.
    void walk_directory(std::int64_t start, std::int64_t base, std::int64_t data_length, int directory_kind);

    // Walks a maker note's own directory, read from bytes, naming entries
    // from rows. directory_start is the 0-based offset of the directory in
    // bytes; a value offset o lies at 1-based position o + directory_start -
    // offset_adjust + 2 of bytes, or, when that runs past them, at
    // fallback_start + o of the Exif block.
    void walk_maker_note(const std::string& bytes, std::span<const TTagEntry> rows, std::int32_t directory_start,
                         std::int64_t offset_adjust, std::int32_t fallback_start);

private:
    int walk_depth_ = 0;
    std::int64_t work_done_ = 0;

    // The text shown for an entry and the whole text behind it.
    struct EntryText {
        std::string shown;
        std::string whole;
    };

    // Counts work against decode_budget; false once the budget is spent.
    bool charge(std::int64_t units);
    void walk_sub_directory(std::int64_t position, std::int64_t base, std::int64_t data_length, int kind);

    // The steps of the walks for one entry. A take_ step is false when the
    // walk ends there.
    bool take_directory_entry(const DirEntry& entry, std::int64_t base, std::int64_t data_length, int kind);
    EntryText directory_entry_text(const DirEntry& entry, const std::string& raw, const TTagEntry& row) const;
    void follow_directory_entry(const DirEntry& entry, const std::string& raw, const std::string& text,
                                std::int64_t base, std::int64_t data_length);
    void list_directory_entry(const DirEntry& entry, std::string raw, const TTagEntry& row, EntryText text, int kind);
    bool take_maker_note_entry(const DirEntry& entry, std::string raw, std::span<const TTagEntry> rows);
    std::string maker_note_value_text(const DirEntry& entry, const std::string& raw, const TTagEntry* row,
                                      std::span<const TTagEntry> rows) const;
    void trace_maker_note_entry(const DirEntry& entry, const std::string& raw, const std::string& label,
                                const std::string& text, const std::string& shown);
    void list_maker_note_entry(const DirEntry& entry, std::string raw, const TTagEntry* row, std::string text,
                               std::string shown);
};

// The bytes of a 1-based stretch, cut to what lies inside text.
std::string copy_bytes(const std::string& text, std::int64_t position, std::int64_t count);

}  // namespace pixelvane
