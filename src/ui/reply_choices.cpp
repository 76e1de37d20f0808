/*
 * Converts the reply choices to `key = value` text and back, both directions sharing the same key
 * names and colour format. Reading matches colours and fonts against the choice tables as exact
 * text, while the speed is parsed as a number. A refused line adds a problem and reading goes on.
 */
#include "ui/reply_choices.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace tovrin {

namespace {

constexpr std::string_view k_colour_key = "reply_colour";
constexpr std::string_view k_font_key = "reply_font";
constexpr std::string_view k_speed_key = "typing_speed";

// The mask drops alpha, so the text is '#' and six lower-case digits, filling the 8 bytes with the
// terminating null.
std::string hex(QRgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour & 0xffffff));
    return text;
}

}  // namespace

std::string to_text(const ReplyChoices& choices) {
    // `at` throws std::out_of_range if the font index is outside the table.
    return std::string(k_colour_key) + " = " + hex(choices.colour) + "\n" +
           std::string(k_font_key) + " = " + k_font_choices.at(choices.font).caption + "\n" +
           std::string(k_speed_key) + " = " + std::to_string(choices.speed) + "\n";
}

ReplyChoices choices_from(const std::vector<KeyValueLine>& lines,
                          std::vector<std::string>& problems) {
    ReplyChoices out;
    for (const KeyValueLine& line : lines) {
        // Refusing leaves `out` alone, so a valid earlier line with the same key still stands;
        // among valid duplicates the last wins.
        const auto refuse = [&](const char* what) {
            problems.push_back(std::to_string(line.number) + ": " + line.key + " " + what +
                               ", ignored");
        };
        if (line.key == k_colour_key) {
            bool found = false;
            for (const ColourChoice& c : k_colour_choices) {
                // Compared as text: "#0004FF" does not match "#0004ff".
                if (line.value == hex(c.colour)) {
                    out.colour = c.colour;
                    found = true;
                }
            }
            if (!found) {
                refuse("is not one of the settings screen's colours");
            }
        } else if (line.key == k_font_key) {
            bool found = false;
            for (std::size_t i = 0; i < k_font_choices.size(); ++i) {
                if (line.value == k_font_choices[i].caption) {
                    out.font = i;
                    found = true;
                }
            }
            if (!found) {
                refuse("is not one of the settings screen's fonts");
            }
        } else if (line.key == k_speed_key) {
            int speed = 0;
            const char* end = line.value.data() + line.value.size();
            const auto [stop, error] = std::from_chars(line.value.data(), end, speed);
            // "42ms" stops before `end` and is refused, as is 101; zero and negative numbers pass,
            // and mean typing without delay.
            if (error != std::errc() || stop != end || line.value.empty() || speed > k_max_speed) {
                refuse("is not a whole number of milliseconds up to 100");
            } else {
                out.speed = speed;
            }
        } else {
            refuse("is not a remembered choice");
        }
    }
    return out;
}

}  // namespace tovrin
