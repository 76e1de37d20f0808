#pragma once

// A streamed chat reply ("stream": true) as a pure function of the bytes of its body: the
// server-sent events of OpenAI-compatible services, each a `chat.completion.chunk` whose
// choices[0].delta.content is the next piece of the reply, ended by `data: [DONE]`.

#include "chat/event_stream.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin {

// Why a stream cannot go on, in a person's words, fit to follow "chat request failed: ".
class ChatStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any thread, one at a time.
class ChatStreamDecoder {
public:
    // Reads `bytes`, handing each piece of the reply that they complete to `on_piece` at once,
    // in order (whole UTF-8 characters, never empty). After the end of the stream ([DONE])
    // nothing more is read. Throws ChatStreamError, after the pieces before the fault have
    // been handed over: a chunk that is not a chunk ("malformed response"), an `error` object
    // from the service (its message), a reply past the reply cap, an event past the event cap.
    // The decoder is of no further use after a throw.
    void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_piece);

    // The body has ended. Throws ChatStreamError("the server closed the connection
    // mid-response") unless the reply was complete: [DONE] came, or the last chunk said why
    // it finished (finish_reason) and nothing followed it.
    void finish() const;

    // Whether [DONE] has come.
    bool done() const { return m_done; }
    // The last chunk's finish_reason ("stop", "length"), or "".
    const std::string& finish_reason() const { return m_finish_reason; }

private:
    std::string take(const ServerEvent& event);

    EventStreamReader m_reader;
    bool m_done = false;
    std::string m_finish_reason;
    std::size_t m_characters = 0;
};

}  // namespace tovrin
