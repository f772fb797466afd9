#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "metadata/reveal/revealed_file.h"

namespace pixelvane {

// The report of `pixelvane-cli reveal`: per file, what it tells about a
// person, a place or a device, one line per kind of finding, each naming
// where it was found. No Qt.

struct RevealOptions {
    bool json = false;
};

// Writes the report of the files and answers the exit status: 1 when a file
// could not be read, else 0. stop, when given, is asked before each file:
// true ends the report there (a JSON array is still closed).
//
// Text: "== path ==", then a line per finding ("Location: 48.85837 N,
// 2.29448 E (Exif GPS)"), or "Nothing that identifies a person, place or
// device.", or "Cannot read: reason". JSON: an array of objects {"path",
// "findings": [{"category", "text", "sources": [...]}], "tags": [...]}, or
// {"path", "error"}.
int write_reveal_report(const std::vector<std::string>& paths, const RevealOptions& options, std::ostream& out,
                        const std::function<bool()>& stop = {});

}  // namespace pixelvane
