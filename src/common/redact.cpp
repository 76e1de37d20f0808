/*
 * Takes secrets out of a text by flagging bytes first and building the output afterwards. The
 * constructor cuts long secrets into overlapping pieces; mark looks for those pieces, and for
 * short secrets whole, in the text as written and again in its decoded form, mapping decoded hits
 * back to the original bytes. redact then writes one mark for each flagged span and runs
 * gives_away over its own result as a last check. The members are filled only by the constructor,
 * and the search methods just read them.
 */
#include "common/redact.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace tovrin {

namespace {

// The text as it reads once its escapes are decoded, each decoded byte with the span of the
// original text it came from.
struct Decoded {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> from;  // [begin, end) in the original
    bool any_escape = false;
};

std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

// `count` hexadecimal digits at `at`, or nothing.
std::optional<std::uint32_t> hex_at(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto d = hex_digit(s[at + i]);
        if (!d) {
            return std::nullopt;
        }
        value = value * 16 + *d;
    }
    return value;
}

bool is_surrogate(std::uint32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// Expects a code point up to 0x10FFFF that is no surrogate; html_entity and json_escape check that
// before they return one. U+00E9, for example, becomes the two bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

struct Escape {
    std::uint32_t code_point;
    std::size_t length;  // of the escape in the original text
};

// An HTML character reference at `at` (which holds '&').
std::optional<Escape> html_entity(std::string_view s, std::size_t at) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> k_named{
        {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
    for (const auto& [name, c] : k_named) {
        if (s.substr(at, name.size()) == name) {
            return Escape{static_cast<unsigned char>(c), name.size()};
        }
    }
    if (at + 1 >= s.size() || s[at + 1] != '#') {
        return std::nullopt;
    }
    const bool hex = at + 2 < s.size() && (s[at + 2] == 'x' || s[at + 2] == 'X');
    std::size_t i = at + (hex ? 3 : 2);
    const std::size_t first = i;
    std::uint32_t cp = 0;
    // Seven digits reach past the last code point in either base; leading zeros aside, a
    // longer number is no character.
    while (i < s.size() && i - first < 8) {
        std::optional<unsigned> d;
        if (hex) {
            d = hex_digit(s[i]);
        } else if (s[i] >= '0' && s[i] <= '9') {
            d = static_cast<unsigned>(s[i] - '0');
        }
        if (!d) {
            break;
        }
        // At most eight digits get here, so the value cannot overflow: eight hexadecimal digits
        // just fill 32 bits.
        cp = cp * (hex ? 16 : 10) + *d;
        ++i;
    }
    // A reference counts only with at least one digit and its closing semicolon. Otherwise the '&'
    // is kept as an ordinary character and decoding goes on right after it.
    if (i == first || i >= s.size() || s[i] != ';' || cp == 0 || cp > 0x10FFFF ||
        is_surrogate(cp)) {
        return std::nullopt;
    }
    return Escape{cp, i + 1 - at};
}

// A JSON escape at `at` (which holds '\\'): \uXXXX (a surrogate pair as one), \/, \\, \".
std::optional<Escape> json_escape(std::string_view s, std::size_t at) {
    if (at + 1 >= s.size()) {
        return std::nullopt;
    }
    const char c = s[at + 1];
    if (c == '/' || c == '\\' || c == '"') {
        return Escape{static_cast<unsigned char>(c), 2};
    }
    if (c != 'u') {
        return std::nullopt;
    }
    const auto unit = hex_at(s, at + 2, 4);
    if (!unit) {
        return std::nullopt;
    }
    if (!is_surrogate(*unit)) {
        return *unit == 0 ? std::nullopt : std::optional<Escape>(Escape{*unit, 6});
    }
    if (*unit >= 0xDC00 || s.substr(at + 6, 2) != "\\u") {
        return std::nullopt;
    }
    const auto low = hex_at(s, at + 8, 4);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        return std::nullopt;
    }
    return Escape{0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00), 12};
}

// Keeps `from` exactly as long as `text`, one span for each decoded byte, because mark uses the
// same index for both. It decodes once: what an escape yields is not read again as the start of
// another.
Decoded decoded(std::string_view s) {
    Decoded d;
    d.text.reserve(s.size());
    d.from.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::optional<Escape> escape;
        if (s[i] == '%') {
            if (const auto byte = hex_at(s, i + 1, 2)) {
                // A byte, not a character: it joins its neighbours into one UTF-8 sequence.
                d.text += static_cast<char>(*byte);
                d.from.emplace_back(i, i + 3);
                d.any_escape = true;
                i += 3;
                continue;
            }
        } else if (s[i] == '&') {
            escape = html_entity(s, i);
        } else if (s[i] == '\\') {
            escape = json_escape(s, i);
        }
        if (escape) {
            const std::size_t before = d.text.size();
            append_utf8(d.text, escape->code_point);
            // One escape may become several UTF-8 bytes. Each gets the span of the whole escape,
            // so a hit on any of them takes out the escape entirely and leaves no broken rest.
            for (std::size_t k = before; k < d.text.size(); ++k) {
                d.from.emplace_back(i, i + escape->length);
            }
            d.any_escape = true;
            i += escape->length;
        } else {
            d.text += s[i];
            d.from.emplace_back(i, i + 1);
            ++i;
        }
    }
    return d;
}

}  // namespace

// Sorts the secrets by length. A long one adds each of its overlapping pieces to m_runs: with
// k_secret_run at 10, a secret of 12 characters gives three, starting at 0, 1 and 2.
Secrets::Secrets(std::vector<std::string> secrets) {
    for (std::string& s : secrets) {
        if (s.empty()) {
            continue;
        }
        if (s.size() < k_secret_run) {
            m_short.push_back(std::move(s));
            continue;
        }
        for (std::size_t i = 0; i + k_secret_run <= s.size(); ++i) {
            m_runs.insert(s.substr(i, k_secret_run));
        }
        m_long.push_back(std::move(s));
    }
}

// `marked` must have one flag for each byte of `text`. Flags are only ever set, so the pass over
// the original and the pass over the decoded form add up. The decoded pass is skipped when there
// was no escape, since it would find the same again.
void Secrets::mark(std::string_view text, std::vector<char>& marked, bool whole) const {
    const auto mark_in = [this, whole](std::string_view s, std::vector<char>& m) {
        // Every k_secret_run-long window that is a piece of a secret; together the windows
        // cover every longer run too.
        if (!m_runs.empty() && s.size() >= k_secret_run) {
            std::size_t covered_to = 0;
            std::string window(k_secret_run, '\0');
            for (std::size_t i = 0; i < s.size(); ++i) {
                if (i + k_secret_run <= s.size()) {
                    window.assign(s.substr(i, k_secret_run));
                    if (m_runs.contains(window)) {
                        covered_to = i + k_secret_run;
                    }
                }
                // covered_to is the end of the latest matching window. With windows of 10, hits at
                // 3 and 4 move it to 13 and then 14, so bytes 3 to 13 are flagged. The loop runs
                // on past the last full window to flag the tail of a hit.
                if (i < covered_to) {
                    m[i] = 1;
                }
            }
        }
        if (!whole) {
            return;
        }
        for (const std::string& secret : m_short) {
            // The search resumes one byte after a hit, not behind it, so that overlapping
            // occurrences are flagged too: "aba" in "ababa" covers all five bytes.
            for (auto at = s.find(secret); at != std::string_view::npos;
                 at = s.find(secret, at + 1)) {
                std::fill(m.begin() + static_cast<std::ptrdiff_t>(at),
                          m.begin() + static_cast<std::ptrdiff_t>(at + secret.size()), 1);
            }
        }
    };
    mark_in(text, marked);
    const Decoded d = decoded(text);
    if (!d.any_escape) {
        return;
    }
    std::vector<char> in_decoded(d.text.size(), 0);
    mark_in(d.text, in_decoded);
    for (std::size_t i = 0; i < d.text.size(); ++i) {
        if (in_decoded[i] != 0) {
            // Neighbouring decoded bytes may share a span, so a flag can be set twice, which does
            // no harm.
            for (std::size_t j = d.from[i].first; j < d.from[i].second; ++j) {
                marked[j] = 1;
            }
        }
    }
}

bool Secrets::gives_away(std::string_view text) const {
    if (m_long.empty()) {
        return false;
    }
    // Short secrets are not looked for: one may be part of the mark itself.
    std::vector<char> marked(text.size(), 0);
    mark(text, marked, false);
    return std::find(marked.begin(), marked.end(), 1) != marked.end();
}

std::string Secrets::redact(std::string_view text) const {
    if (empty()) {
        return std::string(text);
    }
    std::vector<char> marked(text.size(), 0);
    mark(text, marked, true);
    if (std::find(marked.begin(), marked.end(), 1) == marked.end()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (marked[i] == 0) {
            out += text[i++];
            continue;
        }
        out += k_redaction_mark;
        while (i < text.size() && marked[i] != 0) {
            ++i;
        }
    }
    // The check sees the text with its marks in place, where the characters around a mark may form
    // a new run with it. A hit replaces the whole result instead of starting another round, so
    // this cannot loop.
    if (gives_away(out)) {
        return std::string(k_redaction_mark);
    }
    return out;
}

// Builds the piece set anew on each call; for many texts with the same secrets, one Secrets object
// saves that work.
std::string redacted(std::string_view text, std::initializer_list<std::string_view> secrets) {
    std::vector<std::string> list;
    for (std::string_view s : secrets) {
        list.emplace_back(s);
    }
    return Secrets(std::move(list)).redact(text);
}

}  // namespace tovrin
