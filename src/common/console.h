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

// Standard output. Control characters in a line (line breaks, tabs, terminal escapes) are
// written as spaces, so that each line stays one line of plain text.
class StdoutConsole final : public Console {
public:
    void line(std::string_view text) override;

private:
    std::mutex m_mutex;
};

}  // namespace tovrin
