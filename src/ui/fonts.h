#pragma once

#include <QFont>

namespace tovrin {

// The typefaces the window names. Where a named family is missing, the font falls back to an
// installed look-alike rather than to whatever fontconfig maps the name to (a bare "Impact"
// can come out as a dingbat font).
enum class Face {
    impact,
    garamond,
    arial,
    segoe_ui,
    consolas,
    georgia,
    verdana,
};

// GUI thread. The font for `face` at `points`: an ordered family list made of the named
// family or its first installed look-alike, then "Noto Color Emoji" (so emoji stay in
// colour), then a DejaVu family as the last resort for anything else.
QFont font_for(Face face, int points);

// Whether the family the window names for `face` (not a look-alike) is installed.
bool named_family_installed(Face face);

}  // namespace tovrin
