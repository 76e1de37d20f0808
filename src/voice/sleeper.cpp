#include "voice/sleeper.h"

#include <thread>

namespace tovrin {

void ThreadSleeper::sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace tovrin
