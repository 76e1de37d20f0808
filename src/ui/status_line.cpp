/*
 * Chooses the status line's words and keeps the line now showing. An update goes through report,
 * which drops it while no conversation runs or while an earlier failure must stay; status_text
 * then finds its words and set stores them. Start must come before report, because report ignores
 * updates until the running flag is on.
 */
#include "ui/status_line.h"

#include <QRegularExpression>

#include <array>
#include <cmath>

namespace tovrin {

namespace {

// Rows are found by their status, not by position, so their order is free.
struct StatusRow {
    Status status;
    const char* text;  // UTF-8
};

// rate_limited has two texts of its own (with and without the service's wait).
constexpr std::array<StatusRow, 13> k_texts = {{
    {Status::calibrating, "Getting ready: measuring the room\u2019s noise\u2026"},
    {Status::listening, "Listening: speak now."},
    {Status::hearing, "Hearing you\u2026"},
    {Status::recognising, "Working out what you said\u2026"},
    {Status::thinking, "Thinking\u2026"},
    {Status::speaking, "Speaking\u2026"},
    {Status::no_microphone,
     "Can\u2019t use the microphone: check that one is plugged in and allowed. Trying again\u2026"},
    {Status::speech_unreachable,
     "Can\u2019t reach the speech-recognition service: check the internet connection."},
    {Status::not_understood, "Sorry, I didn\u2019t catch that. Please say it again."},
    {Status::chat_key,
     "The chat service has no key or refused it: set GROQ_API_KEY to a valid key, then start "
     "TovrinAI again."},
    {Status::too_long,
     "This conversation is too long for the chat service: press STOP, >>BACK and START to "
     "begin a new one."},
    {Status::chat_failing,
     "The chat service isn\u2019t answering: check the internet connection. TovrinAI keeps "
     "listening."},
    {Status::voice_failing,
     "The voice service failed, so this reply was not spoken. TovrinAI keeps listening."},
}};

constexpr const char* k_rate_limited_wait =
    "The chat service is busy (rate limit): speak again in %1.";
constexpr const char* k_rate_limited =
    "The chat service is busy (rate limit): wait a moment, then speak again.";

// The service's wait, when it is a plain number of seconds, as a person reads it.
QString wait_of(const std::string& seconds) {
    // Seven digits before the point keep the rounded value within a 32-bit long. Signs, exponents
    // and empty text do not match and give an empty wait.
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,7}(\\.[0-9]{1,6})?$"));
    const QString s = QString::fromStdString(seconds);
    if (!number.match(s).hasMatch()) {
        return {};
    }
    // Rounds up, so the wait shown is not shorter than the one given: "0" shows 1 s, "7.2" shows 8
    // s, and "119.5" becomes 120 and shows 2 min. From there minutes round up too: 121 gives (121
    // + 59) / 60 = 3.
    const auto whole = static_cast<long>(std::ceil(s.toDouble()));
    if (whole < 120) {
        return QStringLiteral("%1 s").arg(std::max(whole, 1L));
    }
    return QStringLiteral("%1 min").arg((whole + 59) / 60);
}

}  // namespace

QString status_text(const StatusUpdate& update) {
    // Handled before the search because this status has no row in k_texts; the text depends on
    // whether its detail yields a wait.
    if (update.status == Status::rate_limited) {
        const QString wait = wait_of(update.detail);
        return wait.isEmpty() ? QString::fromUtf8(k_rate_limited)
                              : QString::fromUtf8(k_rate_limited_wait).arg(wait);
    }
    for (const StatusRow& row : k_texts) {
        if (row.status == update.status) {
            return QString::fromUtf8(row.text);
        }
    }
    // A status without a row gives an empty line.
    return {};
}

bool is_failure(Status status) {
    switch (status) {
        case Status::calibrating:
        case Status::listening:
        case Status::hearing:
        case Status::recognising:
        case Status::thinking:
        case Status::speaking:
            return false;
        // Statuses not listed above count as failures, not_understood and rate_limited among them.
        // A new progress status has to be listed, or it would hold the line like a failure.
        default:
            return true;
    }
}

QString no_chat_key_text() {
    return QStringLiteral(
        "No chat key: set GROQ_API_KEY to a key from the chat service\u2019s console, then "
        "start TovrinAI again.");
}

QString stopped_text() {
    return QStringLiteral("Stopped. Press >>BACK to go home, then START to talk again.");
}

void StatusBoard::home(const QString& hint) {
    m_running = false;
    m_failure_shown = false;
    set(hint);
}

void StatusBoard::start() {
    m_running = true;
    m_failure_shown = false;
    set({});
}

// The failure flag may stay set here: report returns before reading it, and start clears it.
void StatusBoard::stop() {
    m_running = false;
    set(stopped_text());
}

bool StatusBoard::report(const StatusUpdate& update) {
    if (!m_running) {
        return false;
    }
    // A new failure replaces one already showing. After chat_failing, for example, listening and
    // thinking are dropped, while hearing clears the flag and shows its own text.
    if (is_failure(update.status)) {
        m_failure_shown = true;
    } else if (update.status == Status::hearing) {
        m_failure_shown = false;
    } else if (m_failure_shown) {
        return false;  // a pass starting again: the failure stays until speech is heard
    }
    return set(status_text(update));
}

// The result tells report's caller whether the text differs; home, start and stop do not pass it
// on.
bool StatusBoard::set(const QString& text) {
    if (text == m_text) {
        return false;
    }
    m_text = text;
    return true;
}

}  // namespace tovrin
