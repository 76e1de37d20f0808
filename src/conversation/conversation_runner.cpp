#include "conversation/conversation_runner.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovrin {

struct ConversationRunner::Run {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable left_cv;
    bool left = false;

    void mark_left() {
        {
            std::lock_guard lock(mutex);
            left = true;
        }
        left_cv.notify_all();
    }
    bool wait_left(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return left_cv.wait_for(lock, limit, [this] { return left; });
    }
    void wait_left() {
        std::unique_lock lock(mutex);
        left_cv.wait(lock, [this] { return left; });
    }
    bool has_left() {
        std::lock_guard lock(mutex);
        return left;
    }
};

ConversationRunner::ConversationRunner(Body body)
    : m_body(std::make_shared<const Body>(std::move(body))) {}

void ConversationRunner::start() {
    auto previous = m_latest;
    if (previous) {
        previous->stop.request_stop();
    }
    auto run = std::make_shared<Run>();
    m_latest = run;
    std::thread([body = m_body, previous, run] {
        if (previous) {
            previous->wait_left();
        }
        try {
            if (!run->stop.stop_requested()) {
                (*body)(run->stop.get_token());
            }
        } catch (...) {
            // The worker reports its own failures; whatever escapes still lets the next
            // conversation begin.
        }
        run->mark_left();
    }).detach();
}

std::optional<bool> ConversationRunner::alive() const {
    if (!m_latest) {
        return std::nullopt;
    }
    return !m_latest->has_left();
}

bool ConversationRunner::finish(std::chrono::milliseconds limit) {
    if (m_latest) {
        m_latest->stop.request_stop();
    }
    return wait_idle(limit);
}

bool ConversationRunner::wait_idle(std::chrono::milliseconds limit) const {
    return !m_latest || m_latest->wait_left(limit);
}

}  // namespace tovrin
