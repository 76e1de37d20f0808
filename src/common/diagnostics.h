#pragma once

#include <string_view>

namespace tovrin {

// Makes every diagnostic of the process (the program's logging categories, Qt's own warnings)
// one line on standard error, passed through shown_text: no terminal controls and no secret,
// whatever text it quotes. Call once at start-up, on the GUI thread, before any worker runs;
// the handler itself serves any thread.
void install_diagnostics_filter();

// One line on standard error, passed through shown_text; for the program's own messages
// outside Qt's logging (start-up failures). Any thread.
void diagnostic_line(std::string_view text);

}  // namespace tovrin
