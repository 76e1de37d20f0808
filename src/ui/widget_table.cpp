/*
 * Describes the look of the window's widgets as constant rows, handed out in two groups. The title
 * and state rows come straight from a fixed array; the others are joined once from fixed rows and
 * the colour and font tables, then shared by later calls. Both spans point at storage that lasts
 * until the program ends, so callers need not copy the rows.
 */
#include "ui/widget_table.h"

#include "ui/settings_choices.h"

#include <array>
#include <vector>

namespace tovrin {

namespace {

constexpr QRgb k_black = 0x000000;
// A default QSize is -1 by -1, which Qt counts as invalid; it is not a size of zero.
constexpr QSize k_no_size{};

// The about text has no size of its own: this one holds the whole text, wrapped, between
// y = 200 and the <<BACK button at y = 600.
constexpr QSize k_about_size{1000, 400};
// Placed at y = 230 on the running screen, the area ends at 530, above the status line at 540.
constexpr QSize k_reply_size{1000, 300};

const std::array<WidgetRow, 3> k_title_and_state = {{
    {W::label, Kind::label, "Tovrin", 0x005eff, k_black, Face::garamond, 90, 0, 0, k_no_size},
    {W::label2, Kind::label, "AI", 0x1eff00, k_black, Face::garamond, 90, 0, 0, k_no_size},
    {W::label11, Kind::label, "NORMAL", 0xffffff, k_black, Face::impact, 20, 0, 0, k_no_size},
}};

// Start-up steps 8 and 9 up to SETTINGS; the colour and font buttons, START and ABOUT follow.
const std::array<WidgetRow, 12> k_before_choices = {{
    {W::label9, Kind::label, "V1.1", 0xffffff, k_black, Face::arial, 20, 0, 0, k_no_size},
    {W::label3, Kind::text_area, "", k_default_reply_colour, k_black, k_default_reply_face,
     k_default_reply_points, 0, 0, k_reply_size},
    {W::label6, Kind::label, "Colors:", 0x11ff00, k_black, Face::impact, 40, 0, 0, k_no_size},
    {W::label10, Kind::label, "Fonts:", 0x11ff00, k_black, Face::impact, 40, 0, 0, k_no_size},
    {W::label7, Kind::label,
     "This will decide the typing speed of TovrinAI, max is 100ms and normally 35ms (make sure "
     "to click enter!)",
     0xffffff, k_black, Face::impact, 15, 0, 0, k_no_size},
    {W::label8, Kind::label,
     "TovrinAI can make mistakes and might take a while to respond, be patient\U0001F621!",
     0xffffff, k_black, Face::impact, 15, 0, 0, k_no_size},
    {W::entry, Kind::entry, "", 0xffffff, k_black, Face::impact, 15, 10, 3, k_no_size},
    {W::label4, Kind::text_area, "", 0xfff200, k_black, Face::impact, 17, 0, 0, k_about_size},
    {W::btn4, Kind::button, ">>BACK", 0xffffff, k_black, Face::impact, 30, 10, 10, k_no_size},
    {W::btn3, Kind::button, "<<BACK", 0xffffff, k_black, Face::impact, 30, 10, 10, k_no_size},
    {W::btn5, Kind::button, "STOP", 0xff0000, 0x554e4e, Face::impact, 20, 10, 10, k_no_size},
    {W::btn6, Kind::button, "SETTINGS", 0xffe8e8, 0x5a5454, Face::impact, 20, 10, 20, k_no_size},
}};

// Kept apart from k_before_choices so that the choice buttons can go in between.
const std::array<WidgetRow, 2> k_start_and_about = {{
    {W::btn, Kind::button, "START TOVRINAI", 0x11ff00, 0x1f1c1c, Face::impact, 30, 20, 10,
     k_no_size},
    {W::btn2, Kind::button, "ABOUT TOVRINAI", 0xf6ff00, 0x1f1c1c, Face::impact, 30, 20, 10,
     k_no_size},
}};

// widget_name indexes this by the value of W, so the order must be that of the enumerators. The
// numbers in the names are no guide: there is no label5, and label6 stands at index 4. A missing
// name would still compile and leave a null pointer at the end.
constexpr std::array<const char*, k_widget_count> k_names = {
    "label",   "label2",  "label3", "label4", "label6", "label7", "label8", "label9",
    "label10", "label11", "btn",    "btn2",   "btn3",   "btn4",   "btn5",   "btn6",
    "btn7",    "btn8",    "btn9",   "btn10",  "btn11",  "btn12",  "btn13",  "btn14",
    "btn15",   "btn16",   "btn17",  "btn18",  "entry",
};

// The colour and font buttons share one look.
constexpr int k_choice_border = 5;
constexpr int k_choice_ring = 10;

// The order of the result is part of the start-up sequence: 12 fixed rows, 6 colour buttons, 6
// font buttons, then START and ABOUT, 26 in all.
std::vector<WidgetRow> build_other_rows() {
    std::vector<WidgetRow> rows(k_before_choices.begin(), k_before_choices.end());
    for (const ColourChoice& c : k_colour_choices) {
        rows.push_back({c.id, Kind::button, c.caption, c.colour, k_black, Face::impact,
                        k_font_caption_points, k_choice_border, k_choice_ring, k_no_size});
    }
    for (const FontChoice& f : k_font_choices) {
        // The reply_points value stays out of the row, since it is for the reply text: the
        // "Default" button has a caption of 25 points but stands for a reply size of 20.
        rows.push_back({f.id, Kind::button, f.caption, 0xffffff, k_black, f.face,
                        k_font_caption_points, k_choice_border, k_choice_ring, k_no_size});
    }
    rows.insert(rows.end(), k_start_and_about.begin(), k_start_and_about.end());
    return rows;
}

}  // namespace

const char* widget_name(W id) {
    // There is no range check, so `id` must be a real enumerator.
    return k_names[static_cast<std::size_t>(id)];
}

std::span<const WidgetRow> title_and_state_rows() {
    return k_title_and_state;
}

std::span<const WidgetRow> other_widget_rows() {
    // Built on the first call and left unchanged afterwards; adding rows later could move the
    // storage and leave earlier spans dangling.
    static const std::vector<WidgetRow> rows = build_other_rows();
    return rows;
}

}  // namespace tovrin
