/*
 * Checks the entry's text by hand for blanks, sign and digits before converting it, so each
 * malformed text ends in the default delay.
 */
#include "ui/typing_speed.h"

#include <charconv>
#include <string>

namespace tovrin {

int speed_from_entry(const QString& text) {
    const QString trimmed = text.trimmed();
    qsizetype first_digit = 0;
    bool negative = false;
    if (!trimmed.isEmpty() && (trimmed[0] == u'+' || trimmed[0] == u'-')) {
        negative = trimmed[0] == u'-';
        first_digit = 1;
    }
    if (first_digit == trimmed.size()) {
        return k_default_speed;
    }
    // std::from_chars accepts a minus but no plus, so only the minus is kept: "+40" is converted
    // as "40".
    std::string digits = negative ? "-" : "";
    for (qsizetype i = first_digit; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9') {
            return k_default_speed;
        }
        digits += static_cast<char>(c);
    }
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
        return negative ? 0 : k_default_speed;
    }
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return k_default_speed;
    }
    // Only the upper limit is tested: "100" stands, "101" gives 35 and "-5" stays -5.
    return value > k_max_speed ? k_default_speed : value;
}

}  // namespace tovrin
