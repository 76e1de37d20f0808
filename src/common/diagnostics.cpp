#include "common/diagnostics.h"

#include "common/shown_text.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <string>

namespace tovrin {

namespace {

void filtered_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    diagnostic_line(qFormatLogMessage(type, context, message).toStdString());
}

}  // namespace

void install_diagnostics_filter() {
    qInstallMessageHandler(filtered_message);
}

void diagnostic_line(std::string_view text) {
    const std::string line = shown_text(text) + '\n';
    // One write: lines from several threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tovrin
