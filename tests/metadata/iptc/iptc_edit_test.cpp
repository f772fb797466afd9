/*
 * Exercises editing of an in-memory IPTC entry list: merging comma lists, setting, storing,
 * removing and appending entries, and growing the slot array. The objects have no owner, so
 * entries come from the edit calls or from bytes handed to parse_segment. The calls that set,
 * store or merge by name ignore case and return the entry's index, or -1 for a name they do not
 * accept. Two subclasses near the end override virtual methods to show which calls the base
 * operations send through them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iptc_builder.h"
#include "metadata/iptc/iptc_data.h"

namespace pixelvane {
namespace {

using test::iptc::app13_content;
using test::iptc::dataset;

TEST(merge_comma_lists, splits_at_commas_only) {
    struct Case {
        const char* old_list;
        const char* new_list;
        const char* merged;
    };
    // A new item equal to an old one except for case is dropped, and the old spelling stays.
    // Blanks around an item are trimmed, even inside quotes, and an item holding a blank, tab,
    // comma or quote is written in quotes with inner quotes doubled. Empty items between or after
    // commas keep their place, so "a," stays "a,".
    const Case cases[] = {
        {"", "sky", "sky"},
        {"sky", "Sky", "sky"},
        {"sky", "New York", "sky,\"New York\""},
        {"\"New York\"", "new york,sky", "\"New York\",sky"},
        {"", "  a ,b,  c  ", "a,b,c"},
        {"", "\"x,y\"", "\"x,y\""},
        {"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
        {"", "\" padded \"", "padded"},
        {"", "\"open", "open"},
        {"", "a\tb", "\"a\tb\""},
        {"", "a,", "a,"},
        {"", "a,,b", "a,,b"},
        {"", "", ""},
        {"", "\"\"", "\"\""},
        {"a", "", "a"},
        {"A,a", "A", "A,a"},  // items of the old list are not compared among themselves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.old_list) + " + " + c.new_list);
        EXPECT_EQ(c.merged, merge_comma_lists(c.old_list, c.new_list));
    }
}

TEST(iptc_edit, set_value_adds_the_table_row_and_keeps_a_value_on_empty) {
    TIPTCdata iptc(nullptr);
    EXPECT_EQ(0, iptc.set_value("keywords", "x"));
    // An empty value does not erase: the entry is found, its index returned, and "x" stays. The
    // entry carries the table's spelling "Keywords", not the caller's.
    EXPECT_EQ(0, iptc.set_value("KEYWORDS", ""));
    const TTagEntry e = iptc.entry_at(0);
    EXPECT_EQ("Keywords", e.tag_name);
    EXPECT_EQ("x", e.value_text);
    EXPECT_EQ(25, e.tag_number);
    EXPECT_EQ(64, e.byte_count);

    EXPECT_EQ(1, iptc.set_value("City", "Rome"));
    EXPECT_EQ(1, iptc.set_value("city", "Paris"));
    EXPECT_EQ("Paris", iptc.value_of("CITY", "none"));
    // The table calls this dataset "ImageCaption", so "Caption" matches no row and adds nothing.
    EXPECT_EQ(-1, iptc.set_value("Caption", "x"));
    EXPECT_EQ(2, iptc.entry_count());
}

TEST(iptc_edit, store_value_merges_only_repeatable_datasets) {
    TIPTCdata iptc(nullptr);
    struct Case {
        const char* name;
        const char* value;
        std::int32_t index;
        const char* stored;
    };
    // "sea, SKY" is split and merged into "sky", giving "sky,sea", while the City text replaces
    // "Rome" whole, its comma untouched. The refused name returns -1, and entry_at(-1) gives a
    // blank entry, so the same two checks fit that row too.
    const Case cases[] = {
        {"Keywords", "sky", 0, "sky"}, {"keywords", "sea, SKY", 0, "sky,sea"},
        {"City", "Rome", 1, "Rome"},   {"City", "Paris, Texas", 1, "Paris, Texas"},
        {"SuppCategory", "a", 2, "a"}, {"SuppCategory", "b", 2, "a,b"},
        {"Caption", "x", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " := " + c.value);
        EXPECT_EQ(c.index, iptc.store_value(c.name, c.value));
        EXPECT_EQ(c.stored, iptc.entry_at(c.index).value_text);
    }
    EXPECT_EQ(3, iptc.entry_count());
}

TEST(iptc_edit, merge_value_adds_a_missing_entry_as_comma_text) {
    TIPTCdata iptc(nullptr);
    // Even a first value goes through the comma-list form, so "New York" is stored with quotes and
    // a later merge sees one item.
    EXPECT_EQ(0, iptc.merge_value("Keywords", "New York"));
    EXPECT_EQ("\"New York\"", iptc.value_of("Keywords", ""));
    EXPECT_EQ(0, iptc.merge_value("Keywords", ""));
    EXPECT_EQ("\"New York\"", iptc.value_of("Keywords", ""));
    EXPECT_EQ(-1, iptc.merge_value("Custom_25", "x"));
}

TEST(iptc_edit, remove_entry_closes_the_gap) {
    TIPTCdata iptc(nullptr);
    iptc.parse_segment(app13_content(dataset(2, 5, "T") + dataset(2, 90, "C") + dataset(2, 95, "S")));
    iptc.remove_entry("city");
    // Removing a name that has no entry changes nothing. Only the City removal shifts State from
    // index 2 to 1.
    iptc.remove_entry("Keywords");
    ASSERT_EQ(2, iptc.entry_count());
    EXPECT_EQ("ObjectName", iptc.entry_at(0).tag_name);
    EXPECT_EQ("State", iptc.entry_at(1).tag_name);
    EXPECT_EQ("", iptc.entry_at(2).tag_name);
    EXPECT_EQ("", iptc.entry_at(-1).tag_name);
    EXPECT_EQ("gone", iptc.value_of("City", "gone"));
}

TEST(iptc_edit, grows_by_25_slots_keeping_one_free) {
    TIPTCdata iptc(nullptr);
    const TTagEntry entry = dataset_entry(iptc_dataset_table[1]);
    struct Step {
        std::int32_t entries;
        std::int32_t capacity;
    };
    // Carried across the steps, so each step appends just the difference. The 24th entry still
    // fits in 25 slots; the 25th would fill the last one, so the capacity goes to 50, and likewise
    // the 50th takes it to 75.
    std::int32_t appended = 0;
    for (const Step& s : {Step{1, 25}, Step{24, 25}, Step{25, 50}, Step{49, 50}, Step{50, 75}}) {
        SCOPED_TRACE(s.entries);
        for (; appended < s.entries; ++appended) EXPECT_EQ(appended, iptc.append_entry(entry));
        EXPECT_EQ(s.capacity, iptc.entry_capacity);
        EXPECT_EQ(s.capacity, std::ssize(iptc.entries));
    }
    // The result is the index of the last entry, 49 with 50 stored, so a refused entry looks like
    // a successful append unless the count is checked. On an empty list the same rule gives -1.
    EXPECT_EQ(49, iptc.append_entry(TTagEntry{}));  // tag_number 0 is not stored
    EXPECT_EQ(50, iptc.entry_count());

    iptc.clear_entries();
    EXPECT_FALSE(iptc.has_entries());
    // Clearing blanks the slots but keeps their number, so refilling the list needs no new growth
    // up to that size.
    EXPECT_EQ(75, iptc.entry_capacity);
    EXPECT_EQ("", iptc.entries[0].tag_name);
    EXPECT_EQ(-1, iptc.append_entry(TTagEntry{}));
}

// Answers for "Caption" as if it were "ImageCaption".
class aliasing_iptc : public TIPTCdata {
public:
    using TIPTCdata::TIPTCdata;
    std::int32_t find_entry(const std::string& name) override {
        return TIPTCdata::find_entry(name == "Caption" ? "ImageCaption" : name);
    }
};

// The table does not know "Caption", so each of these calls reaches the entry only because the
// base class looks it up through the virtual find_entry. A direct call to the base version would
// make set_value return -1 here.
TEST(iptc_edit, operations_find_entries_through_the_overridden_slot) {
    aliasing_iptc iptc(nullptr);
    iptc.parse_segment(app13_content(dataset(2, 120, "old") + dataset(2, 25, "sky")));
    EXPECT_EQ("old", iptc.value_of("Caption", "none"));
    EXPECT_EQ(0, iptc.set_value("Caption", "new"));
    EXPECT_EQ(0, iptc.merge_value("Caption", "more"));
    EXPECT_EQ("new,more", iptc.value_of("ImageCaption", "none"));
    iptc.remove_entry("Caption");
    ASSERT_EQ(1, iptc.entry_count());
    EXPECT_EQ("Keywords", iptc.entry_at(0).tag_name);
}

// Records the calls that reach the merge and set slots.
class recording_iptc : public TIPTCdata {
public:
    using TIPTCdata::TIPTCdata;
    std::vector<std::string> calls;
    std::int32_t merge_value(const std::string& name, const std::string& value) override {
        calls.push_back("merge " + name + "=" + value);
        return TIPTCdata::merge_value(name, value);
    }
    std::int32_t set_value(const std::string& name, const std::string& value) override {
        calls.push_back("set " + name + "=" + value);
        return TIPTCdata::set_value(name, value);
    }
};

TEST(iptc_edit, parse_and_store_reach_the_overridden_slots) {
    recording_iptc iptc(nullptr);
    iptc.parse_segment(app13_content(dataset(2, 25, "sky") + dataset(2, 90, "Rome") + dataset(2, 25, "sea")));
    // The first keyword finds no entry, so merge_value goes on to set_value to add one. The second
    // finds it and needs no set. City is appended by the parser without passing through either
    // method.
    EXPECT_EQ((std::vector<std::string>{"merge Keywords=sky", "set Keywords=sky", "merge Keywords=sea"}), iptc.calls);

    iptc.calls.clear();
    iptc.store_value("keywords", "x");
    iptc.store_value("City", "Oslo");
    iptc.store_value("Caption", "x");
    // store_value picks one path by dataset: merge for the repeatable Keywords, set for City. It
    // passes the name on as the caller wrote it, and an unknown name reaches neither method.
    EXPECT_EQ((std::vector<std::string>{"merge keywords=x", "set City=Oslo"}), iptc.calls);
}

}  // namespace
}  // namespace pixelvane
