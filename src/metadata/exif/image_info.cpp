/*
 * Supplies what the directory walks lean on: cutting value bytes out of a block, storing and
 * finding tags, reading numbers in the object's byte order, recording started directories and
 * counting work. Tags and the work count belong to the object, but the record of directories
 * belongs to the thread and is shared by the objects on it. Lookups by name go through find_tag,
 * and tags added by name go through add_tag like those the walks store.
 */
#include "metadata/exif/image_info.h"

#include <algorithm>
#include <new>
#include <set>
#include <utility>

#include "base/ascii_text.h"
#include "metadata/exif/tag_tables.h"
#include "metadata/exif/value_format.h"
#include "metadata/exif/value_reader.h"

namespace pixelvane {

// Changed only together with visited_set, which answers the lookups; a change to one alone would
// let the two disagree.
thread_local std::string visited_directories;

namespace {

// The same items as visited_directories, for a lookup that stays fast when a
// crafted block makes the text long.
thread_local std::set<std::pair<std::int32_t, std::int32_t>> visited_set;

}  // namespace

// Positions count from 1. For a 10-byte text, position 8 with count 5 gives the last 3 bytes, and
// position -1 with count 5 loses the two places -1 and 0 and gives bytes 1 to 3.
std::string copy_bytes(const std::string& text, std::int64_t position, std::int64_t count) {
    const auto length = std::int64_t(text.size());
    if (count <= 0 || position > length) return {};
    if (position < 1) {
        // The part in front of the text is dropped; unsigned arithmetic
        // keeps 1 - position defined for any position.
        const std::uint64_t before = std::uint64_t(1) - std::uint64_t(position);
        // Also makes sure that before fits a signed 64-bit number when it is subtracted next.
        if (std::uint64_t(count) <= before) return {};
        count -= std::int64_t(before);
        position = 1;
    }
    return text.substr(std::size_t(position - 1), std::size_t(std::min(count, length - position + 1)));
}

TImageInfo::TImageInfo(TimgData* owner_, std::int32_t build_mode_) {
    fill_captions();
    tag_count = 0;
    build_mode = build_mode_;
    clear_visited();
    owner = owner_;
}

TImageInfo::~TImageInfo() = default;

std::int32_t TImageInfo::find_tag(const std::string& name) const {
    for (std::int32_t i = 0; i < tag_count; ++i)
        if (ascii::equal_ignoring_case(tags[std::size_t(i)].tag_name, name)) return i;
    return -1;
}

std::string TImageInfo::tag_text(const std::string& name) const {
    const std::int32_t index = find_tag(name);
    return index >= 0 ? tags[std::size_t(index)].value_text : std::string();
}

TTagEntry TImageInfo::tag_by_name(const std::string& name) const {
    const std::int32_t index = find_tag(name);
    return index >= 0 ? tags[std::size_t(index)] : empty_tag_entry;
}

// A missing tag gives 0, the same as a tag whose value is 0; call find_tag to tell them apart.
double TImageInfo::tag_number_value(const std::string& name) const {
    if (find_tag(name) < 0) return 0;
    const TTagEntry entry = tag_by_name(name);
    return number_of(entry.raw_bytes, entry.value_type);
}

std::int32_t TImageInfo::tag_integer_value(const std::string& name) const {
    return round_to_int32(tag_number_value(name));
}

std::int32_t TImageInfo::add_tag(const TTagEntry& entry) { return add_tag(TTagEntry(entry)); }

// An entry numbered 0 is dropped, and the result is then the index of the last tag already stored,
// or -1 for an empty list, not that of the entry.
std::int32_t TImageInfo::add_tag(TTagEntry&& entry) {
    if (entry.tag_number != 0) {
        // Room is reserved one slot early: the first tag reserves 25 slots, and the 25th raises
        // that to 50.
        if (tag_count >= tag_capacity - 1) {
            tag_capacity += 25;
            tags.reserve(std::size_t(tag_capacity));
        }
        tags.push_back(std::move(entry));
        ++tag_count;
    }
    return tag_count - 1;
}

void TImageInfo::add_named_tag(const std::string& name, const std::string& text, std::uint16_t value_type) {
    if (build_mode != build_tags && build_mode != build_traces_and_tags) return;
    try {
        TTagEntry entry;
        entry.origin = 1;
        entry.value_type = value_type;
        // Must not be 0, or add_tag would drop the entry.
        entry.tag_number = named_tag_number;
        entry.tag_name = name;
        entry.caption = name;
        entry.value_text = text;
        entry.raw_bytes = text;
        entry.byte_count = std::int32_t(std::min<std::size_t>(text.size(), INT32_MAX));
        add_tag(std::move(entry));
    } catch (const std::bad_alloc&) {
        // A tag that cannot be stored (a crafted note can make its texts
        // large) is simply missing from the list.
    }
}

std::int32_t TImageInfo::bytes_to_integer(const std::string& bytes) const {
    // The namespace is spelled out because the member of the same name hides the free function.
    return pixelvane::bytes_to_integer(bytes, byte_order_big_endian);
}

double TImageInfo::number_of(const std::string& bytes, int value_type) const {
    return value_type < 0 ? 0 : pixelvane::number_of(bytes, std::uint32_t(value_type), byte_order_big_endian);
}

std::string TImageInfo::value_text_of(const std::string& raw, int value_type, const std::string& pattern,
                                      const std::string& codes) const {
    // A negative type is passed on as type 0, whereas number_of answers 0 without reading the
    // bytes.
    return value_text(raw, value_type < 0 ? 0 : std::uint32_t(value_type), pattern, codes, byte_order_big_endian);
}

void TImageInfo::clear_visited() {
    visited_directories.clear();
    visited_set.clear();
}

void TImageInfo::mark_visited(std::int32_t position, std::int32_t base) {
    // The base comes first in both records: position 9 with base 1 is written as [1:9].
    visited_directories += "[" + std::to_string(base) + ":" + std::to_string(position) + "]";
    visited_set.emplace(base, position);
}

bool TImageInfo::was_visited(std::int32_t position, std::int32_t base) {
    return visited_set.contains({base, position});
}

// Units count even when they overrun the budget, so after one refusal later charges are refused
// too. Nested directories and maker notes draw on the same sum, and a total equal to the budget
// still passes.
bool TImageInfo::charge(std::int64_t units) {
    work_done_ += units;
    return work_done_ <= decode_budget;
}

}  // namespace pixelvane
