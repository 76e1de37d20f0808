#pragma once

#include <QColor>
#include <QWidget>

class QMouseEvent;

namespace tovrin {

// What the window places and removes: one widget wrapped in its keyboard-focus ring. The
// ring lies outside the widget's border, `ring` pixels wide, light grey while the widget
// lacks the keyboard focus and black while it has it. The frame always takes the size the
// widget asks for plus the ring, so a label or button grows and shrinks with its text.
//
// The ring is part of the widget: a press, move or release on the ring reaches the widget as
// if it had come at the nearest point of its edge, so a click on a button's ring clicks the
// button. Hover is the frame's: the pointer entering the ring enters the frame (callers that
// change a look on hover watch the frame's Enter and Leave). GUI thread only.
class RingFrame final : public QWidget {
public:
    static constexpr QRgb k_idle_colour = 0xf0f0f0;
    static constexpr QRgb k_focus_colour = 0x000000;

    // Takes `inner` as its child. `parent` is the window.
    RingFrame(QWidget* inner, int ring, QWidget* parent);

    QWidget* inner() const { return m_inner; }

    // Resizes the frame to the widget's current wish at once, rather than at the next turn
    // of the event loop.
    void fit();

    // Places the frame's top-left corner at `at` and shows it.
    void place(QPoint at);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Hands a mouse event on the ring to the widget; whether the widget took it.
    bool forward(QMouseEvent* event);

    QWidget* m_inner;
    int m_ring;
    bool m_pressed = false;     // a press on the ring went to the widget: what follows goes too
    bool m_forwarding = false;  // inside forward(): the widget's own refusal comes back here
};

}  // namespace tovrin
