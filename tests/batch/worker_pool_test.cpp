#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "batch/worker_pool.h"

namespace pixelvane {
namespace {

// Jobs over a list of file numbers: entries with the same number name the
// same file. Each strip takes a little while, records what ran at the same
// time, and answers an entry naming its index.
class RecordingJobs : public FileJobs {
public:
    explicit RecordingJobs(std::vector<int> files) : files_(std::move(files)) {}

    std::optional<FileIdentity> identify(std::size_t index, unsigned) override {
        if (files_[index] < 0) return std::nullopt;  // nothing there
        return FileIdentity{dev_t(1), ino_t(files_[index])};
    }

    FileResult strip(std::size_t index, unsigned, bool waited) override {
        {
            const std::lock_guard lock(mutex_);
            if (files_[index] >= 0 && !busy_.insert(files_[index]).second) ++overlaps;
            order_by_file[files_[index]].push_back(index);
            if (waited) waited_entries.insert(index);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            const std::lock_guard lock(mutex_);
            busy_.erase(files_[index]);
            ++stripped;
        }
        if (index == throw_at) throw std::logic_error("a programming error");
        return {"entry " + std::to_string(index)};
    }

    std::size_t throw_at = std::size_t(-1);
    int overlaps = 0;
    std::atomic<int> stripped = 0;
    std::map<int, std::vector<std::size_t>> order_by_file;
    std::set<std::size_t> waited_entries;

private:
    std::vector<int> files_;
    std::mutex mutex_;
    std::set<int> busy_;
};

struct Logged {
    std::vector<std::string> entries;
    std::thread::id thread;
    int foreign_calls = 0;
    std::function<void(std::size_t, const FileResult&)> sink() {
        return [this](std::size_t, const FileResult& r) {
            if (std::this_thread::get_id() != thread) ++foreign_calls;
            entries.push_back(r.entry);
        };
    }
};

std::vector<std::string> entries_up_to(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back("entry " + std::to_string(i));
    return out;
}

TEST(worker_pool, logs_in_list_order_on_the_calling_thread_and_never_works_on_one_file_twice_at_once) {
    // Files 1 and 2 appear several times, with other files and a missing
    // one (-1) between them.
    const std::vector<int> files = {1, 1, 2, 3, 1, -1, 2, 4, 1, 2, 5, 2};
    for (const unsigned workers : {2u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        RecordingJobs jobs(files);
        Logged logged{{}, std::this_thread::get_id()};
        RunFlags flags;
        int pumps = 0;
        strip_in_parallel(
            files.size(), workers, jobs, logged.sink(), [&] { ++pumps; }, flags);
        EXPECT_EQ(entries_up_to(files.size()), logged.entries);
        EXPECT_EQ(0, logged.foreign_calls);
        EXPECT_GT(pumps, 0);
        EXPECT_EQ(0, jobs.overlaps);
        // The entries of one file are worked on in list order.
        EXPECT_EQ((std::vector<std::size_t>{0, 1, 4, 8}), jobs.order_by_file[1]);
        EXPECT_EQ((std::vector<std::size_t>{2, 6, 9, 11}), jobs.order_by_file[2]);
        // Only a later entry of a file can have waited for an earlier one.
        for (const std::size_t index : jobs.waited_entries)
            EXPECT_TRUE(files[index] == 1 || files[index] == 2) << index;
        EXPECT_EQ(0u, jobs.waited_entries.count(0));
        EXPECT_EQ(0u, jobs.waited_entries.count(2));
    }
}

TEST(worker_pool, a_stop_starts_no_more_files_and_logs_those_started) {
    std::vector<int> distinct(40);
    for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = int(i);
    RecordingJobs jobs(distinct);
    Logged logged{{}, std::this_thread::get_id()};
    RunFlags flags;
    strip_in_parallel(
        distinct.size(), 2, jobs, logged.sink(), [&] { flags.stop_requested = true; }, flags);
    // Every file that was started is logged, in order, and nothing else.
    EXPECT_EQ(entries_up_to(logged.entries.size()), logged.entries);
    EXPECT_EQ(jobs.stripped.load(), int(logged.entries.size()));
    EXPECT_LT(logged.entries.size(), distinct.size());
}

TEST(worker_pool, what_escapes_a_strip_is_thrown_on_the_calling_thread_after_the_entries_before_it) {
    std::vector<int> files(12);
    for (std::size_t i = 0; i < files.size(); ++i) files[i] = int(i);
    RecordingJobs jobs(files);
    jobs.throw_at = 5;
    Logged logged{{}, std::this_thread::get_id()};
    RunFlags flags;
    EXPECT_THROW(strip_in_parallel(files.size(), 3, jobs, logged.sink(), {}, flags), std::logic_error);
    EXPECT_EQ(entries_up_to(5), logged.entries);
}

}  // namespace
}  // namespace pixelvane
