#pragma once

#include "ui/fonts.h"

#include <QColor>
#include <QPoint>
#include <QSize>

#include <cstddef>
#include <span>

namespace tovrin {

// Every widget made once at start-up, named as the program names them. The picture label
// `label5` is not here: a new one is made at every START.
enum class W : std::size_t {
    label,
    label2,
    label3,
    label4,
    label6,
    label7,
    label8,
    label9,
    label10,
    label11,
    btn,
    btn2,
    btn3,
    btn4,
    btn5,
    btn6,
    btn7,
    btn8,
    btn9,
    btn10,
    btn11,
    btn12,
    btn13,
    btn14,
    btn15,
    btn16,
    btn17,
    btn18,
    entry,
};
inline constexpr std::size_t k_widget_count = static_cast<std::size_t>(W::entry) + 1;

enum class Kind {
    label,      // one line of text, as wide and high as its text
    button,     // a raised caption, as wide and high as its caption
    text_area,  // editable multi-line text, wrapped at word boundaries, of a fixed size
    entry,      // a single-line entry, twenty digits wide
};

// The widget's object name, as the program calls it: "label3", "btn5", "entry".
const char* widget_name(W id);

struct WidgetRow {
    W id;
    Kind kind;
    const char* text;  // UTF-8: caption, label text or nothing
    QRgb fg;
    QRgb bg;
    Face face;
    int points;
    int border;  // bevel width in pixels
    int ring;    // keyboard-focus ring width in pixels
    QSize size;  // text areas only
};

// Made in start-up step 4: the title halves and the state label.
std::span<const WidgetRow> title_and_state_rows();
// Made in start-up steps 8 and 9, in this order: creation order decides which widget lies
// above which (the <<BACK button lies above the about text).
std::span<const WidgetRow> other_widget_rows();

}  // namespace tovrin
