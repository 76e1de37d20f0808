#pragma once

#include <mutex>
#include <string_view>

namespace tovrin {

// The program's console: one line of standard output per call, flushed at once.
// Callable from any thread; lines never interleave.
class Console {
public:
    virtual ~Console() = default;
    virtual void line(std::string_view text) = 0;
};

class StdoutConsole final : public Console {
public:
    void line(std::string_view text) override;

private:
    std::mutex m_mutex;
};

}  // namespace tovrin
