#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tovrin {

// What stands in the place of a secret in anything the program prints or shows.
inline constexpr std::string_view k_redaction_mark = "[key]";

// Any piece of a secret at least this long gives it away.
inline constexpr std::size_t k_secret_run = 10;

// The program's secrets (the chat key, the speech key) and what takes them out of a text.
//
// A text loses every run of k_secret_run or more consecutive characters of any secret, and
// every whole occurrence of a secret shorter than that, wherever it stands as written or once
// decoded: percent-encoding (%5F), HTML entities (&#95; &#x5f; &lt; ...) and JSON \u escapes
// are read as the characters they stand for, and a match among them takes out the encoded
// span it came from. Each maximal taken-out span becomes one k_redaction_mark.
//
// One pass over the text, never over its own output, so it ends for any secret (even one that
// is part of the mark) and its time grows with the text's length. Should a secret hold the
// mark's own characters so that what is left around a mark spells a run of it again, the
// whole text is withheld and only the mark remains.
//
// Immutable once made: safe to share between threads.
class Secrets {
public:
    Secrets() = default;
    explicit Secrets(std::vector<std::string> secrets);  // empty ones are ignored

    bool empty() const { return m_long.empty() && m_short.empty(); }
    std::string redact(std::string_view text) const;

private:
    // Marks, in `marked` (one flag per byte of `text`), what of `text` gives a secret away;
    // the short secrets too when `whole`.
    void mark(std::string_view text, std::vector<char>& marked, bool whole) const;
    // Whether a run of a long secret is left in `text`.
    bool gives_away(std::string_view text) const;

    std::vector<std::string> m_long;         // k_secret_run characters or more
    std::vector<std::string> m_short;        // shorter: taken out only whole
    std::unordered_set<std::string> m_runs;  // every k_secret_run-long piece of the long ones
};

// The same for a one-off list of secrets (a client redacting what a service sent back).
std::string redacted(std::string_view text, std::initializer_list<std::string_view> secrets);

}  // namespace tovrin
