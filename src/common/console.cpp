#include "common/console.h"

#include <cstdio>
#include <string>

namespace tovrin {

void StdoutConsole::line(std::string_view text) {
    // Lines carry what peers sent (a transcript, a reply, a service's message): a control
    // character among it must neither break the line nor reach the terminal as a command.
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    out += '\n';
    std::lock_guard lock(m_mutex);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tovrin
