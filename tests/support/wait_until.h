#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <functional>

namespace tovrin::test {

// Spins the calling thread's event loop until `condition` holds or `limit` passes. True when
// it held. The GoogleTest counterpart of QTRY_VERIFY.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        QTest::qWait(2);
    }
    return true;
}

}  // namespace tovrin::test
