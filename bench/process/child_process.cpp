/*
 * Runs a program with its output on two pipes and records when each line and the exit were seen.
 * The constructor spawns the child, then starts one reader thread per pipe and a third that waits
 * for the process to end. They share the line list and the exit record under one mutex and signal
 * one condition variable, on which wait_line and wait_exit block. The destructor kills a child not
 * yet recorded as ended, then joins the threads.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tovrin::bench {

namespace {

// A name in `extra` replaces the inherited entry instead of joining it, so the child never sees
// both: with PATH=/a inherited and PATH set to /b in `extra`, only PATH=/b is passed.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!extra.contains(name)) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : extra) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// The pointers lead into the strings' own buffers, so `strings` must stay alive and unchanged
// until the spawn returns. The closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& dir,
                           const std::map<std::string, std::string>& env) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made on descriptors
    // 1 and 2 below do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The directory changes in the child only, before the program is executed; the parent's own
    // stays as it was.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = environment_with(env);
    auto arg_ptrs = pointers(args);
    auto env_ptrs = pointers(envs);
    // Taken before the spawn, so times measured from it include creating the process.
    m_started = Clock::now();
    const int rc =
        posix_spawnp(&m_pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the readers would never see end of file after the
    // child exits.
    close(out[1]);
    close(err[1]);
    // posix_spawnp returns the error number itself, so the message uses `rc`, not errno. No thread
    // exists yet to close the read ends.
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    m_threads.emplace_back([this, fd = out[0]] { read_lines(fd); });
    m_threads.emplace_back([this, fd = err[0]] { read_lines(fd); });
    m_threads.emplace_back([this] {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        const auto at = Clock::now();
        std::lock_guard lock(m_mutex);
        // This is the raw wait status, to be decoded with WIFEXITED and the like: an exit code of
        // 3 is stored as 768.
        m_exit = {at, status};
        m_changed.notify_all();
    });
}

ChildProcess::~ChildProcess() {
    {
        // The lock is released before the joins, because the threads need the same mutex to store
        // their last results.
        std::lock_guard lock(m_mutex);
        if (!m_exit) {
            kill(m_pid, SIGKILL);
        }
    }
    for (std::thread& t : m_threads) {
        t.join();
    }
}

// Owns `fd` and closes it at the end. A read may stop in mid-line: "ab\ncd" records "ab" and keeps
// "cd" until its newline arrives. Lines completed by one read share one time.
void ChildProcess::read_lines(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // Read before taking the lock, so waiting for the mutex does not make the line look later.
        const auto at = Clock::now();
        pending.append(buffer, static_cast<std::size_t>(n));
        std::lock_guard lock(m_mutex);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            m_lines.emplace_back(at, pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        m_changed.notify_all();
    }
    close(fd);
}

// Searches from the first line recorded, so text that arrived before the call is found at once and
// repeated calls return the same earliest time. Gives nothing if `limit` passes first.
std::optional<Clock::time_point> ChildProcess::wait_line(const std::string& text,
                                                         std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    std::optional<Clock::time_point> found;
    m_changed.wait_for(lock, limit, [&] {
        for (const auto& [at, line] : m_lines) {
            if (line.find(text) != std::string::npos) {
                found = at;
                return true;
            }
        }
        return false;
    });
    return found;
}

// The exit is seen by a different thread from the output, so the last lines may still be on their
// way when this returns.
std::optional<std::pair<Clock::time_point, int>> ChildProcess::wait_exit(
    std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, limit, [&] { return m_exit.has_value(); });
    return m_exit;
}

std::string ChildProcess::output() const {
    std::lock_guard lock(m_mutex);
    std::string all;
    for (const auto& line : m_lines) {
        all += line.second + "\n";
    }
    return all;
}

// Needs the child's /proc entry, which is gone once the waiting thread has reaped it; after that
// this throws.
double ChildProcess::cpu_seconds() const {
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name sits in parentheses and may itself contain spaces or ')', so fields are
    // counted from the last one.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        throw std::runtime_error("cannot read the child's CPU time");
    }
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stod(field);
        }
    }
    // With 100 ticks a second, 250 user and 50 system ticks give 3.0 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace tovrin::bench
