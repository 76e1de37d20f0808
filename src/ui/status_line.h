#pragma once

#include "conversation/ports.h"

#include <QString>

namespace tovrin {

// The status line's words for one update: what TovrinAI is doing, or why it is not answering
// and what to do about it. Fixed texts only: nothing a service said reaches the line, and a
// rate limit's wait is shown only when it is a plain number of seconds.
QString status_text(const StatusUpdate& update);

// Whether the update says why TovrinAI is not answering (rather than what it is doing).
bool is_failure(Status status);

// The home screen's line when no chat key is set.
QString no_chat_key_text();
// The line after STOP, until the user goes home.
QString stopped_text();

// What the status line says as conversations come and go, from the updates the ports report.
// A failure stays until a phrase is heard again, so a pass that starts again at once does not
// wipe it; between STOP or going home and the next START nothing a pass reports is shown.
// GUI thread only.
class StatusBoard {
public:
    // Going home: the home screen's line, `hint` (may be empty).
    void home(const QString& hint);
    // START: a new conversation, nothing to say until its ports report.
    void start();
    // STOP: the stopped text, whatever the pass still reports.
    void stop();
    // An update from the conversation's ports. Whether the line changed.
    bool report(const StatusUpdate& update);

    const QString& text() const { return m_text; }

private:
    bool set(const QString& text);

    QString m_text;
    bool m_running = false;
    bool m_failure_shown = false;
};

}  // namespace tovrin
