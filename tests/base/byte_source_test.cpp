#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/byte_source.h"
#include "byte_builder.h"

namespace pixelvane {
namespace {

// Bytes that differ from one position to the next, so that a compare of
// misplaced runs fails.
std::string counting_bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = char(i * 7 + i / 251);
    return out;
}

TEST(same_range, compares_runs_of_two_sources) {
    const std::string a_bytes = counting_bytes(3 * ByteSource::max_piece);
    std::string b_bytes = "xy" + a_bytes;
    const std::int64_t last = std::int64_t(a_bytes.size()) - 1;
    struct Case {
        const char* name;
        bool expected;
        std::int64_t a_offset;
        std::int64_t b_offset;
        std::int64_t length;
    };
    const Case cases[] = {
        {"the whole of a, shifted in b", true, 0, 2, std::int64_t(a_bytes.size())},
        {"a run across pieces", true, 100, 102, 2 * std::int64_t(ByteSource::max_piece) + 5},
        {"the last byte", true, last, last + 2, 1},
        {"nothing", true, 7, 0, 0},
        {"misplaced by one", false, 0, 1, 10},
        {"past the end of a", false, 1, 3, std::int64_t(a_bytes.size())},
        {"past the end of b", false, 0, 3, std::int64_t(a_bytes.size())},
        {"from outside a", false, -1, 1, 4},
    };
    MemoryBytes a(a_bytes), b(b_bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, same_range(a, c.a_offset, b, c.b_offset, c.length));
    }
    // One byte changed far into a run.
    b_bytes[2 + 2 * ByteSource::max_piece + 3] ^= 1;
    MemoryBytes changed(b_bytes);
    EXPECT_FALSE(same_range(a, 0, changed, 2, std::int64_t(a_bytes.size())));
    EXPECT_TRUE(same_range(a, 0, changed, 2, 2 * std::int64_t(ByteSource::max_piece)));
}

// A file read through one buffer, compared with itself far apart: reading
// the second run refills the buffer the first run's bytes came from, so a
// compare that did not copy them first would find any two runs equal.
TEST(same_range, compares_two_runs_of_one_file) {
    const std::string run = counting_bytes(std::size_t(1) << 19);
    std::string changed_run = run;
    changed_run[changed_run.size() / 2] ^= 1;
    const test::TempDir dir;
    const std::string path = dir.file("twice.bin");
    test::write_file(path, run + run + changed_run);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_LE(0, fd);
    FileBytes file(fd, std::int64_t(3 * run.size()));
    const std::int64_t n = std::int64_t(run.size());
    EXPECT_TRUE(same_range(file, 0, file, n, n));
    EXPECT_FALSE(same_range(file, 0, file, 2 * n, n));
    EXPECT_FALSE(same_range(file, n, file, 2 * n, n + 1));
    ::close(fd);
}

TEST(same_bytes, compares_whole_sources) {
    const std::string bytes = counting_bytes(ByteSource::max_piece + 9);
    std::string changed = bytes;
    changed.back() ^= 1;
    MemoryBytes a(bytes), same(bytes), other(changed), shorter(std::string_view(bytes).substr(1));
    EXPECT_TRUE(same_bytes(a, same));
    EXPECT_FALSE(same_bytes(a, other));
    EXPECT_FALSE(same_bytes(a, shorter));
    MemoryBytes empty_a(""), empty_b("");
    EXPECT_TRUE(same_bytes(empty_a, empty_b));
}

}  // namespace
}  // namespace pixelvane
