#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

class QTextEdit;

namespace tovrin {

// Types a reply into the reply area one code point at a time, one single-shot GUI timer per
// character, so the GUI thread never waits. GUI thread only.
class TypingRun final : public QObject {
public:
    // `speed` is read before every character: a change of the delay in mid-run applies to the
    // characters still to come. A delay of 0 or less types the next character as soon as the
    // event loop runs again.
    TypingRun(QTextEdit* area, std::function<int()> speed);

    // `show_text`: ends the run of any earlier reply, empties the area and types `text`,
    // its first character at once.
    void show_text(const QString& text);

    // Adds `more` to the text being typed: a run that is still typing goes on into it; one that
    // has typed everything so far types its next character `speed` after its last one (at
    // once if that moment has passed).
    void append(const QString& more);

    bool running() const { return m_next < m_text.size(); }

private:
    // Appends the next character and sets the timer for the one after it.
    void typechar();

    QTextEdit* m_area;
    std::function<int()> m_speed;
    QTimer m_timer;
    std::u32string m_text;
    std::size_t m_next = 0;
    // When the last character was due: each next one is due `speed` after it, so the
    // timer's own lateness does not add up over a reply.
    std::chrono::steady_clock::time_point m_due;
};

}  // namespace tovrin
