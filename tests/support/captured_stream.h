#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tovrin::test {

// Standard output or standard error goes to a file while it lives; text() gives it back and
// restores the stream.
class CapturedStream {
public:
    // `stream` and `fd`: stdout and STDOUT_FILENO, or stderr and STDERR_FILENO. `name` makes
    // the file's name unique to the test.
    CapturedStream(std::FILE* stream, int fd, const std::string& name)
        : m_stream(stream), m_fd(fd), m_path(testing::TempDir() + name) {
        std::fflush(m_stream);
        m_saved = ::dup(m_fd);
        EXPECT_NE(std::freopen(m_path.c_str(), "w", m_stream), nullptr);
    }
    ~CapturedStream() { restore(); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::string text() {
        restore();
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        std::remove(m_path.c_str());
        return all.str();
    }

private:
    void restore() {
        if (m_saved < 0) {
            return;
        }
        std::fflush(m_stream);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
    }

    std::FILE* m_stream;
    int m_fd;
    std::string m_path;
    int m_saved = -1;
};

}  // namespace tovrin::test
