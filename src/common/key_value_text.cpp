/*
 * Cuts a text into `key = value` records, walking a view that shrinks from the front and copying
 * only keys and values. Reading stops at the first bad line; the records before it stay in the
 * result beside the problem.
 */
#include "common/key_value_text.h"

namespace tovrin {

namespace {

constexpr std::string_view k_blanks = " \t\r\v\f";
constexpr std::string_view k_utf8_bom = "\xEF\xBB\xBF";

}  // namespace

std::string_view trim_blanks(std::string_view s) {
    const auto first = s.find_first_not_of(k_blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(k_blanks);
    return s.substr(first, last - first + 1);
}

KeyValueText parse_key_value_text(std::string_view text) {
    KeyValueText out;
    // Left in place, the mark would become part of the first key, or hide a leading `#`.
    if (text.starts_with(k_utf8_bom)) {
        text.remove_prefix(k_utf8_bom.size());
    }
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // Each turn consumes the line and its newline, or all that is left, so the loop ends even
        // without a final newline.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        const std::string_view line = trim_blanks(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto equals = line.find('=');
        const std::string_view key = equals == std::string_view::npos
                                         ? std::string_view{}
                                         : trim_blanks(line.substr(0, equals));
        if (key.empty()) {
            out.problem = KeyValueProblem{number, "not a \"key = value\" line"};
            return out;
        }
        out.lines.push_back(KeyValueLine{number, std::string(key),
                                         std::string(trim_blanks(line.substr(equals + 1)))});
    }
    return out;
}

}  // namespace tovrin
