/*
 * Defines both logging categories, with messages below warning off by default.
 */
#include "ui/timing.h"

namespace tovrin {

Q_LOGGING_CATEGORY(lc_timing, "tovrin.timing", QtWarningMsg)
Q_LOGGING_CATEGORY(lc_ui, "tovrin.ui", QtWarningMsg)

}  // namespace tovrin
