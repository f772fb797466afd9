#pragma once

// What the tests of every format's row share: its clean, survey and verify on
// bytes in memory, and what exiftool reads in a copy.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/format.h"

namespace pixelvane::test {

struct Cleaned {
    CleanResult result;
    std::string out;
};

inline Cleaned clean_with(const FormatRow& row, const std::string& in, const CleanOptions& options = {}) {
    MemoryBytes src(in);
    StringSink sink(src);
    const CleanResult result = row.clean(src, sink, options);
    return {result, sink.out};
}

inline FormatSurvey survey_with(const FormatRow& row, const std::string& in, bool want_blocks = false) {
    MemoryBytes src(in);
    return row.survey(src, want_blocks);
}

inline void verify_with(const FormatRow& row, const std::string& in, const std::string& out,
                        const CleanOptions& options = {}) {
    MemoryBytes src(in);
    MemoryBytes written(out);
    row.verify(src, written, options);
}

// The copy made by reading the file through FileBytes: a source read piece
// by piece through its own buffer, as the batch run reads it; verified when
// the clean changed anything (empty when it did not).
inline std::string clean_through_file(const FormatRow& row, const std::string& path, const CleanOptions& options = {}) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    FileBytes src(fd, std::int64_t(size));
    StringSink sink(src);
    const bool changed = row.clean(src, sink, options).changed;
    MemoryBytes written(sink.out);
    if (changed) row.verify(src, written, options);
    ::close(fd);
    return sink.out;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The "Group:Tag" keys exiftool finds in bytes, or nothing when exiftool is
// not installed.
inline std::optional<std::vector<std::string>> exiftool_keys(const std::string& bytes) {
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0) return std::nullopt;
    char path[] = "/tmp/pixelvane-format-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "cannot make a temporary file";
        return std::nullopt;
    }
    ::close(fd);
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string command = std::string("exiftool -j -G0 -a -u ") + path + " 2>/dev/null";
    std::vector<std::string> keys;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[4096];
        // Each key stands at the start of its line: '  "Group:Tag": value'.
        while (std::fgets(line, sizeof line, pipe)) {
            const std::string s(line);
            const std::size_t close = s.find("\":");
            if (s.rfind("  \"", 0) == 0 && close != std::string::npos) keys.push_back(s.substr(3, close - 3));
        }
        ::pclose(pipe);
    }
    std::remove(path);
    return keys;
}

}  // namespace pixelvane::test
