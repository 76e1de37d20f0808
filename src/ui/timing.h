#pragma once

#include <QLoggingCategory>

namespace tovrin {

// Timing events of the window, for measuring without a special build. Off by default; turn
// on with QT_LOGGING_RULES="tovrin.timing.debug=true" (add %{time process} to
// QT_MESSAGE_PATTERN for time stamps). Messages: "first frame shown", "show_text <n> code
// points", "typed <i>/<n>", "typing run done", "START", "go home".
Q_DECLARE_LOGGING_CATEGORY(lc_timing)

// The window's diagnostics (an unreadable picture): warnings on stderr.
Q_DECLARE_LOGGING_CATEGORY(lc_ui)

}  // namespace tovrin
