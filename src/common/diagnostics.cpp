#include "common/diagnostics.h"

#include "common/shown_text.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <mutex>
#include <string>

namespace tovrin {

namespace {

// Where diagnostics went before the filter: Qt's own handler (standard error), or one a
// benchmark installed to read the timing events.
QtMessageHandler g_next = nullptr;

void filtered_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString shown = QString::fromStdString(shown_text(message.toStdString()));
    if (g_next != nullptr) {
        g_next(type, context, shown);
    } else {
        diagnostic_line(qFormatLogMessage(type, context, shown).toStdString());
    }
}

}  // namespace

void install_diagnostics_filter() {
    // Once per process: a program made again in the same process (tests) must not put the
    // filter in front of itself.
    static std::once_flag once;
    std::call_once(once, [] { g_next = qInstallMessageHandler(filtered_message); });
}

void diagnostic_line(std::string_view text) {
    const std::string line = shown_text(text) + '\n';
    // One write: lines from several threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tovrin
