// The file steps of bench/file_steps done through io_uring, to weigh
// batched submission against the plain system calls on the same files: for
// each file, read it, write its bytes past a fixed number of leading bytes
// to a temporary file in a private folder, give that the file's permissions
// and times, make the backup a second name of the file, exchange the two
// names and remove the temporary name. The files are shared among JOBS
// threads in groups of BATCH, each thread with its own ring, and each group
// goes through three rounds of the ring, one round of three groups at a
// time (one group's last round, the next group's second, a third group's
// first) so that one submission carries the steps of many files:
//   1. open the file, statx its name;
//   2. linked: create the temporary file as a direct descriptor with the
//      file's permissions, read the file past SKIP_BYTES, write those bytes,
//      close the temporary file;
//   then, with a plain utimensat, since io_uring has no call that sets
//      times, give the temporary file the file's times;
//   3. linked: link the backup name to the open file through
//      /proc/self/fd/N, exchange the temporary name with the file's name,
//      remove the temporary name, close the file.
// The permissions come with the create, the process's umask being cleared,
// since io_uring has no chmod either. The reads and writes take the sizes
// statx gave, in chunks of the buffer; a file that changes size meanwhile
// breaks its chain, and one whose chain would not fit in the ring is not
// copied. As in file_steps nothing is logged and a failed step
// stops nothing, but the failed steps are counted and their count printed.
//
// usage: file_steps_uring JOBS SKIP_BYTES FILE...
// Environment: FILE_STEPS_BATCH (files per group, default 32) and
// FILE_STEPS_SQPOLL=1 (a kernel thread polls the submission queue).
#include <fcntl.h>
#include <liburing.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t chunk_bytes = std::size_t(1) << 20;
// A group's rounds take three ticks, so three groups are in flight.
constexpr unsigned stages = 3;

struct Settings {
    std::size_t skip = 0;
    unsigned batch = 32;
    bool sqpoll = false;
};

// One file of a group in flight: its names, the open file and what statx
// told.
struct Entry {
    const std::string* path = nullptr;
    std::string backup;
    std::string proc_link;
    int in = -1;
    struct statx stx {};
};

// The files of one group and the resources of its stage slot.
struct Group {
    std::vector<Entry> entries;
};

class Ring {
public:
    Ring(const Settings& settings, const std::string& folder, unsigned job) : settings_(settings), groups_(stages) {
        const unsigned batch = settings.batch;
        io_uring_params params{};
        if (settings.sqpoll) {
            params.flags |= IORING_SETUP_SQPOLL;
            params.sq_thread_idle = 50;
        }
        // Round two takes up to 2 + 2 * chunks entries a file; the others
        // two and four.
        entries_ = std::bit_ceil(std::max(256u, 12 * batch));
        ok_ = io_uring_queue_init_params(entries_, &ring_, &params) == 0;
        if (!ok_) return;
        ok_ = io_uring_register_files_sparse(&ring_, stages * batch) == 0;
        for (unsigned s = 0; s < stages; ++s)
            for (unsigned k = 0; k < batch; ++k)
                temps_.push_back(folder + "/" + std::to_string(job) + "-" + std::to_string(s * batch + k) + ".tmp");
        buffers_ = std::make_unique_for_overwrite<char[]>(std::size_t(stages) * batch * chunk_bytes);
    }
    ~Ring() {
        if (ok_) io_uring_queue_exit(&ring_);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    bool ok() const { return ok_; }
    std::size_t failures() const { return failures_; }

    // Runs the groups that next_group hands out until it gives none, one
    // tick at a time.
    template <class NextGroup>
    void run(NextGroup next_group) {
        bool more = true;
        unsigned busy = 0;
        for (unsigned tick = 0; more || busy > 0; ++tick) {
            const unsigned first = tick % stages;
            const unsigned second = (tick + stages - 1) % stages;
            const unsigned third = (tick + stages - 2) % stages;
            expected_ = 0;
            if (!groups_[third].entries.empty()) prep_finish(third);
            if (!groups_[second].entries.empty()) prep_copy(second);
            groups_[first].entries.clear();
            if (more) {
                more = next_group(groups_[first].entries);
                if (!groups_[first].entries.empty()) prep_open(first);
            }
            submit_and_reap();
            if (!groups_[second].entries.empty()) set_times(second);
            if (!groups_[third].entries.empty()) groups_[third].entries.clear();
            busy = 0;
            for (const Group& g : groups_) busy += g.entries.empty() ? 0 : 1;
        }
    }

private:
    // Round one: open the file and statx its name.
    void prep_open(unsigned slot) {
        for (Entry& e : groups_[slot].entries) {
            io_uring_sqe* sqe = next_sqe(2);
            io_uring_prep_openat(sqe, AT_FDCWD, e.path->c_str(), O_RDONLY | O_CLOEXEC, 0);
            io_uring_sqe_set_data(sqe, &e);
            sqe = next_sqe(1);
            io_uring_prep_statx(sqe, AT_FDCWD, e.path->c_str(), 0, STATX_BASIC_STATS, &e.stx);
        }
    }

    // Round two, linked: create the temporary file, copy the bytes past the
    // skip in chunks, close it.
    void prep_copy(unsigned slot) {
        std::vector<Entry>& entries = groups_[slot].entries;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const Entry& e = entries[k];
            const unsigned index = slot * settings_.batch + unsigned(k);
            char* buffer = buffers_.get() + std::size_t(index) * chunk_bytes;
            const std::size_t size = std::size_t(e.stx.stx_size);
            const std::size_t length = size > settings_.skip ? size - settings_.skip : 0;
            const std::size_t chunks = (length + chunk_bytes - 1) / chunk_bytes;
            if (2 + 2 * chunks > entries_) {
                ++failures_;
                continue;
            }
            io_uring_sqe* sqe = next_sqe(unsigned(2 + 2 * chunks));
            io_uring_prep_openat_direct(sqe, AT_FDCWD, temps_[index].c_str(), O_WRONLY | O_CREAT | O_EXCL,
                                        e.stx.stx_mode & 07777, index);
            link(sqe);
            for (std::size_t at = 0; at < length; at += chunk_bytes) {
                const unsigned n = unsigned(std::min(chunk_bytes, length - at));
                sqe = next_sqe(1);
                io_uring_prep_read(sqe, e.in, buffer, n, settings_.skip + at);
                link(sqe);
                sqe = next_sqe(1);
                io_uring_prep_write(sqe, int(index), buffer, n, at);
                sqe->flags |= IOSQE_FIXED_FILE;
                link(sqe);
            }
            sqe = next_sqe(1);
            io_uring_prep_close_direct(sqe, index);
        }
    }

    // Between rounds two and three: the times, which io_uring cannot set.
    void set_times(unsigned slot) {
        const std::vector<Entry>& entries = groups_[slot].entries;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const Entry& e = entries[k];
            const struct timespec times[2] = {{e.stx.stx_atime.tv_sec, e.stx.stx_atime.tv_nsec},
                                              {e.stx.stx_mtime.tv_sec, e.stx.stx_mtime.tv_nsec}};
            if (::utimensat(AT_FDCWD, temps_[slot * settings_.batch + k].c_str(), times, 0) != 0) ++failures_;
        }
    }

    // Round three, linked: the backup link of the open file, the exchange,
    // the temporary name's removal and the file's close.
    void prep_finish(unsigned slot) {
        std::vector<Entry>& entries = groups_[slot].entries;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            Entry& e = entries[k];
            const std::string& temp = temps_[slot * settings_.batch + k];
            e.proc_link = "/proc/self/fd/" + std::to_string(e.in);
            e.backup = *e.path + ".backup-000";
            io_uring_sqe* sqe = next_sqe(4);
            io_uring_prep_linkat(sqe, AT_FDCWD, e.proc_link.c_str(), AT_FDCWD, e.backup.c_str(), AT_SYMLINK_FOLLOW);
            link(sqe);
            sqe = next_sqe(1);
            io_uring_prep_renameat(sqe, AT_FDCWD, temp.c_str(), AT_FDCWD, e.path->c_str(), RENAME_EXCHANGE);
            link(sqe);
            sqe = next_sqe(1);
            io_uring_prep_unlinkat(sqe, AT_FDCWD, temp.c_str(), 0);
            link(sqe);
            sqe = next_sqe(1);
            io_uring_prep_close(sqe, e.in);
        }
    }

    void link(io_uring_sqe* sqe) { sqe->flags |= IOSQE_IO_LINK; }

    // An entry of the submission queue with no entry of a file as its
    // data, submitting what is queued first when
    // fewer than room are left, so that a chain is never split.
    io_uring_sqe* next_sqe(unsigned room) {
        if (io_uring_sq_space_left(&ring_) < room) io_uring_submit(&ring_);
        ++expected_;
        io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
        io_uring_sqe_set_data(sqe, nullptr);
        return sqe;
    }

    // Submits what is queued and takes every completion of the tick; an
    // open of round one leaves its descriptor in its entry.
    void submit_and_reap() {
        if (expected_ == 0) return;
        io_uring_submit_and_wait(&ring_, expected_);
        while (expected_ > 0) {
            io_uring_cqe* cqe = nullptr;
            if (io_uring_wait_cqe(&ring_, &cqe) != 0) break;
            if (cqe->res < 0) ++failures_;
            if (auto* e = static_cast<Entry*>(io_uring_cqe_get_data(cqe))) e->in = cqe->res;
            io_uring_cqe_seen(&ring_, cqe);
            --expected_;
        }
    }

    const Settings& settings_;
    io_uring ring_{};
    unsigned entries_ = 0;
    bool ok_ = false;
    std::vector<Group> groups_;
    std::vector<std::string> temps_;
    std::unique_ptr<char[]> buffers_;
    unsigned expected_ = 0;
    std::size_t failures_ = 0;
};

unsigned env_unsigned(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    return value && *value ? unsigned(std::max(1, std::atoi(value))) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: file_steps_uring JOBS SKIP_BYTES FILE...\n");
        return 2;
    }
    const unsigned jobs = unsigned(std::max(1, std::atoi(argv[1])));
    Settings settings;
    settings.skip = std::size_t(std::atol(argv[2]));
    settings.batch = env_unsigned("FILE_STEPS_BATCH", 32);
    settings.sqpoll = env_unsigned("FILE_STEPS_SQPOLL", 0) == 1;
    ::umask(0);
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/file-steps-XXXXXX";
    if (!::mkdtemp(folder.data())) return 1;
    std::vector<std::string> paths(argv + 3, argv + argc);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failures{0};
    std::atomic<bool> no_ring{false};
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) {
        threads.emplace_back([&, j] {
            Ring ring(settings, folder, j);
            if (!ring.ok()) {
                no_ring = true;
                return;
            }
            ring.run([&](std::vector<Entry>& entries) {
                const std::size_t first = next.fetch_add(settings.batch);
                const std::size_t end = std::min(paths.size(), first + settings.batch);
                for (std::size_t i = first; i < end; ++i) entries.emplace_back().path = &paths[i];
                return end < paths.size();
            });
            failures += ring.failures();
        });
    }
    for (std::thread& t : threads) t.join();
    ::rmdir(folder.c_str());
    if (no_ring) {
        std::fprintf(stderr, "file_steps_uring: no io_uring\n");
        return 1;
    }
    if (failures > 0) {
        std::fprintf(stderr, "file_steps_uring: %zu steps failed\n", failures.load());
        return 1;
    }
    return 0;
}
