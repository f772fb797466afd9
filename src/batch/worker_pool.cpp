#include "batch/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace pixelvane {

namespace {

// The files of a run taken by worker threads. The workers take files in list
// order and hand back results; the thread that made the pool logs them in
// that order and is the only one that talks to the log, progress and pump.
class WorkerPool {
public:
    static constexpr std::chrono::milliseconds log_interval{2};

    WorkerPool(std::size_t count, unsigned workers, FileJobs& jobs) : count_(count), jobs_(jobs), done_(count) {
        threads_.reserve(workers);
        for (unsigned w = 0; w < workers; ++w) {
            try {
                threads_.emplace_back([this, w] { work(w); });
            } catch (const std::system_error&) {
                // The system gives no more threads: the ones running share
                // the list.
                if (threads_.empty()) throw;
                break;
            }
        }
    }
    // Stops taking files; the files in progress finish before the threads
    // end.
    ~WorkerPool() {
        stop();
        for (std::thread& t : threads_) t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        results_.notify_all();
        turns_.notify_all();
    }

    // Waits up to timeout for the results after the ones logged so far and
    // moves those there are, in list order, into ready. False once no more
    // will come: every file is done, or the run stopped and the files taken
    // before are all done.
    bool wait_for_results(std::chrono::milliseconds timeout, std::vector<std::size_t>& ready) {
        std::unique_lock lock(mutex_);
        results_.wait_for(lock, timeout, [&] {
            return (next_logged_ < taken_ && done_[next_logged_].finished) || (stopping_ && next_logged_ == taken_);
        });
        while (next_logged_ < taken_ && done_[next_logged_].finished) ready.push_back(next_logged_++);
        return next_logged_ < (stopping_ ? taken_ : count_);
    }

    struct Done {
        bool finished = false;
        FileResult result;
        std::exception_ptr failure;  // what no file entry describes
    };
    // The result of a file that wait_for_results handed out, which no
    // worker touches any more.
    Done take(std::size_t index) { return std::move(done_[index]); }

private:
    void work(unsigned worker) {
        std::unique_lock lock(mutex_);
        while (!stopping_ && taken_ < count_) {
            const std::size_t index = taken_++;
            ++in_progress_;
            Done result;
            std::optional<FileIdentity> identity;
            bool waited = false;
            try {
                identity = jobs_.identify(index, worker);
                if (identity) waited = wait_for_turn(lock, *identity, index);
            } catch (...) {
                result.failure = std::current_exception();
            }
            lock.unlock();
            if (!result.failure) {
                try {
                    result.result = jobs_.strip(index, worker, waited);
                } catch (...) {
                    result.failure = std::current_exception();
                }
            }
            result.finished = true;
            lock.lock();
            if (identity) end_turn(*identity);
            done_[index] = std::move(result);
            --in_progress_;
            tell_the_logger(index);
        }
    }

    // Files are taken in list order, and one file of the list waits for
    // every earlier entry that names the same file: the order of work on one
    // file is the order of the list. True when the entry had to wait.
    bool wait_for_turn(std::unique_lock<std::mutex>& lock, const FileIdentity& identity, std::size_t index) {
        auto& queue = queues_[identity];
        queue.push_back(index);
        const bool waits = queue.front() != index;
        turns_.wait(lock, [&] { return queue.front() == index; });
        return waits;
    }

    void end_turn(const FileIdentity& identity) {
        const auto queue = queues_.find(identity);
        queue->second.pop_front();
        if (queue->second.empty())
            queues_.erase(queue);
        else
            turns_.notify_all();  // a later entry for the same file waits
    }

    // Wakes the thread that logs when it can log this result and has not
    // been told within log_interval, or when the run has nothing left in
    // progress. Results that come in between are logged with the next ones,
    // or when the logger's wait ends, which after a result is log_interval:
    // waking it for each of many small files would cost more than stripping
    // them.
    void tell_the_logger(std::size_t index) {
        const auto now = std::chrono::steady_clock::now();
        const bool ended = in_progress_ == 0 && (stopping_ || taken_ == count_);
        if (ended || (index == next_logged_ && now - last_told_ >= log_interval)) {
            last_told_ = now;
            results_.notify_one();
        }
    }

    const std::size_t count_;
    FileJobs& jobs_;

    std::mutex mutex_;
    std::condition_variable results_;  // the logger waits for results
    std::condition_variable turns_;    // workers wait for their turn on a file
    bool stopping_ = false;
    std::size_t taken_ = 0;
    std::size_t in_progress_ = 0;
    std::size_t next_logged_ = 0;
    std::chrono::steady_clock::time_point last_told_{};
    std::vector<Done> done_;
    // The list entries taken and not yet done, per file, in list order.
    std::map<FileIdentity, std::deque<std::size_t>> queues_;
    std::vector<std::thread> threads_;
};

}  // namespace

void strip_in_parallel(std::size_t count, unsigned workers, FileJobs& jobs,
                       const std::function<void(std::size_t index, const FileResult&)>& logged,
                       const std::function<void()>& pump, RunFlags& flags) {
    WorkerPool pool(count, workers, jobs);
    bool more = true;
    std::vector<std::size_t> ready;
    std::chrono::milliseconds wait = pump_interval;
    while (more) {
        ready.clear();
        more = pool.wait_for_results(wait, ready);
        // While results come, the next ones may come without waking this
        // thread: it looks again soon.
        wait = ready.empty() ? pump_interval : WorkerPool::log_interval;
        for (const std::size_t index : ready) {
            const WorkerPool::Done done = pool.take(index);
            if (done.failure) std::rethrow_exception(done.failure);
            logged(index, done.result);
        }
        if (pump) pump();
        if (flags.stop_requested) pool.stop();
    }
}

}  // namespace pixelvane
