#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/ascii_text.h"
#include "metadata/exif/value_format.h"

namespace pixelvane::test {

// Every pair of a code list is "code:meaning" with a code, and decode_code
// finds the meaning of each code's first pair.
inline void expect_code_list_parses(const std::string& codes) {
    if (codes.empty()) return;
    SCOPED_TRACE(codes);
    std::set<std::string> seen;
    for (const std::string& pair : ascii::split(codes, ",")) {
        const std::size_t colon = pair.find(':');
        ASSERT_NE(std::string::npos, colon) << pair;
        const std::string code = pair.substr(0, colon);
        EXPECT_FALSE(code.empty()) << pair;
        if (seen.insert(code).second) {
            EXPECT_EQ(pair.substr(colon + 1), decode_code(codes, code)) << pair;
        }
    }
}

}  // namespace pixelvane::test
