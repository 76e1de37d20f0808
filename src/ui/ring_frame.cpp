#include "ui/ring_frame.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tovrin {

RingFrame::RingFrame(QWidget* inner, int ring, QWidget* parent)
    : QWidget(parent), m_inner(inner), m_ring(ring) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(ring, ring, ring, ring);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(inner);
    inner->installEventFilter(this);
    fit();
}

void RingFrame::fit() {
    layout()->invalidate();
    layout()->activate();
}

void RingFrame::place(QPoint at) {
    move(at);
    show();
}

bool RingFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_inner && m_ring > 0 &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void RingFrame::paintEvent(QPaintEvent*) {
    if (m_ring == 0) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), QColor(m_inner->hasFocus() ? k_focus_colour : k_idle_colour));
}

}  // namespace tovrin
