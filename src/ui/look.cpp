/*
 * Turns a Look into Qt style sheet text. style_sheet() writes the base rule, takes two border
 * shades from bevel_shades(), and lays them out so that the edges look raised or sunken.
 */
#include "ui/look.h"

#include <algorithm>

namespace tovrin {

namespace {

// The grey in which a disabled button writes its caption.
constexpr QRgb k_disabled_text = 0x6d6d6d;

// The classic reckoning of 3D-border shades, on 8-bit channels.
int dark_channel(int c, bool very_dark) {
    // A very dark channel moves a quarter of the way to 255, so 0 becomes 63; otherwise it drops
    // to 60%, so 200 becomes 120.
    return very_dark ? (255 + 3 * c) / 4 : 60 * c / 100;
}

// Normally takes the larger of 1.4 times the channel, capped at 255, and the midpoint to 255: 100
// gives max(140, 177) = 177, and 0 still gives 127. Very bright green leaves little room above, so
// the shade goes down to 90% instead.
int light_channel(int c, bool very_bright_green) {
    if (very_bright_green) {
        return 90 * c / 100;
    }
    return std::max(std::min(14 * c / 10, 255), (255 + c) / 2);
}

QString border_colours(const QColor& top_left, const QColor& bottom_right) {
    return QStringLiteral(
               "border-top-color: %1; border-left-color: %1; border-bottom-color: %2; "
               "border-right-color: %2;")
        .arg(top_left.name(), bottom_right.name());
}

}  // namespace

Shades bevel_shades(const QColor& bg) {
    const int r = bg.red();
    const int g = bg.green();
    const int b = bg.blue();
    // Weighted brightness against a limit of 3251.25: a grey counts as very dark up to 42 per
    // channel.
    const bool very_dark = 0.5 * r * r + 1.0 * g * g + 0.28 * b * b < 0.05 * 255 * 255;
    const bool very_bright_green = g > 0.95 * 255;
    return {
        QColor(light_channel(r, very_bright_green), light_channel(g, very_bright_green),
               light_channel(b, very_bright_green)),
        QColor(dark_channel(r, very_dark), dark_channel(g, very_dark), dark_channel(b, very_dark))};
}

QString style_sheet(const char* qt_class, const Look& look) {
    const QString cls = QString::fromLatin1(qt_class);
    QString sheet = QStringLiteral("%1 { color: %2; background-color: %3; padding: %4px; ")
                        .arg(cls, look.fg.name(), look.bg.name())
                        .arg(look.padding);
    // The border takes the background colour, so it fills its width unseen; no pressed or disabled
    // rule is added.
    if (look.border == 0 || look.relief == Relief::flat) {
        sheet += QStringLiteral("border: %1px solid %2; }").arg(look.border).arg(look.bg.name());
        return sheet;
    }
    const Shades s = bevel_shades(look.bg);
    const bool raised = look.relief == Relief::raised;
    sheet += QStringLiteral("border-style: solid; border-width: %1px; ").arg(look.border);
    sheet += raised ? border_colours(s.light, s.dark) : border_colours(s.dark, s.light);
    sheet += QStringLiteral(" }");
    // Swapping only the colours keeps the border width, so the button does not change size when
    // pressed.
    if (raised) {
        // A pressed button sinks.
        sheet += QStringLiteral(" %1:pressed { %2 }").arg(cls, border_colours(s.dark, s.light));
    }
    sheet += QStringLiteral(" %1:disabled { color: %2; }").arg(cls, QColor(k_disabled_text).name());
    return sheet;
}

}  // namespace tovrin
