#include "formats/common/descriptor_sink.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/posix_io.h"
#include "byte_builder.h"

namespace pixelvane {
namespace {

// A source of bytes that tell their offset, so a run copied from the wrong
// place shows.
std::string numbered_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

struct Step {
    bool own;           // own bytes written, else a run of the source copied
    std::int64_t from;  // the run's start, or the number of own bytes
    std::int64_t to;
};

// Runs the steps through a sink from source to a new file; the copy's bytes
// and the progress reported.
std::string copy_with(const std::string& source, const std::vector<Step>& steps, std::vector<std::int64_t>& progress) {
    test::TempDir dir;
    test::write_file(dir.file("source"), source);
    const UniqueFd in(::open(dir.file("source").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd out(::open(dir.file("copy").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    DescriptorSink sink(in.get(), out.get());
    sink.report_progress([&](std::int64_t done, std::int64_t) { progress.push_back(done); },
                         std::int64_t(source.size()));
    for (const Step& step : steps) {
        if (step.own)
            sink.write(std::string(std::size_t(step.from), '*'));
        else
            sink.copy_source(step.from, step.to);
    }
    sink.flush();
    return test::read_file(dir.file("copy"));
}

TEST(DescriptorSink, small_and_large_runs_and_own_bytes_land_in_order) {
    const std::string source = numbered_bytes(3 << 20);
    std::vector<Step> steps;
    std::string expected;
    // Thousands of small runs between own bytes (a movie's kept samples
    // around a dropped track's), then runs around the gathering limit and
    // one large enough for several kernel copies.
    std::int64_t at = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::int64_t size = 1 + (i * 37) % 700;
        steps.push_back({false, at, at + size});
        expected += source.substr(std::size_t(at), std::size_t(size));
        if (i % 3 == 0) {
            steps.push_back({true, 5, 0});
            expected += "*****";
        }
        at += size + 11;
    }
    for (const std::int64_t size : {(1 << 16) - 1, 1 << 16, (1 << 16) + 1, 3 << 19}) {
        steps.push_back({false, at, at + size});
        expected += source.substr(std::size_t(at), std::size_t(size));
        at += size;
    }
    std::vector<std::int64_t> progress;
    EXPECT_EQ(expected, copy_with(source, steps, progress));
    EXPECT_EQ(at, progress.back());
}

TEST(DescriptorSink, a_run_past_the_sources_end_is_copied_as_far_as_it_goes) {
    const std::string source = numbered_bytes(1000);
    for (const std::int64_t past : {std::int64_t(10), std::int64_t(1) << 20}) {
        SCOPED_TRACE(past);
        std::vector<std::int64_t> progress;
        EXPECT_EQ(source.substr(900) + "*****", copy_with(source, {{false, 900, 1000 + past}, {true, 5, 0}}, progress));
    }
}

}  // namespace
}  // namespace pixelvane
