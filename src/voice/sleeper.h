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

// Really waits. `scale` shortens every pause (benchmarks and soak runs use 0); a pause is
// never shorter than 1 ms, so watching a playback never spins.
class ThreadSleeper final : public Sleeper {
public:
    explicit ThreadSleeper(double scale = 1.0) : m_scale(scale) {}
    void sleep(std::chrono::milliseconds duration) override;

private:
    double m_scale;
};

}  // namespace tovrin
