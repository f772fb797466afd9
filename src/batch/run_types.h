#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace pixelvane {

// What a strip run and a restore run share: the files they are given, the
// log they write, the flags they share with the window and how often they
// pump.

// One dropped file: its name (what the log shows) and its directory with the
// trailing separator. error, when set, is why the listing could not take the
// path: a run logs it as the file's error entry and leaves the path alone.
struct FileRec {
    std::string name;
    std::string dir;
    std::string error{};
};

// Splits a path as a drop does: name is the last component, dir the rest,
// separator included.
FileRec file_rec_of(const std::string& path);

// One file's part of a run's log, as the run hands it to the log: its
// entry and the notes under it, each escaped as the log shows it.
struct LoggedFile {
    std::size_t index = 0;  // in the run's list
    bool error = false;     // the entry reports an error
    std::string entry{};
    // The notes under the entry but the reveal note, as one log entry
    // (lines joined by CR LF); empty when there are none.
    std::string note{};
    // With options.reveal: what the strip removed and kept of the file's
    // findings (reveal_change_note), the last of the notes; empty when the
    // file revealed nothing or its strip failed.
    std::string reveal_note{};
    std::string names_note{};  // other_names_note, or empty
};

// Where the run writes its entries. An entry may hold CR LF pairs, which a
// log shows as line breaks; a file's entry and its notes never do: the run
// escapes them as escaped_utf8 does (a file name with a line break in it
// shows as \x0A), so that each is one line.
class RunLog {
public:
    virtual ~RunLog() = default;
    virtual void clear() = 0;
    virtual void append(const std::string& entry) = 0;
    // A file's part, in list order: by default its entry, then its notes
    // with the reveal note last as one entry, then the other names note. A
    // log that shows the reveal note apart from the entries overrides it.
    virtual void append_file(const LoggedFile& file);
};

// The flags shared by a run and the window: run_active is true while a run
// is going; stop_requested is set by the close confirmation and read by the
// run after each pump.
struct RunFlags {
    bool run_active = false;
    bool stop_requested = false;
};

// How often at most a run goes without pumping while it works.
inline constexpr std::chrono::milliseconds pump_interval{50};

}  // namespace pixelvane
