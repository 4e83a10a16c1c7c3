// Runs a program for black-box tests: chosen environment and working
// directory, stdout and stderr captured, waits with time limits, kill.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct ProcessOptions {
    std::string program;                  // path of the executable
    std::vector<std::string> args;        // arguments after the program name
    bool inherit_environment = true;      // start from this process's environment
    std::vector<std::pair<std::string, std::string>> set_env;  // set or replace
    std::vector<std::string> unset_env;   // remove
    std::string working_dir;              // empty: this process's
    // Of SIGHUP, SIGINT, SIGQUIT and SIGTERM, those the program starts with
    // ignored (SIG_IGN outlives exec), as a shell's background job starts
    // with SIGINT ignored; the others start with their default action.
    std::vector<int> ignored_signals{};
};

enum class Stream { Stdout, Stderr };

struct ExitStatus {
    bool exited = false;  // ended by exit(); otherwise by a signal
    int code = 0;         // exit code, or the signal number
};

class Process {
public:
    // Starts the program; throws std::runtime_error when it cannot be started.
    explicit Process(ProcessOptions options);
    // Kills the program if it still runs and reaps it.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until a whole line containing `text` was written to `stream`;
    // false when the time runs out or the stream ends first.
    bool wait_for_line(Stream stream, std::string_view text, std::chrono::milliseconds timeout);

    // Waits for the program to end; nothing when it still runs after `timeout`.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);

    // Sends a signal (SIGKILL by default) if the program still runs.
    void kill(int signal = 9);

    // Everything captured so far.
    std::string output(Stream stream) const;

private:
    void reader_loop(int out_fd, int err_fd);
    bool reap(bool block);

    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    bool out_closed_ = false, err_closed_ = false;
    std::optional<ExitStatus> status_;
};

}  // namespace test_support
