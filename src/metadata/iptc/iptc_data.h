#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/end_ind.h"
#include "metadata/exif/tag_entry.h"
#include "metadata/iptc/iptc_dataset_table.h"

namespace pixelvane {

class TimgData;

// The IPTC block of one file as a list of named datasets. The container
// creates it from its first APP13 segment when asked for it (TimgData::iptc);
// a list made by itself starts empty. The list lives in memory only: nothing
// turns it back into segment bytes.
//
// The seven virtual operations reach each other through their slots (and
// parse_segment reaches merge_value the same way), so a derived class that
// replaces one of them changes what the others do.
class TIPTCdata {
public:
    explicit TIPTCdata(TimgData* owner);
    virtual ~TIPTCdata();
    TIPTCdata(const TIPTCdata&) = delete;
    TIPTCdata& operator=(const TIPTCdata&) = delete;

    // Index of the first entry named `name` (ASCII case ignored), or -1.
    virtual std::int32_t find_entry(const std::string& name);
    // Removes the entry that find_entry finds; nothing when there is none.
    virtual void remove_entry(const std::string& name);
    // Sets the value of a named entry, adding the table's row when the list
    // lacks it. An empty value leaves an existing entry as it is. Answers the
    // entry's index, or -1 for a name the table does not know.
    virtual std::int32_t set_value(const std::string& name, const std::string& value);
    // Merges the comma list `value` into a named entry, adding it when missing.
    virtual std::int32_t merge_value(const std::string& name, const std::string& value);
    // merge_value for a repeatable dataset, set_value for any other; -1 for a
    // name the table does not know.
    virtual std::int32_t store_value(const std::string& name, const std::string& value);
    virtual std::string value_of(const std::string& name, const std::string& default_value);
    // Has the owner read the file, parses its IPTC segment and answers whether
    // any entry resulted. Safe on the owner's own list, which stays the
    // owner's (see the .cpp).
    virtual bool load_from_file(const std::string& file_name);

    std::int32_t entry_count() const { return entry_count_; }
    // A copy of entry `index`; an empty entry for an index outside the list.
    TTagEntry entry_at(std::int32_t index) const;
    bool has_entries() const { return entry_count_ > 0; }
    // Empties the list; the slots stay allocated.
    void clear_entries();
    // Stores a copy of `entry` unless its tag_number is 0. Answers the index
    // of the last entry (-1 for an empty list).
    std::int32_t append_entry(const TTagEntry& entry);
    // Index of the first iptc_dataset_table row named `name` (ASCII case
    // ignored), or -1.
    static std::int32_t find_table_row(const std::string& name);
    // Replaces the list with the datasets of an APP13 segment's content (its
    // two length bytes, then the payload). Never fails: damaged data yields
    // fewer or odd entries.
    void parse_segment(std::string_view segment_bytes);

    std::int32_t entry_capacity = 0;
    TimgData* owner = nullptr;

private:
    // Number of slots of `entries` in use, counted from the first.
    std::int32_t entry_count_ = 0;

public:
    std::vector<TTagEntry> entries;
};

// The bytes of the segment being parsed, read big-endian. Shared by every
// TIPTCdata of a thread, so only one parse per thread runs at a time; it keeps
// the thread's last segment.
extern thread_local tEndInd iptc_buffer;

// Reads the dataset whose record byte is at 1-based `position` of iptc_buffer
// and moves `position` past it and past the next dataset's 0x1C marker. A
// dataset of a record other than 2 or 8 gives an empty entry; a value that
// runs past the end of the buffer is cut there.
TTagEntry read_dataset(std::int64_t& position);

// Adds the items of the comma list `new_list` that `old_list` lacks (ASCII
// case ignored) and answers the list as comma text. Items are separated by
// commas only: "New York" stays one item, written back in double quotes.
std::string merge_comma_lists(const std::string& old_list, const std::string& new_list);

// The table row as an entry: record, dataset, names and maximum length.
TTagEntry dataset_entry(const IptcDatasetRow& row);

// The lines that `pixelvane-cli info` prints for a file's IPTC block: one
// "caption = value" line per entry of the container's IPTC list.
std::vector<std::string> iptc_listing(TimgData& container);

}  // namespace pixelvane
