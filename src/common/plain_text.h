#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// A line of outside text (a transcript, a reply, a service's message) made safe for a
// terminal: every C0 control, DEL, C1 control (U+0080 to U+009F; U+009B alone is a CSI that
// clears a screen) and bidirectional override or isolate (U+202A to U+202E, U+2066 to U+2069)
// becomes a space, so that the words stay, the line stays one line and nothing in it commands
// the terminal or reorders what it shows. Every other character is kept as it is, never cut
// in half. A byte that is not part of valid UTF-8 becomes U+FFFD, so that no new control can
// arise from what is left: the result is always valid UTF-8. Pure; any thread.
std::string plain_text(std::string_view text);

}  // namespace tovrin
