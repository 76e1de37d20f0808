#include "ui/typing_run.h"

#include "ui/timing.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

namespace tovrin {

TypingRun::TypingRun(QTextEdit* area, std::function<int()> speed)
    : m_area(area), m_speed(std::move(speed)) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { typechar(); });
}

void TypingRun::show_text(const QString& text) {
    m_timer.stop();
    m_area->clear();
    const QList<uint> ucs4 = text.toUcs4();
    m_text.assign(ucs4.begin(), ucs4.end());
    m_next = 0;
    m_due = std::chrono::steady_clock::now();
    qCDebug(lc_timing, "show_text %zu code points", m_text.size());
    if (running()) {
        typechar();
    }
}

void TypingRun::append(const QString& more) {
    const bool caught_up = !running();
    const QList<uint> ucs4 = more.toUcs4();
    m_text.append(ucs4.begin(), ucs4.end());
    qCDebug(lc_timing, "append_text %lld code points", static_cast<long long>(ucs4.size()));
    if (caught_up && running()) {
        const auto now = std::chrono::steady_clock::now();
        m_due = std::max(m_due + std::chrono::milliseconds(std::max(m_speed(), 0)), now);
        m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(m_due - now));
    }
}

void TypingRun::typechar() {
    const char32_t code_point = m_text[m_next++];
    // A plain insert with no character format of its own: the area's colour and font,
    // changed later, then apply to this text too.
    QTextCursor cursor(m_area->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromUcs4(&code_point, 1));
    qCDebug(lc_timing, "typed %zu/%zu", m_next, m_text.size());
    if (!running()) {
        qCDebug(lc_timing, "typing run done");
        return;
    }
    // The delay is read anew for every character. A run that fell behind (a busy GUI thread)
    // starts counting afresh instead of typing a burst to catch up.
    const auto now = std::chrono::steady_clock::now();
    m_due = std::max(m_due + std::chrono::milliseconds(std::max(m_speed(), 0)), now);
    m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(m_due - now));
}

}  // namespace tovrin
