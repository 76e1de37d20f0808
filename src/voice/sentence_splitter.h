#pragma once

// Cuts a reply into sentences while it is still arriving, so that each sentence can be
// synthesised as soon as it is complete. A pure function of the text: no clock, no device.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// A sentence ends:
// - after "!", "?" or "." (and any closing quotes or brackets) followed by a blank, except
//   after a title or a common abbreviation ("Dr.", "e.g.") or an initial ("J."); a number's
//   point ("3.14") is never followed by a blank, so it never ends one;
// - after an ellipsis ("...", "…"), "etc." or an emoji only when a capital letter follows the
//   blank, since a sentence goes on after them as often as not;
// - at a line break.
// A sentence longer than k_max_sentence_characters code points is cut at its last clause mark
// (",", ";", ":", a dash) within the limit, else at its last blank, else at the limit. A reply
// without final punctuation ends its last sentence when it ends. Sentences come out trimmed,
// never empty, and never split inside a UTF-8 sequence. Any thread, one at a time.
class SentenceSplitter {
public:
    static constexpr std::size_t k_max_sentence_characters = 250;

    // The sentences that `piece`, the next piece of the reply, completes, in order.
    std::vector<std::string> feed(std::string_view piece);

    // The reply is complete: what is left, as sentences.
    std::vector<std::string> finish();

private:
    std::vector<std::string> take(bool final);

    std::string m_pending;
};

}  // namespace tovrin
