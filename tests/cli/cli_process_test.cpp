/*
 * Starts the built command-line program as a child process and checks what it leaves behind when
 * it is killed, told to stop by a signal or cut off from its reader. CliProcess owns the child and
 * its pipes, and Photos makes the input folder and keeps the original bytes for comparison. The
 * SIGKILL tests first time an undisturbed run and then kill others after random delays of up to a
 * little more than that time. The tests of other signals and of a closed output wait for the first
 * line before they interrupt, so that the run is known to be at work.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "byte_builder.h"

extern char** environ;

namespace pixelvane {
namespace {

// pixelvane-cli as a child process with TMPDIR set to a folder of the test,
// its standard output and error read through pipes (or dropped).
class CliProcess {
public:
    // Without capture out_ and err_ stay -1, and the reading methods then return empty text. With
    // it, the output has to be read or closed before wait(), because a child whose pipe is full
    // never ends.
    CliProcess(const std::vector<std::string>& args, const std::string& tmpdir, bool capture) {
        std::vector<std::string> env_text = {"TMPDIR=" + tmpdir};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("TMPDIR=", 0) != 0) env_text.emplace_back(*e);
        std::vector<std::string> argv_text = {PIXELVANE_CLI_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        // The pointers lead into the strings' own storage and end with the null that exec expects.
        // The texts must therefore be complete before the call and stay alive until the child is
        // spawned: a vector that grows may move its short strings.
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> out;
            for (auto& t : texts) out.push_back(t.data());
            out.push_back(nullptr);
            return out;
        };
        std::vector<char*> argv = pointers(argv_text), envp = pointers(env_text);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
        if (capture) {
            // O_CLOEXEC closes the child's copies of the pipe ends when the program starts, while
            // the copies made by dup2 stay open. If the child kept a read end, closing the
            // parent's would never make its writes fail.
            EXPECT_EQ(0, ::pipe2(out_pipe, O_CLOEXEC));
            EXPECT_EQ(0, ::pipe2(err_pipe, O_CLOEXEC));
            posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        EXPECT_EQ(0, ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()));
        posix_spawn_file_actions_destroy(&actions);
        // A pipe reports its end only once every write end is closed, so read_all() would wait
        // forever if the parent kept its own.
        if (capture) {
            ::close(out_pipe[1]);
            ::close(err_pipe[1]);
            out_ = out_pipe[0];
            err_ = err_pipe[0];
        }
    }
    ~CliProcess() {
        // A test that fails early leaves the child running. Once wait() has stored a status the
        // pid may belong to another process, so it is not signalled again.
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        close_output();
        if (err_ >= 0) ::close(err_);
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Standard output up to and including the first line break.
    std::string first_line() {
        std::string line;
        char c;
        // Reads byte by byte so that nothing after the line break is taken out of the pipe, where
        // rest_of_output() finds it. An end or an error returns what came so far.
        while (line.empty() || line.back() != '\n') {
            if (::read(out_, &c, 1) != 1) break;
            line += c;
        }
        return line;
    }
    std::string rest_of_output() { return read_all(out_); }
    std::string errors() { return read_all(err_); }
    void close_output() {
        if (out_ >= 0) ::close(out_);
        // Keeps a later call, such as the destructor's, from closing a descriptor number that has
        // been given out again.
        out_ = -1;
    }
    // The raw wait status.
    int wait() {
        // A child can be waited for only once, so the first status is kept and later calls return
        // it. Negative means not waited for yet.
        if (status_ < 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
        return status_;
    }

private:
    static std::string read_all(int fd) {
        std::string text;
        char buf[4096];
        // Goes on until the other side has closed the pipe, which for a child's output is as a
        // rule its exit. An interrupted read is tried again; another error returns the text read
        // so far.
        for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) != 0;) {
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) break;
            text.append(buf, std::size_t(r));
        }
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int status_ = -1;
};

// A folder of small photos, each with its own comment so that every file's
// bytes differ. Long names make a run's log larger than a pipe holds, so
// that a run whose log is not read waits for the reader; with plain_odd, the
// odd photos hold no metadata.
struct Photos {
    test::TempDir dir;
    std::string tmp = dir.file("tmp");
    std::vector<std::string> names;
    std::vector<std::string> bytes;

    // With a name_length of 200 a name has at least 210 bytes, so the entries of 1000 photos pass
    // 210,000 bytes, against the 65,536 a Linux pipe holds by default. The longest, photo999, has
    // 212 and stays below the usual limit of 255 even with .backup-000 added (223).
    explicit Photos(int count, std::size_t name_length = 0, bool plain_odd = false) {
        std::filesystem::create_directory(tmp);
        std::filesystem::create_directory(dir.file("photos"));
        for (int i = 0; i < count; ++i) {
            names.push_back("photo" + std::to_string(i) + std::string(name_length, 'x') + ".jpg");
            const std::string comment = test::segment(0xFE, "photo " + std::to_string(i));
            // substr(4) cuts off the segment's marker and length, so an odd photo ends in the bare
            // text: its bytes are its own, yet it has no comment segment.
            bytes.push_back(plain_odd && i % 2 == 1 ? test::tiny_jpeg() + comment.substr(4)
                                                    : test::jpeg_with({test::exif_app1(), comment}));
            test::write_file(path(i), bytes.back());
        }
    }
    std::string path(std::size_t i) const { return dir.file("photos/" + names[i]); }
    std::vector<std::string> strip_args() const { return args_for({"strip"}); }
    // The command and its options, then every photo.
    std::vector<std::string> args_for(std::vector<std::string> args) const {
        // Index order matters: the tests take the number of handled files as the index of the
        // first photo not reached.
        for (std::size_t i = 0; i < names.size(); ++i) args.push_back(path(i));
        return args;
    }
    bool tmp_empty() const { return std::filesystem::is_empty(tmp); }
};

// Gives only lines that end in a line break: "a\nb" yields "a" alone, so a last line cut short is
// not taken for a whole one.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t next; (next = text.find('\n', pos)) != std::string::npos; pos = next + 1)
        lines.push_back(text.substr(pos, next - pos));
    return lines;
}

// Photos(count) makes the same names and bytes each time, so the results of the reference run hold
// for the photos of every round. Each round needs a new set, because a strip changes the files.
TEST(cli_process, sigkill_at_any_moment_leaves_every_photo_under_its_name) {
    constexpr int count = 30;
    // A run that is not killed gives each photo's stripped bytes and the
    // time a run takes.
    const Photos reference(count);
    const auto start = std::chrono::steady_clock::now();
    {
        CliProcess run(reference.strip_args(), reference.tmp, false);
        ASSERT_EQ(0, run.wait());
    }
    const auto run_time =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::vector<std::string> stripped;
    for (std::size_t i = 0; i < count; ++i) stripped.push_back(test::read_file(reference.path(i)));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // A quarter more than the run time, so some kills may come after the end: a run of 8,000
    // microseconds gives moments from 0 to 10,000.
    std::uniform_int_distribution<long> moment(0, run_time.count() * 5 / 4);
    int rounds = 0, killed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    while (rounds < 300 && std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        const Photos photos(count);
        CliProcess run(photos.strip_args(), photos.tmp, false);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(run.pid(), SIGKILL);
        // A child that has already ended stays as a zombie until this wait, so the kill before it
        // cannot hit another process; such a round ends without a signal and is not counted in
        // killed.
        const int status = run.wait();
        if (WIFSIGNALED(status)) ++killed;
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE("round " + std::to_string(rounds) + ", " + photos.names[i]);
            ASSERT_TRUE(std::filesystem::exists(photos.path(i)));
            const std::string now = test::read_file(photos.path(i));
            // The original bytes mean the run had not replaced this photo yet. Anything else must
            // be the complete stripped file, with the original already in its backup, so a
            // half-written file or a backup made too late fails here.
            if (now == photos.bytes[i]) continue;
            ASSERT_EQ(stripped[i], now);
            ASSERT_EQ(photos.bytes[i], test::read_file(photos.path(i) + ".backup-000"));
        }
    }
    EXPECT_GT(killed, 0) << "no run was killed before its end in " << rounds << " rounds";
    std::cout << "[          ] " << rounds << " rounds, " << killed << " killed during the run\n";
}

TEST(cli_process, a_signal_stops_after_the_current_file_and_removes_the_temporary_folder) {
    struct Case {
        int signal;
        int status;
    };
    // Enough files that a slow build (the thread sanitizer on a busy
    // machine) is still in the run when the signal comes.
    constexpr std::size_t count = 1000;
    // A shell reports a process ended by signal n as 128 + n, and the program's own exit status
    // has to follow that: SIGINT is 2, hence 130.
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 128 + SIGTERM}, Case{SIGHUP, 128 + SIGHUP}}) {
        SCOPED_TRACE(strsignal(c.signal));
        const Photos photos(count);
        CliProcess run(photos.strip_args(), photos.tmp, true);
        const std::string first = run.first_line();
        ASSERT_EQ(0, first.rfind("photo0.jpg -> Shrunk ", 0)) << first;
        ::kill(run.pid(), c.signal);
        const std::vector<std::string> lines = lines_of(first + run.rest_of_output());
        const int status = run.wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(c.status, WEXITSTATUS(status));

        // Entries, an empty line, the count, the total (two lines), then the stop.
        ASSERT_GE(lines.size(), 6u);
        // With 3 photos handled there are 8 lines: entries at 0 to 2, the empty line at 3, the
        // count at 4, which is handled + 1, the total at 5 and 6, the stop at 7. Then 8 - 5 = 3 is
        // also the index of the first photo left alone.
        const std::size_t handled = lines.size() - 5;
        EXPECT_LT(handled, photos.names.size());
        EXPECT_EQ("Files processed: " + std::to_string(handled), lines[handled + 1]);
        EXPECT_EQ("Stopped after " + std::to_string(handled) + " of " + std::to_string(count) + " files.",
                  lines.back());
        EXPECT_EQ(photos.bytes[handled], test::read_file(photos.path(handled)));
        EXPECT_TRUE(photos.tmp_empty());
    }
}

// Closes the output of a run that has written its first entry: the run
// stops with 141 and says after how many of its count files.
void expect_stop_on_closed_output(CliProcess& run, std::size_t count) {
    // Closed before errors() is called, which returns only when the child closes its error output:
    // with standard output open but unread the child could wait on a full pipe and both sides
    // would hang. The 141 below is 128 + 13, the number of SIGPIPE.
    run.close_output();
    const std::string errors = run.errors();
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(141, WEXITSTATUS(status));
    EXPECT_EQ(0, errors.rfind("Stopped after ", 0)) << errors;
    EXPECT_NE(std::string::npos,
              errors.find(" of " + std::to_string(count) + " files. Standard output could not be written.\n"))
        << errors;
}

TEST(cli_process, a_closed_output_stops_the_run_with_141) {
    // Enough files that the run is still going when the entries written
    // after the first one meet the closed output.
    constexpr std::size_t count = 1000;
    const Photos photos(count);
    CliProcess run(photos.strip_args(), photos.tmp, true);
    EXPECT_EQ(0, run.first_line().rfind("photo0.jpg -> ", 0));
    expect_stop_on_closed_output(run, count);
    EXPECT_EQ(photos.bytes.back(), test::read_file(photos.path(count - 1)));
    EXPECT_TRUE(photos.tmp_empty());
}

// The names in a folder a run writes to, hidden temporary files apart.
std::set<std::string> visible_names(const std::string& folder, std::size_t* hidden = nullptr) {
    std::set<std::string> names;
    if (hidden) *hidden = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().native();
        if (name.rfind(".pixelvane-", 0) == 0) {
            if (hidden) ++*hidden;
        } else {
            names.insert(name);
        }
    }
    return names;
}

TEST(cli_process, a_signal_stops_every_command_the_way_it_stops_a_strip) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int signal;
        std::size_t summary_lines;  // between the entries and the stop: an empty line, the count, the total
    };
    // clang-format off
    const Case cases[] = {
        {"restore",        {"restore"},          SIGINT,  2},
        {"output folder",  {"strip", "--output"}, SIGTERM, 4},
        {"check",          {"check"},            SIGHUP,  0},
        {"check --all",    {"check", "--all"},   SIGINT,  0},
    };
    // clang-format on
    constexpr std::size_t count = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The long names fill the pipe before the run is over, so the child is held up until
        // rest_of_output() reads. The signal is sent before that, so the run cannot have ended by
        // then.
        const Photos photos(count, 200);
        std::vector<std::string> options = c.options;
        const std::string out_dir = photos.dir.file("out");
        if (options.back() == "--output") options.push_back(out_dir);
        std::vector<std::string> stripped;
        // restore needs backups, so the photos are stripped first. The stripped bytes are kept to
        // show below that the first photo not reached was left as it was.
        if (options[0] == "restore") {
            CliProcess strip(photos.strip_args(), photos.tmp, false);
            ASSERT_EQ(0, strip.wait());
            for (std::size_t i = 0; i < count; ++i) stripped.push_back(test::read_file(photos.path(i)));
        }
        CliProcess run(photos.args_for(options), photos.tmp, true);
        const std::string first = run.first_line();
        ASSERT_EQ(0, first.rfind("photo0", 0)) << first;
        ::kill(run.pid(), c.signal);
        const std::vector<std::string> lines = lines_of(first + run.rest_of_output());
        const int status = run.wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(128 + c.signal, WEXITSTATUS(status));
        ASSERT_GE(lines.size(), c.summary_lines + 2);
        // One line is the stop itself. For restore, 6 lines give 6 - 2 - 1 = 3 handled files;
        // check has no summary, so 4 lines give the same 3.
        const std::size_t handled = lines.size() - c.summary_lines - 1;
        EXPECT_LT(handled, count);
        EXPECT_EQ("Stopped after " + std::to_string(handled) + " of " + std::to_string(count) + " files.",
                  lines.back());
        for (std::size_t i = 0; i < handled; ++i) EXPECT_EQ(0, lines[i].rfind(photos.names[i] + " -> ", 0)) << lines[i];
        EXPECT_TRUE(photos.tmp_empty());
        if (options[0] == "restore") {
            EXPECT_EQ("Files restored: " + std::to_string(handled), lines[handled + 1]);
            EXPECT_EQ(photos.bytes[0], test::read_file(photos.path(0)));
            EXPECT_EQ(stripped[handled], test::read_file(photos.path(handled)));
            EXPECT_TRUE(std::filesystem::exists(photos.path(handled) + ".backup-000"));
        }
        if (options[0] == "strip") {
            std::size_t hidden = 0;
            EXPECT_EQ(handled, visible_names(out_dir, &hidden).size());
            EXPECT_EQ(0u, hidden);
            EXPECT_EQ(photos.bytes[0], test::read_file(photos.path(0)));
        }
    }
}

TEST(cli_process, info_stops_on_a_signal_after_the_file_it_reports) {
    const Photos photos(1000, 200);
    CliProcess run(photos.args_for({"info"}), photos.tmp, true);
    ASSERT_EQ("== " + photos.path(0) + " ==\n", run.first_line());
    ::kill(run.pid(), SIGTERM);
    const std::vector<std::string> lines = lines_of(run.rest_of_output());
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(128 + SIGTERM, WEXITSTATUS(status));
    ASSERT_FALSE(lines.empty());
    // info can print several lines for a file, so headings are counted instead of lines.
    // first_line() has already taken the first heading, hence the + 1 below: 4 headings in the
    // rest mean 5 files.
    const std::size_t reported = std::size_t(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("== "); }));
    EXPECT_EQ("Stopped after " + std::to_string(reported + 1) + " of 1000 files.", lines.back());
    EXPECT_LT(reported + 1, 1000u);
}

TEST(cli_process, a_closed_output_stops_a_restore_with_141) {
    constexpr std::size_t count = 1000;
    const Photos photos(count, 200);
    {
        CliProcess strip(photos.strip_args(), photos.tmp, false);
        ASSERT_EQ(0, strip.wait());
    }
    // The last photo must still hold these bytes after the stop, which shows that the restore did
    // not go on without its log.
    const std::string last_stripped = test::read_file(photos.path(count - 1));
    CliProcess run(photos.args_for({"restore"}), photos.tmp, true);
    EXPECT_EQ(0, run.first_line().rfind("photo0", 0));
    expect_stop_on_closed_output(run, count);
    EXPECT_EQ(last_stripped, test::read_file(photos.path(count - 1)));
}

TEST(cli_process, sigkill_during_an_output_run_leaves_only_whole_copies) {
    constexpr int count = 30;
    // Photos with metadata are moved from the temporary folder; the others
    // are copied. A run that is not killed gives each copy's bytes and the
    // time a run takes.
    const Photos photos(count, 0, true);
    const std::string reference_dir = photos.dir.file("reference");
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::string> args = photos.args_for({"strip", "--output", reference_dir, "--jobs", "2"});
        CliProcess run(args, photos.tmp, false);
        ASSERT_EQ(0, run.wait());
    }
    const auto run_time =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::map<std::string, std::string> reference;
    for (const std::string& name : visible_names(reference_dir))
        reference[name] = test::read_file(reference_dir + "/" + name);
    ASSERT_EQ(std::size_t(count), reference.size());

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, run_time.count() * 5 / 4);
    int rounds = 0, killed = 0;
    std::size_t left_hidden = 0;
    const std::string out_dir = photos.dir.file("out");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rounds < 200 && std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        // Without this the copies of an earlier round would be found in place and refused, and the
        // run to be killed would have little left to write.
        std::filesystem::remove_all(out_dir);
        CliProcess run(photos.args_for({"strip", "--output", out_dir, "--jobs", "2"}), photos.tmp, false);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(run.pid(), SIGKILL);
        if (WIFSIGNALED(run.wait())) ++killed;
        std::filesystem::remove_all(photos.tmp);  // the killed run's private folder
        std::filesystem::create_directory(photos.tmp);
        if (!std::filesystem::exists(out_dir)) continue;
        std::size_t hidden = 0;
        for (const std::string& name : visible_names(out_dir, &hidden)) {
            SCOPED_TRACE("round " + std::to_string(rounds) + ", " + name);
            ASSERT_EQ(reference.at(name), test::read_file(out_dir + "/" + name));
        }
        left_hidden += hidden;
        // The next run in the folder takes the copies that are missing and
        // removes what the killed run left half-written.
        CliProcess next(photos.args_for({"strip", "--output", out_dir}), photos.tmp, false);
        // The status is not compared: copies that are already there get an error entry.
        next.wait();
        std::size_t hidden_after = 0;
        EXPECT_EQ(std::size_t(count), visible_names(out_dir, &hidden_after).size());
        ASSERT_EQ(0u, hidden_after);
    }
    EXPECT_GT(killed, 0) << "no run was killed before its end in " << rounds << " rounds";
    std::cout << "[          ] " << rounds << " rounds, " << killed << " killed during the run, " << left_hidden
              << " half-written copies cleaned by the next run\n";
}

}  // namespace
}  // namespace pixelvane
