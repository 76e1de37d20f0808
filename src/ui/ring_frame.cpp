#include "ui/ring_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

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

void RingFrame::mousePressEvent(QMouseEvent* event) {
    // A press on the widget itself that the widget did not want comes here too; only a press
    // on the ring belongs to the widget.
    const bool on_ring = !m_inner->geometry().contains(event->position().toPoint());
    m_pressed = on_ring && forward(event);
    if (!on_ring) {
        event->ignore();
    }
}

void RingFrame::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void RingFrame::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || !forward(event)) {
        event->ignore();
    }
}

void RingFrame::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || !forward(event)) {
        event->ignore();
    }
    if (event->buttons() == Qt::NoButton) {
        m_pressed = false;
    }
}

bool RingFrame::forward(QMouseEvent* event) {
    if (m_forwarding) {
        return false;  // the widget passed it back up: it is not the widget's
    }
    // On the frame, a point becomes the nearest point of the widget; off the frame (a press on
    // the ring dragged away) it stays where it is, so that a release there is not a click.
    QPointF at = m_inner->mapFrom(this, event->position());
    if (rect().contains(event->position().toPoint())) {
        at.setX(std::clamp(at.x(), 0.0, m_inner->width() - 1.0));
        at.setY(std::clamp(at.y(), 0.0, m_inner->height() - 1.0));
    }
    QMouseEvent moved(event->type(), at, m_inner->mapToGlobal(at), event->button(),
                      event->buttons(), event->modifiers(), event->pointingDevice());
    m_forwarding = true;
    QCoreApplication::sendEvent(m_inner, &moved);
    m_forwarding = false;
    event->setAccepted(moved.isAccepted());
    return moved.isAccepted();
}

}  // namespace tovrin
