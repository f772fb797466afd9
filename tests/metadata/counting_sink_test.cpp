#include <gtest/gtest.h>

#include <stdexcept>

#include "metadata/counting_sink.h"
#include "metadata/write_all.h"

namespace pixelvane {
namespace {

TEST(counting_sink, counts_what_is_written_however_it_ends) {
    // More than any pipe holds, so the writer depends on the drain.
    const std::string chunk(3 << 20, 'x');
    EXPECT_EQ(0, count_written([](int) {}));
    EXPECT_EQ(3 * (3 << 20) + 2, count_written([&](int fd) {
                  for (int i = 0; i < 3; ++i) write_or_fail(fd, chunk);
                  write_or_fail(fd, "ab");
              }));
    // A writer that fails half-way ends the count without hanging.
    EXPECT_THROW(count_written([&](int fd) {
                     write_or_fail(fd, chunk);
                     throw std::runtime_error("disk full");
                 }),
                 std::runtime_error);
}

}  // namespace
}  // namespace pixelvane
