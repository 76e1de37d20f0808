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

// Standard output, the program's output boundary: each line is written as shown_text makes
// it, so that it stays one line of plain text (control characters, terminal escapes and
// bidirectional overrides become spaces) and no secret ever reaches the terminal or a log.
class StdoutConsole final : public Console {
public:
    void line(std::string_view text) override;

private:
    std::mutex m_mutex;
};

}  // namespace tovrin
