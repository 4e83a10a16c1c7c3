/*
 * Starts a child with fork and execve, then drains its stdout and stderr through pipes on a reader
 * thread. The reader fills the buffers and closed flags under the mutex and signals the condition
 * variable on which the waiting calls sleep. The exit status is collected from the kernel once and
 * stored, and later waits and signals consult that copy. Teardown goes in order: kill, reap, then
 * join the reader, which finishes when both pipes have ended.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace test_support {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A whole line of `text` (or its unterminated end, once closed) holds `needle`.
bool has_line(const std::string& text, std::string_view needle, bool closed) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last piece without a newline counts only after the stream closed: while the program
        // may still write, "read" could be the start of "ready".
        if (end == std::string::npos) {
            return closed && std::string_view(text).substr(start).find(needle) != std::string_view::npos;
        }
        if (std::string_view(text).substr(start, end - start).find(needle) != std::string_view::npos) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

Process::Process(ProcessOptions options) {
    // Everything the child needs is built before fork: only exec-safe calls after it.
    std::map<std::string, std::string> env;
    if (options.inherit_environment) {
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
        }
    }
    // Removal runs before setting, so a name in both lists ends up set.
    for (const auto& name : options.unset_env) env.erase(name);
    for (const auto& [name, value] : options.set_env) env[name] = value;
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once env_strings is complete, because growing that vector could move
    // its strings and leave them dangling. The same holds for arg_strings below.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{options.program};
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2], err[2], report[2];
    // Close-on-exec on every end makes a successful exec close the child's report pipe, which the
    // parent sees as end of file. The copies that dup2 makes on 1 and 2 don't inherit the flag, so
    // the program keeps its output.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        int failure = 0;
        // The stop signals start as the options say, whatever this process
        // was started with (a background job of a script ignores SIGINT).
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
            const bool ignored = std::find(options.ignored_signals.begin(), options.ignored_signals.end(), sig) !=
                                 options.ignored_signals.end();
            // The first failure is kept and skips the remaining steps, so the parent gets the
            // errno of the step that went wrong.
            if (failure == 0 && ::sigaction(sig, ignored ? &ignore : &standard, nullptr) != 0) failure = errno;
        }
        if (failure == 0 && !options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) {
            failure = errno;
        }
        if (failure == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            failure = errno;
        }
        // Tell the parent why, through the pipe that exec would have closed.
        [[maybe_unused]] auto n = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(report[1]);
    int failure = 0;
    ssize_t n;
    // Blocks until the child has either exec'd (0 bytes) or sent its errno (a full int). The
    // parent's own write end must be closed before this, or end of file would never come.
    do {
        n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // The destructor doesn't run when a constructor throws, so the pipes are closed and the child
    // is reaped here.
    if (n == static_cast<ssize_t>(sizeof failure)) {
        ::close(out[0]);
        ::close(err[0]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("cannot start " + options.program + ": " + std::strerror(failure));
    }
    // Started last, when no further step can throw; the loop takes over both descriptors and
    // closes them.
    reader_ = std::thread([this, o = out[0], e = err[0]] { reader_loop(o, e); });
}

Process::~Process() {
    // Killing first keeps the blocking reap from waiting on a program that would run on. If the
    // status is already stored, both calls do nothing.
    if (pid_ > 0) {
        kill(SIGKILL);
        reap(true);
    }
    if (reader_.joinable()) reader_.join();
}

void Process::reader_loop(int out_fd, int err_fd) {
    char buf[4096];
    while (out_fd >= 0 || err_fd >= 0) {
        // poll skips negative descriptors and reports no events for them, so a closed stream drops
        // out while the other is still served.
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_fd : err_fd;
            if (fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Locked only after the read, so callers can look at the buffers while the thread
            // waits for data.
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                close_fd(fd);
                (i == 0 ? out_closed_ : err_closed_) = true;
            } else {
                (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
            }
            changed_.notify_all();
        }
    }
    close_fd(out_fd);
    close_fd(err_fd);
    std::lock_guard lock(mutex_);
    out_closed_ = err_closed_ = true;
    changed_.notify_all();
}

bool Process::wait_for_line(Stream stream, std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::string& buffer = stream == Stream::Stdout ? out_ : err_;
    const bool& closed = stream == Stream::Stdout ? out_closed_ : err_closed_;
    // A closed stream ends the wait early, since no more text can come. The check is repeated
    // afterwards because the wait also returns on timeout.
    changed_.wait_for(lock, timeout, [&] { return has_line(buffer, text, closed) || closed; });
    return has_line(buffer, text, closed);
}

bool Process::reap(bool block) {
    std::lock_guard lock(mutex_);
    // A child can be reaped only once, so later calls are answered from the stored status.
    if (status_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG, waitpid returns 0 while the child still runs, which gives false here.
    if (r != pid_) return false;
    status_ = WIFEXITED(status) ? ExitStatus{true, WEXITSTATUS(status)} : ExitStatus{false, WTERMSIG(status)};
    return true;
}

std::optional<ExitStatus> Process::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The status is checked before the deadline, so a zero timeout still notices a program that
    // has already ended.
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The program is gone: let the reader take in what it left in the pipes.
    std::unique_lock lock(mutex_);
    // Bounded, because a process the program started may still hold the pipes open; the status is
    // returned even then.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return out_closed_ && err_closed_; });
    return status_;
}

void Process::kill(int signal) {
    std::lock_guard lock(mutex_);
    // Checked under the mutex that reap holds: once the child is reaped, its pid may belong to
    // another process.
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::string Process::output(Stream stream) const {
    std::lock_guard lock(mutex_);
    return stream == Stream::Stdout ? out_ : err_;
}

}  // namespace test_support
