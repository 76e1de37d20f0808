#include "common/console.h"

#include "common/shown_text.h"

#include <cstdio>
#include <string>

namespace tovrin {

void StdoutConsole::line(std::string_view text) {
    // Lines carry what peers sent (a transcript, a reply, a service's message): nothing among
    // it may break the line, command the terminal or give a key away.
    const std::string out = shown_text(text) + '\n';
    std::lock_guard lock(m_mutex);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tovrin
