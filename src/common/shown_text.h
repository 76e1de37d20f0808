#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The program's secrets (the chat key, the speech key), for every output: registered once at
// start-up, before any worker runs, and read from any thread afterwards. Registering again
// replaces them (tests run several programs in one process).
//
// Process-wide on purpose: Qt's message handler is a bare function with no way to be given
// them, diagnostics come from any thread and from Qt itself, and one registry is what lets
// every output (console, standard error, the window) take the same secrets out without each
// of them being handed the settings.
void register_secrets(std::vector<std::string> secrets);

// A text of outside origin as the program may show it, anywhere: plain_text (no terminal
// controls, no bidirectional overrides, valid UTF-8, one line) with the registered secrets
// taken out. Any thread; never fails.
std::string shown_text(std::string_view text);

// `text` with the registered secrets taken out and nothing else changed: for a reply typed
// into the window or given to the voice, whose characters are otherwise shown as they are.
// Any thread; never fails.
std::string without_secrets(std::string_view text);

}  // namespace tovrin
