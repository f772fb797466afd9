#include "metadata/iptc/iptc_data.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>

#include "base/ascii_text.h"
#include "metadata/img_data.h"

namespace pixelvane {

thread_local tEndInd iptc_buffer = [] {
    tEndInd buffer;
    buffer.byte_order_big_endian = true;  // dataset lengths are big-endian
    return buffer;
}();

namespace {

constexpr std::string_view photoshop_signature = "Photoshop 3.0";
constexpr std::uint8_t dataset_marker = 0x1C;
constexpr std::int32_t capacity_step = 25;
constexpr std::int32_t custom_byte_count = 64;

// The comma-text convention, split at commas only: leading blanks before an
// item are skipped; a quoted item runs to its closing quote (a doubled quote
// stands for one) and an unquoted one to the next comma, without its
// trailing blanks; a comma at the very end adds an empty item.
std::vector<std::string> split_comma_text(const std::string& text) {
    std::vector<std::string> items;
    const std::size_t n = text.size();
    std::size_t p = 0;
    const auto skip_blanks = [&] {
        while (p < n && ascii::is_blank(text[p])) ++p;
    };
    skip_blanks();
    while (p < n) {
        std::string item;
        if (text[p] == '"') {
            for (++p; p < n; ++p) {
                if (text[p] != '"') {
                    item += text[p];
                } else if (p + 1 < n && text[p + 1] == '"') {
                    item += '"';
                    ++p;
                } else {
                    ++p;
                    break;
                }
            }
        } else {
            const std::size_t start = p;
            while (p < n && text[p] != ',') ++p;
            std::size_t end = p;
            while (end > start && ascii::is_blank(text[end - 1])) --end;
            item = text.substr(start, end - start);
        }
        items.push_back(std::move(item));
        skip_blanks();
        if (p < n && text[p] == ',') {
            if (p + 1 == n) items.emplace_back();
            ++p;
            skip_blanks();
        }
    }
    return items;
}

bool needs_quotes(const std::string& item) {
    return std::ranges::any_of(item, [](char c) { return ascii::is_blank(c) || c == '"' || c == ','; });
}

std::string to_comma_text(const std::vector<std::string>& items) {
    if (items.size() == 1 && items.front().empty()) return "\"\"";
    std::string text;
    bool first = true;
    for (const std::string& item : items) {
        if (!first) text += ',';
        first = false;
        if (!needs_quotes(item)) {
            text += item;
            continue;
        }
        text += '"';
        for (char c : item) {
            if (c == '"') text += '"';
            text += c;
        }
        text += '"';
    }
    return text;
}

// The `length` bytes of iptc_buffer from 1-based `position` on, fewer when
// the buffer ends first.
std::string buffer_bytes(std::int64_t position, std::int64_t length) {
    const std::string& bytes = iptc_buffer.block;
    const std::int64_t size = std::ssize(bytes);
    const std::int64_t first = std::clamp<std::int64_t>(position - 1, 0, size);
    const std::int64_t last = std::clamp<std::int64_t>(position - 1 + length, first, size);
    return bytes.substr(std::size_t(first), std::size_t(last - first));
}

std::string custom_name(std::uint16_t dataset) { return "Custom_" + std::to_string(dataset); }

}  // namespace

TTagEntry dataset_entry(const IptcDatasetRow& row) {
    TTagEntry entry;
    entry.record_number = row.record_number;
    entry.tag_number = row.tag_number;
    entry.tag_name = row.tag_name;
    entry.caption = row.caption;
    entry.byte_count = row.byte_count;
    return entry;
}

// A dataset: marker 0x1C (already passed), record (1), dataset number (1),
// big-endian value length (2), the value. A length with its top bit set would
// announce an extended length field; it is taken as a plain length.
TTagEntry read_dataset(std::int64_t& position) {
    TTagEntry entry;
    const std::uint8_t record = iptc_buffer.byte_at(position);
    const std::uint8_t dataset = iptc_buffer.byte_at(position + 1);
    const std::int64_t length = iptc_buffer.read16(position + 2);
    position += 4;
    if (record == 2 || record == 8) {
        const auto row = std::ranges::find_if(iptc_dataset_table, [&](const IptcDatasetRow& r) {
            return r.record_number == record && r.tag_number == dataset;
        });
        if (row != std::end(iptc_dataset_table) && std::string_view(row->tag_name) != "SKIP") {
            entry = dataset_entry(*row);
        } else {
            entry.tag_name = entry.caption = custom_name(dataset);
            entry.tag_number = dataset;
            entry.record_number = record;
            entry.byte_count = custom_byte_count;
        }
        entry.value_text = buffer_bytes(position, length);
    }
    position += length + 1;
    return entry;
}

std::string merge_comma_lists(const std::string& old_list, const std::string& new_list) {
    std::vector<std::string> merged = split_comma_text(old_list);
    for (const std::string& raw : split_comma_text(new_list)) {
        std::string item = ascii::trimmed(raw);
        const auto same = [&](const std::string& m) { return ascii::equal_ignoring_case(m, item); };
        const bool known = std::ranges::any_of(merged, same);
        if (!known) merged.push_back(std::move(item));
    }
    return to_comma_text(merged);
}

TIPTCdata::TIPTCdata(TimgData* owner_) : owner(owner_) {}

TIPTCdata::~TIPTCdata() = default;

std::int32_t TIPTCdata::find_entry(const std::string& name) {
    for (std::int32_t i = 0; i < entry_count_; ++i) {
        if (ascii::equal_ignoring_case(entries[std::size_t(i)].tag_name, name)) return i;
    }
    return -1;
}

void TIPTCdata::remove_entry(const std::string& name) {
    const std::int32_t i = find_entry(name);
    if (i < 0 || i >= entry_count_) return;
    const auto first = entries.begin() + i;
    std::move(first + 1, entries.begin() + entry_count_, first);
    --entry_count_;
    entries[std::size_t(entry_count_)] = TTagEntry{};
}

std::int32_t TIPTCdata::set_value(const std::string& name, const std::string& value) {
    const std::int32_t i = find_entry(name);
    if (i >= 0 && i < entry_count_) {
        if (!value.empty()) entries[std::size_t(i)].value_text = value;
        return i;
    }
    const std::int32_t r = find_table_row(name);
    if (r < 0) return -1;
    TTagEntry entry = dataset_entry(iptc_dataset_table[r]);
    entry.value_text = value;
    return append_entry(entry);
}

std::int32_t TIPTCdata::merge_value(const std::string& name, const std::string& value) {
    const std::int32_t i = find_entry(name);
    if (i >= 0 && i < entry_count_) {
        std::string& text = entries[std::size_t(i)].value_text;
        if (!value.empty()) text = merge_comma_lists(text, value);
        return i;
    }
    return set_value(name, merge_comma_lists("", value));
}

std::int32_t TIPTCdata::store_value(const std::string& name, const std::string& value) {
    const std::int32_t r = find_table_row(name);
    if (r < 0) return -1;
    return is_repeatable_dataset(iptc_dataset_table[r].tag_number) ? merge_value(name, value) : set_value(name, value);
}

std::string TIPTCdata::value_of(const std::string& name, const std::string& default_value) {
    const std::int32_t i = find_entry(name);
    return i >= 0 && i < entry_count_ ? entries[std::size_t(i)].value_text : default_value;
}

// The owner's read begins by releasing its IPTC list. When this object is
// that list, it takes itself out of the container for the read and then goes
// back in, holding the datasets just read, so the container keeps owning the
// object whose operation runs and nothing touches a released object.
bool TIPTCdata::load_from_file(const std::string& file_name) {
    clear_entries();
    if (!owner) return false;
    TimgData& container = *owner;
    std::unique_ptr<TIPTCdata> self;
    if (container.iptc_info_.get() == this) self = std::move(container.iptc_info_);
    struct ReturnToContainerOnExit {
        TimgData& container;
        std::unique_ptr<TIPTCdata>& self;
        ~ReturnToContainerOnExit() {
            if (self) container.iptc_info_ = std::move(self);
        }
    } restore{container, self};
    container.read_metadata(file_name);
    if (container.iptc_section) parse_segment(container.iptc_section->content);
    return has_entries();
}

TTagEntry TIPTCdata::entry_at(std::int32_t index) const {
    return index >= 0 && index < entry_count_ ? entries[std::size_t(index)] : TTagEntry{};
}

void TIPTCdata::clear_entries() {
    entry_count_ = 0;
    std::ranges::fill(entries, TTagEntry{});
}

// The array grows by 25 slots whenever fewer than two are free, so one free
// slot always follows the last entry.
std::int32_t TIPTCdata::append_entry(const TTagEntry& entry) {
    if (entry.tag_number == 0) return entry_count_ - 1;
    if (entry_count_ >= entry_capacity - 1) {
        entry_capacity += capacity_step;
        entries.resize(std::size_t(entry_capacity));
    }
    entries[std::size_t(entry_count_)] = entry;
    ++entry_count_;
    return entry_count_ - 1;
}

std::int32_t TIPTCdata::find_table_row(const std::string& name) {
    for (std::int32_t r = 0; r < std::ssize(iptc_dataset_table); ++r) {
        if (ascii::equal_ignoring_case(iptc_dataset_table[r].tag_name, name)) return r;
    }
    return -1;
}

// APP13 payload: "Photoshop 3.0" 00, then image resource blocks ("8BIM",
// resource id, name, size, data). The IPTC datasets sit in resource 0x0404,
// but the resources are not walked: reading starts at the first 0x1C marker
// after the signature that is followed by record 2 or 8 (so envelope data of
// record 1 in front is passed over) and goes on while a dataset header fits,
// reading any bytes after the IPTC data as datasets too.
void TIPTCdata::parse_segment(std::string_view segment_bytes) {
    clear_entries();
    iptc_buffer.byte_order_big_endian = true;
    iptc_buffer.set_block(std::string(segment_bytes));
    const std::int64_t length = std::ssize(iptc_buffer.block);

    const std::size_t found = iptc_buffer.block.find(photoshop_signature);
    const std::int64_t signature = found == std::string::npos ? 0 : std::int64_t(found) + 1;
    std::int64_t i = signature + std::ssize(photoshop_signature);
    while (i <= length) {
        const std::uint8_t record = iptc_buffer.byte_at(i + 1);
        if (iptc_buffer.byte_at(i) == dataset_marker && (record == 2 || record == 8)) break;
        ++i;
    }

    std::int64_t p = i + 1;
    while (p < length - 2) {
        const TTagEntry entry = read_dataset(p);
        if (is_repeatable_dataset(entry.tag_number)) {
            merge_value(entry.tag_name, entry.value_text);
        } else {
            append_entry(entry);
        }
    }
}

std::vector<std::string> iptc_listing(TimgData& container) {
    if (!container.iptc_section) return {};
    const TIPTCdata& iptc = *container.iptc();
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < iptc.entry_count(); ++i) {
        const TTagEntry entry = iptc.entry_at(i);
        lines.push_back(entry.caption + " = " + entry.value_text);
    }
    return lines;
}

}  // namespace pixelvane
