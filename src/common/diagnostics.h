#pragma once

#include <string_view>

namespace tovrin {

// Passes every diagnostic of the process (the program's logging categories, Qt's own warnings)
// through shown_text before it goes where it went before (Qt's handler: standard error): one
// line, no terminal controls and no secret, whatever text it quotes. Call at start-up, on the
// GUI thread, before any worker runs; later calls do nothing. The filter serves any thread.
void install_diagnostics_filter();

// One line on standard error, passed through shown_text; for the program's own messages
// outside Qt's logging (start-up failures). Any thread.
void diagnostic_line(std::string_view text);

}  // namespace tovrin
