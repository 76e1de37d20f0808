/*
 * Blocks the calling thread for a pause multiplied by the scale given at construction.
 */
#include "voice/sleeper.h"

#include <algorithm>
#include <thread>

namespace tovrin {

void ThreadSleeper::sleep(std::chrono::milliseconds duration) {
    if (m_scale == 1.0) {
        std::this_thread::sleep_for(duration);
        return;
    }
    // Counted in double, so fractions survive: 5 ms at 0.3 waits 1.5 ms.
    const auto scaled = std::chrono::duration<double, std::milli>(duration) * m_scale;
    std::this_thread::sleep_for(
        std::max<std::chrono::duration<double, std::milli>>(scaled, std::chrono::milliseconds(1)));
}

}  // namespace tovrin
