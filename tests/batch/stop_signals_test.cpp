/*
 * Raises real signals in the test process and checks what StopSignals noted and whose handler ran.
 * A TestHandler goes in before each StopSignals scope: it keeps a signal raised outside the scope
 * from ending the process, and it is the handler that must be back afterwards. handler_of asks the
 * system which handler is in force at a given moment. Scopes have to end in reverse order, the
 * inner one first, because each puts back what it found.
 */
#include "batch/stop_signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace pixelvane {
namespace {

// The signal the test's own handler last saw.
volatile std::sig_atomic_t seen_by_test_handler = 0;
void test_handler(int number) { seen_by_test_handler = number; }

// Installs the test's handler for a signal while it lives, so that a raise
// outside a StopSignals scope shows whose handler ran.
class TestHandler {
public:
    explicit TestHandler(int number) : number_(number) {
        seen_by_test_handler = 0;
        struct sigaction action {};
        action.sa_handler = test_handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(number_, &action, &previous_);
    }
    ~TestHandler() { ::sigaction(number_, &previous_, nullptr); }
    TestHandler(const TestHandler&) = delete;
    TestHandler& operator=(const TestHandler&) = delete;

private:
    int number_;
    struct sigaction previous_ {};
};

void (*handler_of(int number))(int) {
    struct sigaction current {};
    ::sigaction(number, nullptr, &current);
    // TestHandler installs without SA_SIGINFO, so sa_handler is the member that holds its
    // function. The null second argument above makes sigaction report and change nothing.
    return current.sa_handler;
}

TEST(stop_signals, a_signal_in_the_scope_is_noted_and_the_previous_handler_comes_back) {
    for (const int number : StopSignals::signal_numbers) {
        SCOPED_TRACE(strsignal(number));
        const TestHandler before(number);
        {
            const StopSignals signals;
            EXPECT_EQ(0, signals.received());
            // raise returns only after the handler has run, so the results can be read at once
            // without waiting.
            std::raise(number);
            EXPECT_EQ(number, signals.received());
            EXPECT_TRUE(signals.stop_requested());
            EXPECT_EQ(0, seen_by_test_handler);
            // The wake-up pipe holds the signal's number.
            ASSERT_GE(signals.wake_fd(), 0);
            char byte = 0;
            EXPECT_EQ(1, ::read(signals.wake_fd(), &byte, 1));
            EXPECT_EQ(number, byte);
        }
        std::raise(number);
        EXPECT_EQ(number, seen_by_test_handler);
    }
}

TEST(stop_signals, a_new_scope_starts_with_no_signal) {
    const TestHandler before(SIGINT);
    {
        const StopSignals first;
        std::raise(SIGINT);
        EXPECT_EQ(SIGINT, first.received());
    }
    // Made after the first scope has ended, so a number left over from that scope would show here.
    const StopSignals second;
    EXPECT_EQ(0, second.received());
    EXPECT_FALSE(second.stop_requested());
}

TEST(stop_signals, the_last_of_several_signals_is_the_one_noted) {
    const TestHandler int_before(SIGINT);
    const TestHandler term_before(SIGTERM);
    const StopSignals signals;
    std::raise(SIGINT);
    std::raise(SIGTERM);
    EXPECT_EQ(SIGTERM, signals.received());
}

TEST(stop_signals, sigpipe_is_ignored_only_when_asked_and_only_in_the_scope) {
    const TestHandler before(SIGPIPE);
    {
        const StopSignals signals(BrokenPipe::ignored);
        EXPECT_EQ(SIG_IGN, handler_of(SIGPIPE));
    }
    EXPECT_EQ(&test_handler, handler_of(SIGPIPE));
    {
        const StopSignals signals(BrokenPipe::unchanged);
        EXPECT_EQ(&test_handler, handler_of(SIGPIPE));
    }
}

}  // namespace
}  // namespace pixelvane
