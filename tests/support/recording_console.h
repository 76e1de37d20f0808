#pragma once

#include "common/console.h"

#include <mutex>
#include <string>
#include <vector>

namespace tovrin::test {

// A console that keeps its lines, for any thread.
class RecordingConsole final : public Console {
public:
    void line(std::string_view text) override {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(text);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace tovrin::test
