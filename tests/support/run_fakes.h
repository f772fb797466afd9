#pragma once

#include <string>
#include <vector>

#include "batch/strip_batch.h"

// Stand-ins for what a strip or restore run writes to, for the tests of the
// layers that run one.
namespace pixelvane::test {

// A run log that keeps its entries; clear empties them and is counted.
class RecordingLog : public RunLog {
public:
    std::vector<std::string> entries;
    int clears = 0;
    void clear() override {
        entries.clear();
        ++clears;
    }
    void append(const std::string& entry) override { entries.push_back(entry); }
    // The entry of the file named name, without the name; empty when it has
    // none.
    std::string entry_of(const std::string& name) const {
        for (const std::string& e : entries)
            if (e.starts_with(name + " -> ")) return e.substr(name.size() + 4);
        return {};
    }
};

// Progress that goes nowhere.
class NoProgress : public StripProgress {
public:
    void set_range(int, int) override {}
    void set_position(int) override {}
    void set_visible(bool) override {}
};

}  // namespace pixelvane::test
