#pragma once

#include <chrono>

namespace tovrin {

// The pauses of speaking. Tests record them instead of waiting.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Blocks the calling thread for `duration`.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class ThreadSleeper final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration) override;
};

}  // namespace tovrin
