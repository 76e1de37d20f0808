#pragma once

#include "common/key_value_text.h"
#include "ui/settings_choices.h"
#include "ui/typing_speed.h"

#include <QColor>

#include <cstddef>
#include <string>
#include <vector>

namespace tovrin {

// What the settings screen has chosen for the replies: the text colour, the font and the
// typing delay `speed`. The defaults are the start-up ones.
struct ReplyChoices {
    QRgb colour = k_default_reply_colour;  // one of k_colour_choices
    std::size_t font = 0;                  // an index into k_font_choices
    int speed = k_default_speed;           // as the typing-speed entry gives it: at most 100

    bool operator==(const ReplyChoices&) const = default;
};

// The choices as `key = value` lines (reply_colour = #0004ff, reply_font = Garamond,
// typing_speed = 42). Pure.
std::string to_text(const ReplyChoices& choices);

// The choices `lines` hold, starting from the defaults. A value the settings screen could not
// have chosen (an unknown colour or font, a speed above 100 or not a whole number) and an
// unknown key are left out, each with one line in `problems` that begins with the line's
// number ("3: reply_font is not ..."). Pure.
ReplyChoices choices_from(const std::vector<KeyValueLine>& lines,
                          std::vector<std::string>& problems);

}  // namespace tovrin
