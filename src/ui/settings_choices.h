#pragma once

#include "ui/fonts.h"
#include "ui/widget_table.h"

#include <QColor>
#include <QPoint>

#include <array>

namespace tovrin {

// The reply area's look at start-up, and what "Default" brings back.
inline constexpr QRgb k_default_reply_colour = 0x11ff00;
inline constexpr Face k_default_reply_face = Face::impact;
inline constexpr int k_default_reply_points = 20;

// A colour button: its caption is drawn in the colour it gives the reply text.
struct ColourChoice {
    W id;
    const char* caption;
    QRgb colour;
    QPoint at;
};

inline constexpr std::array<ColourChoice, 6> k_colour_choices = {{
    {W::btn7, "Default", 0x11ff00, {30, 200}},
    {W::btn8, "Blue", 0x0004ff, {30, 330}},
    {W::btn9, "Red", 0xff0000, {30, 470}},
    {W::btn10, "Yellow", 0xffd900, {230, 200}},
    {W::btn11, "Purple", 0x8000ff, {230, 330}},
    {W::btn12, "White", 0xffffff, {230, 470}},
}};

// A font button: its caption is drawn in the face it gives the reply text, at 25 points.
struct FontChoice {
    W id;
    const char* caption;
    Face face;
    int reply_points;
    QPoint at;
};

inline constexpr int k_font_caption_points = 25;

inline constexpr std::array<FontChoice, 6> k_font_choices = {{
    {W::btn13, "Default", Face::impact, 20, {530, 200}},
    {W::btn14, "Garamond", Face::garamond, 25, {530, 330}},
    {W::btn15, "Segoe UI", Face::segoe_ui, 20, {530, 470}},
    {W::btn16, "Consolas", Face::consolas, 20, {730, 200}},
    {W::btn17, "Georgia", Face::georgia, 20, {750, 330}},
    {W::btn18, "Verdana", Face::verdana, 20, {750, 470}},
}};

}  // namespace tovrin
