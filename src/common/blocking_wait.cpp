/*
 * Runs a local event loop in turns and, after each wake, checks whether the work is done, the stop
 * was requested or the deadline has passed. The timers merely wake the loop; those checks decide
 * the result.
 */
#include "common/blocking_wait.h"

#include <QTimer>

namespace tovrin {

namespace {
// How often a wait notices a superseded conversation when nothing else wakes it.
constexpr std::chrono::milliseconds k_stop_poll{20};
}  // namespace

BlockingWait::BlockingWait(std::chrono::milliseconds timeout, std::stop_token stop)
    : m_timeout(timeout), m_stop(std::move(stop)) {}

WaitResult BlockingWait::wait(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    QTimer poll;
    poll.setInterval(k_stop_poll);
    QObject::connect(&poll, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    QTimer expiry;
    expiry.setSingleShot(true);
    QObject::connect(&expiry, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    poll.start();
    expiry.start(m_timeout);
    for (;;) {
        // Comes first, so work that finished just as the stop or the deadline arrived still counts
        // as done.
        if (done()) {
            return WaitResult::done;
        }
        if (m_stop.stop_requested()) {
            return WaitResult::abandoned;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return WaitResult::timed_out;
        }
        m_loop.exec();
    }
}

}  // namespace tovrin
