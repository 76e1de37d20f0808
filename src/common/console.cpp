#include "common/console.h"

#include <cstdio>

namespace tovrin {

void StdoutConsole::line(std::string_view text) {
    std::lock_guard lock(m_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace tovrin
