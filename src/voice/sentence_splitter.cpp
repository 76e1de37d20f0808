#include "voice/sentence_splitter.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tovrin {

namespace {

// Abbreviations after which a point never ends a sentence (compared in lower case, without
// their last point).
constexpr std::array<std::string_view, 20> k_never_end{
    "mr", "mrs", "ms",  "dr",  "prof",   "sr", "jr",  "st", "mt",   "vs",
    "cf", "e.g", "i.e", "fig", "approx", "ca", "gen", "lt", "capt", "sgt",
};
// Abbreviations that end a sentence when a capital letter follows, as often as they do not.
constexpr std::array<std::string_view, 5> k_end_before_capital{"etc", "u.s", "u.k", "a.m", "p.m"};

// One decoded code point and where its bytes begin.
struct CodePoint {
    char32_t value;
    std::size_t at;
};

// The code points of `text`, as far as whole UTF-8 sequences go (with `final`, to the end: a
// broken sequence then counts byte by byte). A byte that cannot begin a sequence counts alone.
// `decoded` is set to the bytes they take.
std::vector<CodePoint> decode(std::string_view text, bool final, std::size_t& decoded) {
    std::vector<CodePoint> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 1;
        if (i + length > text.size() && !final) {
            break;  // the rest of this character has not arrived yet
        }
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        std::size_t taken = 1;
        for (; taken < length && i + taken < text.size(); ++taken) {
            const auto next = static_cast<unsigned char>(text[i + taken]);
            if ((next & 0xC0) != 0x80) {
                break;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if (taken < length) {
            value = 0xFFFD;
            taken = 1;
        }
        out.push_back({value, i});
        i += taken;
    }
    decoded = i;
    return out;
}

bool is_blank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x3000;
}
bool is_terminal(char32_t c) {
    return c == '.' || c == '!' || c == '?' || c == 0x2026;
}
bool is_closer(char32_t c) {
    return c == '"' || c == '\'' || c == ')' || c == ']' || c == 0x201D || c == 0x2019 || c == 0xBB;
}
bool is_opener(char32_t c) {
    return c == '"' || c == '\'' || c == '(' || c == '[' || c == 0x201C || c == 0x2018 || c == 0xAB;
}
bool is_capital(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}
bool is_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || is_capital(c) || (c >= 0xDF && c <= 0xFF && c != 0xF7);
}
bool is_pictograph(char32_t c) {
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
           (c >= 0x1F000 && c <= 0x1FAFF);
}
// What continues an emoji: the joiner, variation selectors, the keycap, tags.
bool is_emoji_part(char32_t c) {
    return is_pictograph(c) || c == 0x200D || c == 0xFE0F || c == 0xFE0E || c == 0x20E3 ||
           (c >= 0xE0020 && c <= 0xE007F);
}
bool is_clause_mark(char32_t c) {
    return c == ',' || c == ';' || c == ':' || c == 0x2013 || c == 0x2014;
}

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The word before code point `end` (letters and inner points), in lower case.
std::string word_before(const std::vector<CodePoint>& cps, std::size_t end) {
    std::size_t begin = end;
    while (begin > 0 && (is_letter(cps[begin - 1].value) || cps[begin - 1].value == '.')) {
        --begin;
    }
    std::string word;
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t c = cps[i].value;
        word += c < 0x80 ? static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '?';
    }
    while (!word.empty() && word.front() == '.') {
        word.erase(word.begin());
    }
    return word;
}

enum class After { ends, goes_on, ends_before_capital };

// What a point at code point `at` does, from the word before it.
After after_point(const std::vector<CodePoint>& cps, std::size_t at) {
    const std::string word = word_before(cps, at);
    if (std::find(k_never_end.begin(), k_never_end.end(), word) != k_never_end.end()) {
        return After::goes_on;
    }
    // An initial ("J. R. R. Tolkien"); "I" and "A" are words of their own.
    if (word.size() == 1 && is_capital(cps[at - 1].value) && word != "i" && word != "a") {
        return After::goes_on;
    }
    if (std::find(k_end_before_capital.begin(), k_end_before_capital.end(), word) !=
        k_end_before_capital.end()) {
        return After::ends_before_capital;
    }
    return After::ends;
}

// Where the first sentence of `cps` ends (the index of the code point after it); `undecided`
// when what follows has not arrived yet; nullopt when no sentence ends in what is there.
struct Scan {
    std::optional<std::size_t> end;
    bool undecided = false;
};

Scan first_end(const std::vector<CodePoint>& cps, bool final) {
    const std::size_t n = cps.size();
    // Whether a capital letter (after blanks and opening quotes) follows index `from`.
    const auto capital_follows = [&](std::size_t from) -> std::optional<bool> {
        while (from < n && (is_blank(cps[from].value) || is_opener(cps[from].value))) {
            ++from;
        }
        if (from == n) {
            return final ? std::optional<bool>(true) : std::nullopt;
        }
        return is_capital(cps[from].value) || cps[from].value == '\n';
    };
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = cps[i].value;
        if (c == '\n') {
            return {i + 1, false};
        }
        if (!is_terminal(c) && !is_pictograph(c)) {
            continue;
        }
        std::size_t j = i;
        bool ellipsis = false;
        std::size_t points = 0;
        if (is_terminal(c)) {
            while (j < n && is_terminal(cps[j].value)) {
                points += cps[j].value == '.' ? 1 : 0;
                ellipsis = ellipsis || cps[j].value == 0x2026;
                ++j;
            }
            ellipsis = ellipsis || points >= 2;
        } else {
            while (j < n && is_emoji_part(cps[j].value)) {
                ++j;
            }
        }
        std::size_t k = j;
        while (k < n && is_closer(cps[k].value)) {
            ++k;
        }
        if (k == n) {
            if (final) {
                return {n, false};
            }
            return {std::nullopt, true};
        }
        if (!is_blank(cps[k].value) && cps[k].value != '\n') {
            i = k - 1;  // "3.14", "?!x", an emoji inside a word
            continue;
        }
        After after = After::ends;
        if (!is_terminal(c) || ellipsis) {
            after = After::ends_before_capital;
        } else if (j - i == 1 && c == '.') {
            after = after_point(cps, i);
        }
        if (after == After::goes_on) {
            i = k - 1;
            continue;
        }
        if (after == After::ends_before_capital) {
            const std::optional<bool> capital = capital_follows(k);
            if (!capital) {
                return {std::nullopt, true};
            }
            if (!*capital) {
                i = k - 1;
                continue;
            }
        }
        return {k, false};
    }
    return {};
}

// Where to cut a sentence that is too long: after its last clause mark within the limit, else
// at its last blank, else at the limit. `cps` holds more than the limit.
std::size_t long_cut(const std::vector<CodePoint>& cps) {
    const std::size_t limit = SentenceSplitter::k_max_sentence_characters;
    for (std::size_t i = limit; i > 1; --i) {
        if (is_clause_mark(cps[i - 1].value) && is_blank(cps[i].value)) {
            return i;
        }
    }
    for (std::size_t i = limit; i > 1; --i) {
        if (is_blank(cps[i].value)) {
            return i;
        }
    }
    return limit;
}

}  // namespace

std::vector<std::string> SentenceSplitter::feed(std::string_view piece) {
    m_pending.append(piece);
    return take(false);
}

std::vector<std::string> SentenceSplitter::finish() {
    std::vector<std::string> out = take(true);
    m_pending.clear();
    return out;
}

std::vector<std::string> SentenceSplitter::take(bool final) {
    std::vector<std::string> out;
    const auto emit = [&](std::size_t bytes) {
        const std::string_view sentence = trimmed(std::string_view(m_pending).substr(0, bytes));
        if (!sentence.empty()) {
            out.emplace_back(sentence);
        }
        m_pending.erase(0, bytes);
    };
    for (;;) {
        std::size_t decoded = 0;
        const std::vector<CodePoint> cps = decode(m_pending, final, decoded);
        if (cps.empty()) {
            return out;
        }
        const Scan scan = first_end(cps, final);
        std::size_t end = scan.end.value_or(cps.size());
        if (end > k_max_sentence_characters) {
            end = long_cut(cps);
        } else if (!scan.end && !final) {
            return out;  // the sentence goes on in what has not arrived yet
        }
        emit(end < cps.size() ? cps[end].at : decoded);
    }
}

}  // namespace tovrin
