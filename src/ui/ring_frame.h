#pragma once

#include <QColor>
#include <QWidget>

namespace tovrin {

// What the window places and removes: one widget wrapped in its keyboard-focus ring. The
// ring lies outside the widget's border, `ring` pixels wide, light grey while the widget
// lacks the keyboard focus and black while it has it. The frame always takes the size the
// widget asks for plus the ring, so a label or button grows and shrinks with its text.
// GUI thread only.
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

private:
    QWidget* m_inner;
    int m_ring;
};

}  // namespace tovrin
