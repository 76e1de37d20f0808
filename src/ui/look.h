#pragma once

#include <QColor>
#include <QString>

namespace tovrin {

enum class Relief { flat, raised, sunken };

// How one widget is drawn: text colour, background, and a border of `border` pixels drawn
// as a bevel in shades of the background.
struct Look {
    QColor fg;
    QColor bg;
    int border = 0;
    Relief relief = Relief::flat;
    int padding = 0;  // between the border and the content, on every side
};

// The two shades of a bevel on `bg`: `light` for the lit edges (top and left of a raised
// border), `dark` for the shadowed ones. On very dark backgrounds both shades are lighter
// than the background, so that a bevel on black still shows.
struct Shades {
    QColor light;
    QColor dark;
};
Shades bevel_shades(const QColor& bg);

// The style sheet that draws `look` on a widget of Qt class `qt_class` (e.g. "QPushButton"),
// with its pressed look sunken and its disabled caption grey. Colours are written from
// QColor, never from outside text.
QString style_sheet(const char* qt_class, const Look& look);

}  // namespace tovrin
