#pragma once

#include "ui/widget_table.h"

#include <QPoint>
#include <QRect>

#include <array>
#include <optional>

namespace tovrin {

// One step of a screen change: place the widget with its top-left corner at `at`, or remove
// it from the window when there is no `at`.
struct Placement {
    W id;
    std::optional<QPoint> at;
};

inline constexpr std::nullopt_t k_removed = std::nullopt;

// The status line (when it is switched on), on the home and running screens.
inline constexpr QRect k_status_line{0, 540, 1000, 24};

// The state label's place on the home, running and about screens.
inline constexpr QPoint k_state_label_at{460, 120};

// The title's halves and the version label, never removed: each ends before the next begins.
inline constexpr QPoint k_title_at{320, -20};
inline constexpr QPoint k_title_ai_at{600, -20};
inline constexpr QPoint k_version_at{730, 60};

// Start-up steps 8 to 10: the home screen around the state label.
inline constexpr std::array<Placement, 6> k_start_up_home = {{
    {W::label, k_title_at},
    {W::label9, k_version_at},
    {W::label2, k_title_ai_at},
    {W::btn6, QPoint{800, 650}},
    {W::btn, QPoint{50, 200}},
    {W::btn2, QPoint{650, 200}},
}};

// `hm`: off with START, ABOUT, both BACK buttons and SETTINGS.
inline constexpr std::array<Placement, 5> k_hm = {{
    {W::btn, k_removed},
    {W::btn2, k_removed},
    {W::btn3, k_removed},
    {W::btn4, k_removed},
    {W::btn6, k_removed},
}};

// START: the running screen. The picture comes on its own (it is made anew each time).
inline constexpr std::array<Placement, 4> k_running = {{
    {W::label3, QPoint{0, 230}},
    {W::btn4, QPoint{800, 650}},
    {W::btn5, QPoint{14, 67}},
    {W::label8, QPoint{200, 600}},
}};
inline constexpr QPoint k_picture_at{8, 600};
inline constexpr int k_picture_side = 150;

// Go home (`show`), from the running, settings and about screens alike.
inline constexpr std::array<Placement, 26> k_go_home = {{
    {W::btn, QPoint{50, 200}}, {W::btn2, QPoint{650, 200}},    {W::btn6, QPoint{800, 650}},
    {W::btn3, k_removed},      {W::btn4, k_removed},           {W::btn5, k_removed},
    {W::btn7, k_removed},      {W::btn8, k_removed},           {W::btn9, k_removed},
    {W::btn10, k_removed},     {W::btn11, k_removed},          {W::btn12, k_removed},
    {W::btn13, k_removed},     {W::btn14, k_removed},          {W::btn15, k_removed},
    {W::btn16, k_removed},     {W::btn17, k_removed},          {W::btn18, k_removed},
    {W::label3, k_removed},    {W::label10, k_removed},        {W::label6, k_removed},
    {W::label4, k_removed},    {W::label7, k_removed},         {W::label8, k_removed},
    {W::entry, k_removed},     {W::label11, k_state_label_at},
}};

// The settings screen; the colour and font buttons are placed from their own tables.
inline constexpr std::array<Placement, 11> k_settings = {{
    {W::label6, QPoint{30, 120}},
    {W::label7, QPoint{30, 600}},
    {W::label10, QPoint{500, 120}},
    {W::btn, k_removed},
    {W::btn2, k_removed},
    {W::btn3, k_removed},
    {W::btn5, k_removed},
    {W::btn6, k_removed},
    {W::btn4, QPoint{800, 650}},
    {W::entry, QPoint{30, 650}},
    {W::label11, k_removed},
}};

// The about screen, before its text is filled in; the text area is placed afterwards.
inline constexpr std::array<Placement, 4> k_about = {{
    {W::btn, k_removed},
    {W::btn2, k_removed},
    {W::btn3, QPoint{50, 600}},
    {W::btn6, k_removed},
}};
inline constexpr QPoint k_about_text_at{0, 200};

}  // namespace tovrin
