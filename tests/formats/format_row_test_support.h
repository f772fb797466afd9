#pragma once

// What the tests of every format's row share: its clean, survey and verify on
// bytes in memory, and what exiftool reads in a copy (exiftool.h).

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
#include "exiftool.h"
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

// The check the file step makes of a copy: out against the plan the row's
// clean of in answers with. Fails the test when the row has no such check.
inline void verify_planned_with(const FormatRow& row, const std::string& in, const std::string& out,
                                const CleanOptions& options = {}) {
    MemoryBytes src(in);
    CountingSink none;
    const CleanResult made = row.clean(src, none, options);
    if (!row.verify_planned || !made.plan.has_value()) {
        ADD_FAILURE() << row.name << " answered without a plan to check against";
        return;
    }
    MemoryBytes written(out);
    row.verify_planned(src, written, made);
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

}  // namespace pixelvane::test
