#pragma once

// A program started by a benchmark, watched closely: every line it writes on stdout and
// stderr is time-stamped as it arrives, and so is its exit.

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrin::bench {

using Clock = std::chrono::steady_clock;

class ChildProcess {
public:
    // Starts `argv` (argv[0] looked up in PATH unless it has a slash) in `dir` with this process's
    // environment plus `env` (which wins), stdin on /dev/null. `started` is taken just before the
    // spawn. Throws std::runtime_error when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::string& dir,
                 const std::map<std::string, std::string>& env);
    // Kills it (SIGKILL) if it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    Clock::time_point started() const { return m_started; }

    // The arrival time of the first line (stdout or stderr) containing `text`, waiting at most
    // `limit` for it; nullopt when none came.
    std::optional<Clock::time_point> wait_line(const std::string& text,
                                               std::chrono::milliseconds limit);
    // The moment it ended and its exit status (as waitpid gives it), waiting at most `limit`.
    std::optional<std::pair<Clock::time_point, int>> wait_exit(std::chrono::milliseconds limit);
    // Everything it wrote so far.
    std::string output() const;

    // Its CPU time so far (user + system, all its threads, living and ended), in seconds.
    double cpu_seconds() const;

private:
    void read_lines(int fd);

    pid_t m_pid = -1;
    Clock::time_point m_started;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<Clock::time_point, std::string>> m_lines;
    std::optional<std::pair<Clock::time_point, int>> m_exit;
    std::vector<std::thread> m_threads;
};

}  // namespace tovrin::bench
