#include "base/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

namespace pixelvane {
namespace {

// A pipe hands its bytes over in the pieces they were written in: the reads
// must go on until they have what was asked or the writer is gone.
TEST(read_full, gathers_short_reads_until_the_end) {
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    std::thread writer([w = ends[1]] {
        for (const char* piece : {"abc", "defg", "h"}) {
            ASSERT_GT(::write(w, piece, std::char_traits<char>::length(piece)), 0);
            std::this_thread::yield();
        }
        ::close(w);
    });
    std::string got(20, '\0');
    const std::int64_t n = read_full(ends[0], got.data(), got.size());
    writer.join();
    ::close(ends[0]);
    ASSERT_EQ(8, n);
    EXPECT_EQ("abcdefgh", got.substr(0, 8));
}

TEST(read_full_at, reads_from_the_offset_and_stops_at_the_end) {
    char name[] = "/tmp/pixelvane-read-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    ASSERT_EQ(10, ::write(fd, "0123456789", 10));
    struct Case {
        std::int64_t offset;
        std::size_t want;
        std::string expected;
    };
    for (const Case& c : {Case{0, 4, "0123"}, Case{6, 10, "6789"}, Case{10, 3, ""}, Case{20, 3, ""}}) {
        SCOPED_TRACE(c.offset);
        std::string got(c.want, '\0');
        const std::int64_t n = read_full_at(fd, got.data(), got.size(), c.offset);
        ASSERT_EQ(std::int64_t(c.expected.size()), n);
        EXPECT_EQ(c.expected, got.substr(0, std::size_t(n)));
    }
    ::close(fd);
    char byte;
    EXPECT_EQ(-1, read_full_at(fd, &byte, 1, 0));
    EXPECT_EQ(EBADF, errno);
}

}  // namespace
}  // namespace pixelvane
