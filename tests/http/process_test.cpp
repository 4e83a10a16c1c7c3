// The process runner that black-box tests use.
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include "tests/support/process.h"

using namespace std::chrono_literals;
using test_support::Process;
using test_support::ProcessOptions;
using test_support::Stream;

// Runs small shell commands through Process to check environment, working directory, both output
// streams, exit codes, signals and failed starts. The constructor starts the program;
// wait_for_line and wait_exit then watch it, each with a time limit.
TEST(ProcessRunner, EnvironmentDirectoryOutputAndExit) {
    Process p(ProcessOptions{"/bin/sh",
                             {"-c", "echo \"start $GREETING $(pwd) ${HOME:-nohome}\"; echo oops >&2; exit 3"},
                             true,
                             {{"GREETING", "hello there"}},
                             {"HOME"},
                             "/tmp"});
    EXPECT_TRUE(p.wait_for_line(Stream::Stdout, "start hello there /tmp nohome", 10s));
    EXPECT_TRUE(p.wait_for_line(Stream::Stderr, "oops", 10s));
    auto status = p.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
    EXPECT_FALSE(p.wait_for_line(Stream::Stdout, "never written", 10s));  // the stream has ended
}

TEST(ProcessRunner, KillEndsARunningProgram) {
    // With exec, sleep replaces the shell, so the signal reaches the sleeping program itself and
    // leaves no child behind.
    Process p(ProcessOptions{"/bin/sh", {"-c", "echo ready; exec sleep 60"}, false, {}, {}, {}});
    ASSERT_TRUE(p.wait_for_line(Stream::Stdout, "ready", 10s));
    // A zero wait just polls: the program has said "ready" and must still be running.
    EXPECT_FALSE(p.wait_exit(0ms));
    p.kill(SIGTERM);
    auto status = p.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->exited);
    // For a program ended by a signal, code holds the signal number instead of an exit code.
    EXPECT_EQ(status->code, SIGTERM);
}

TEST(ProcessRunner, AProgramThatCannotStartThrows) {
    EXPECT_THROW(Process(ProcessOptions{"/no/such/program", {}, true, {}, {}, {}}), std::runtime_error);
    EXPECT_THROW(Process(ProcessOptions{"/bin/sh", {}, true, {}, {}, "/no/such/dir"}), std::runtime_error);
}
