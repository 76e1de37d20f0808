// Any reply, however it arrives: the splitter never crashes, loses or repeats nothing but the
// blanks around sentences, keeps every sentence within the limit, never cuts inside a UTF-8
// sequence of valid text, and cuts the same sentences whatever the pieces (the first byte
// chooses the piece size).
#include "voice/sentence_splitter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Sentences = std::vector<std::string>;

// Feeds text in pieces of the given number of bytes, so a piece may end inside a UTF-8 sequence.
// piece must be above zero or the loop would not advance; substr() shortens the last one. finish()
// then gives what the splitter still held.
Sentences split(std::string_view text, std::size_t piece) {
    tovrin::SentenceSplitter splitter;
    Sentences out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        for (std::string& s : splitter.feed(text.substr(at, piece))) {
            out.push_back(std::move(s));
        }
    }
    for (std::string& s : splitter.finish()) {
        out.push_back(std::move(s));
    }
    return out;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string without_blanks(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (!blank(c)) {
            out += c;
        }
    }
    return out;
}

// The lead byte gives the length and the rest must be continuation bytes. For E2 82 AC, E2 gives 3
// and both others pass; E2 82 alone fails because 0 + 3 > 2.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t n = lead < 0x80             ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                              : (lead & 0xF8) == 0xF0 ? 4
                                                      : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // One more than the size puts everything into one feed and keeps the step above zero for empty
    // text.
    const Sentences whole = split(text, text.size() + 1);
    // Pieces of 1 to 16 bytes: a first byte of 35 gives 1 + 3 = 4.
    if (split(text, 1 + data[0] % 16) != whole) {
        std::abort();
    }
    std::string joined;
    for (const std::string& s : whole) {
        // The empty test comes first because front() and back() need a character.
        if (s.empty() || blank(s.front()) || blank(s.back())) {
            std::abort();
        }
        // Input that is not valid UTF-8 is excused from both the validity and the length check.
        if (valid_utf8(text) &&
            (!valid_utf8(s) ||
             code_points(s) > tovrin::SentenceSplitter::k_max_sentence_characters)) {
            std::abort();
        }
        joined += s;
    }
    if (without_blanks(joined) != without_blanks(text)) {
        std::abort();
    }
    return 0;
}
