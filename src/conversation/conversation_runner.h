#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tovrin {

// Runs each conversation on its own background thread, one at a time. The threads are
// detached: they never hold the program open.
class ConversationRunner {
public:
    // The conversation's worker. Runs on the new thread with the conversation's own token.
    using Body = std::function<void(std::stop_token)>;

    explicit ConversationRunner(Body body);

    // GUI thread; never blocks. Supersedes the current conversation (requests its stop) and
    // starts a new thread that first waits, on itself, for the previous worker to leave.
    void start();

    // Whether the latest worker is still running; nullopt when none was ever started.
    std::optional<bool> alive() const;

    // Blocks until the latest worker has left, at most `limit`. True when it has. For tests
    // and orderly shutdown only; the GUI thread never calls it.
    bool wait_idle(std::chrono::milliseconds limit) const;

    // Ends the latest conversation as a newer START would, and waits for its worker to leave,
    // at most `limit`. For orderly teardown (tests, benchmarks); the program itself ends with
    // its workers still running.
    bool finish(std::chrono::milliseconds limit);

private:
    struct Run;
    std::shared_ptr<const Body> m_body;
    std::shared_ptr<Run> m_latest;
};

}  // namespace tovrin
