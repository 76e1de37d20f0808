#pragma once

#include <QString>

namespace tovrin {

// The typing delay `speed`, in whole milliseconds between two typed characters.
inline constexpr int k_default_speed = 35;
inline constexpr int k_max_speed = 100;

// What the typing-speed entry's text makes of `speed` when Return is pressed: a whole
// decimal number (ASCII digits, an optional sign, blanks around it ignored) stands when it is
// at most 100, 0 and negatives included (they mean no delay); anything else, and anything
// above 100, gives the default of 35. A negative number too large for an int means no delay.
int speed_from_entry(const QString& text);

}  // namespace tovrin
