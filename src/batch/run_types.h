#pragma once

#include <chrono>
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

// Where the run writes its entries. An entry may hold CR LF pairs, which a
// log shows as line breaks; a file's entry and its notes never do: the run
// escapes them as escaped_utf8 does (a file name with a line break in it
// shows as \x0A), so that each is one line.
class RunLog {
public:
    virtual ~RunLog() = default;
    virtual void clear() = 0;
    virtual void append(const std::string& entry) = 0;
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
