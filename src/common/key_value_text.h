#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// One `key = value` line of a text file.
struct KeyValueLine {
    int number;  // from 1
    std::string key;
    std::string value;  // verbatim to the end of the line, blanks around it trimmed
};

// What went wrong on one line.
struct KeyValueProblem {
    int number;
    std::string what;
};

// The `key = value` lines of `text`: blank lines and lines whose first character other than a
// blank is `#` are skipped; a value keeps every character between the first `=` and the end
// of its line (commas, semicolons, `=` and `#` included) but the blanks around it. Pure.
// Returns the first line that is neither (no `=`, or nothing before it) as a problem.
struct KeyValueText {
    std::vector<KeyValueLine> lines;
    std::optional<KeyValueProblem> problem;
};
KeyValueText parse_key_value_text(std::string_view text);

// `s` without the blanks (space, tab, CR, VT, FF) at either end.
std::string_view trim_blanks(std::string_view s);

}  // namespace tovrin
