#include "voice/ssml.h"

#include <algorithm>

namespace tovrin {

namespace {

constexpr std::string_view k_blank = " \t\r\n\v\f";

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(k_blank);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(k_blank) - first + 1);
}

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_utf8_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A sign, at least one digit, then `unit`.
bool signed_amount(std::string_view value, std::string_view unit) {
    if (value.size() < 2 + unit.size() || (value[0] != '+' && value[0] != '-') ||
        !value.ends_with(unit)) {
        return false;
    }
    const auto digits = value.substr(1, value.size() - 1 - unit.size());
    return std::all_of(digits.begin(), digits.end(), is_digit);
}

// Where to cut `text` (longer than `limit`) so that the first piece fits.
std::size_t split_point(std::string_view text, std::size_t limit) {
    const auto window = text.substr(0, limit);
    std::size_t at = window.rfind('\n');
    if (at == std::string_view::npos || at == 0) {
        at = window.rfind(' ');
    }
    if (at == std::string_view::npos || at == 0) {
        at = limit;
        while (at > 0 && is_utf8_continuation(text[at])) {
            --at;
        }
    }
    // Never inside an entity: back off to an `&` that is not terminated before the cut.
    for (;;) {
        const auto amp = text.substr(0, at).rfind('&');
        if (amp == std::string_view::npos ||
            text.substr(amp, at - amp).find(';') != std::string_view::npos) {
            break;
        }
        at = amp;
    }
    // A cut at the very start would make no progress; take the whole window instead. Only
    // text that is not our own escaping can get here (an `&` with no `;` after it).
    return at > 0 ? at : limit;
}

}  // namespace

std::string speakable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            out += ' ';
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> split_text(std::string_view escaped, std::size_t limit) {
    std::vector<std::string> pieces;
    auto emit = [&](std::string_view piece) {
        piece = trimmed(piece);
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
    };
    while (escaped.size() > limit) {
        const std::size_t at = split_point(escaped, limit);
        emit(escaped.substr(0, at));
        escaped.remove_prefix(at);
    }
    emit(escaped);
    return pieces;
}

std::string long_voice_name(std::string_view name) {
    // language-REGION-Name...Neural, where Name may carry a further region piece before a dash.
    const auto first = name.find('-');
    if (first == std::string_view::npos || first < 2) {
        return std::string(name);
    }
    const auto second = name.find('-', first + 1);
    if (second == std::string_view::npos || second - first - 1 < 2) {
        return std::string(name);
    }
    const auto language = name.substr(0, first);
    const auto region = name.substr(first + 1, second - first - 1);
    auto rest = name.substr(second + 1);
    if (!std::all_of(language.begin(), language.end(), is_lower) ||
        !std::all_of(region.begin(), region.end(), is_upper) || !rest.ends_with("Neural") ||
        rest.size() <= std::string_view("Neural").size()) {
        return std::string(name);
    }
    std::string place = std::string(language) + "-" + std::string(region);
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        place += "-" + std::string(rest.substr(0, dash));
        rest.remove_prefix(dash + 1);
    }
    return "Microsoft Server Speech Text to Speech Voice (" + place + ", " + std::string(rest) +
           ")";
}

bool valid_rate(std::string_view rate) {
    return signed_amount(rate, "%");
}

bool valid_pitch(std::string_view pitch) {
    return signed_amount(pitch, "Hz");
}

std::string ssml_document(const Voice& voice, std::string_view escaped_chunk) {
    std::string doc =
        "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
        "<voice name='";
    doc += long_voice_name(voice.name);
    doc += "'><prosody pitch='";
    doc += voice.pitch;
    doc += "' rate='";
    doc += voice.rate;
    doc += "' volume='+0%'>";
    doc += escaped_chunk;
    doc += "</prosody></voice></speak>";
    return doc;
}

}  // namespace tovrin
