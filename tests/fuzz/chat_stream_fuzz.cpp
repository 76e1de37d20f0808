// Any body a chat service may stream: the decoder never crashes, hands over only whole UTF-8
// characters within the reply cap, and gives the same reply and the same failure however the
// body is cut (the first byte chooses the cut).
#include "chat/chat_messages.h"
#include "chat/chat_stream.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct Outcome {
    std::string reply;
    std::string failure;
    bool operator==(const Outcome&) const = default;
};

bool whole_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t n = lead < 0x80             ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                                                      : 4;
        if (i + n > s.size()) {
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

Outcome decode(std::string_view body, std::size_t cut) {
    tovrin::ChatStreamDecoder decoder;
    Outcome out;
    const auto on_piece = [&](std::string_view piece) {
        if (piece.empty() || !whole_utf8(piece)) {
            std::abort();
        }
        out.reply += piece;
    };
    try {
        decoder.feed(body.substr(0, cut), on_piece);
        decoder.feed(body.substr(cut), on_piece);
        decoder.finish();
    } catch (const tovrin::ChatStreamError& e) {
        out.failure = e.what();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = body.empty() ? 0 : data[0] % (body.size() + 1);
    const Outcome whole = decode(body, body.size());
    if (!(decode(body, cut) == whole)) {
        std::abort();
    }
    // At most the cap, in code points (continuation bytes are not counted).
    std::size_t characters = 0;
    for (const char c : whole.reply) {
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    if (characters > tovrin::k_max_reply_characters) {
        std::abort();
    }
    return 0;
}
