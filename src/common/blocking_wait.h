#pragma once

#include <QEventLoop>

#include <chrono>
#include <functional>
#include <stop_token>

namespace tovrin {

enum class WaitResult { done, timed_out, abandoned };

// Drives the calling thread's event loop until `done()` holds, `timeout` passes, or `stop` is
// requested (the conversation was superseded). Meant for worker threads: network objects made
// on the worker are driven to completion here. Connect the objects' completion signals to
// `quit()` so the wait wakes at once; `done` is also re-checked every few milliseconds.
class BlockingWait {
public:
    BlockingWait(std::chrono::milliseconds timeout, std::stop_token stop);

    WaitResult wait(const std::function<bool()>& done);
    // Wakes the wait so it re-checks `done`. Safe to connect to any signal on this thread.
    void quit() { m_loop.quit(); }
    QEventLoop& loop() { return m_loop; }

private:
    QEventLoop m_loop;
    std::chrono::milliseconds m_timeout;
    std::stop_token m_stop;
};

}  // namespace tovrin
