// The file steps of a strip with backups and nothing else, as a yardstick
// for the strip's benchmark: for each file, read it, write its bytes past a
// fixed number of leading bytes to a temporary file in a private folder,
// give that the file's permissions and times, make the backup a second name
// of the file, exchange the two names and remove the temporary name. No
// metadata is read, no header checked, nothing logged, and no step is
// checked for errors. The files are shared among JOBS threads, each with
// its own temporary file. Meant for small files, whose strip costs are the
// system calls: the bytes go through a plain read and write.
//
// usage: file_steps JOBS SKIP_BYTES FILE...
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

void replace(const std::string& path, const std::string& temp, std::size_t skip, char* buffer, std::size_t capacity) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(in, &st);
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    off_t at = off_t(skip);
    for (;;) {
        const ssize_t n = ::pread(in, buffer, capacity, at);
        if (n <= 0) break;
        if (::write(out, buffer, std::size_t(n)) != n) break;
        at += n;
    }
    ::close(out);
    ::close(in);
    ::chmod(temp.c_str(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
    ::link(path.c_str(), (path + ".backup-000").c_str());
    ::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    ::unlink(temp.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: file_steps JOBS SKIP_BYTES FILE...\n");
        return 2;
    }
    const unsigned jobs = unsigned(std::max(1, std::atoi(argv[1])));
    const std::size_t skip = std::size_t(std::atol(argv[2]));
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/file-steps-XXXXXX";
    if (!::mkdtemp(folder.data())) return 1;
    std::vector<std::string> paths(argv + 3, argv + argc);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) {
        threads.emplace_back([&, j] {
            constexpr std::size_t capacity = std::size_t(1) << 20;
            const auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
            const std::string temp = folder + "/" + std::to_string(j) + ".tmp";
            for (std::size_t i = next++; i < paths.size(); i = next++)
                replace(paths[i], temp, skip, buffer.get(), capacity);
        });
    }
    for (std::thread& t : threads) t.join();
    ::rmdir(folder.c_str());
    return 0;
}
