#pragma once

#include "chat/chat_messages.h"
#include "common/http_client.h"
#include "conversation/ports.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrin {

struct ChatConfig {
    // Empty: every request fails and says how to set it, unless the URL's host is this
    // machine (a local model server), which is then asked with no Authorization at all.
    std::string api_key;
    QUrl url;
    HttpTrust trust;
    HttpLimits limits;
    std::string model = k_chat_model;
};

// One conversation's chat client: its own connection, kept from one request to the next.
// Made, used and destroyed on the conversation's worker thread.
class ChatSession final : public ChatClient {
public:
    ChatSession(std::shared_ptr<const ChatConfig> config, std::stop_token stop);

    // The reply to `history`. Throws ChatFailure ("chat request failed: ...") on any failure;
    // a redirect is one too, never followed.
    std::string complete(const History& history) override;

    // The same request with "stream": true. A 200 answer's body (server-sent events) goes to
    // `on_bytes` piece by piece as it arrives, split wherever the network split it; the chat
    // time-out bounds the whole stream and 8 MiB its size. Every other answer, a redirect, a
    // transport failure, a bound hit and what `on_bytes` throws become a ChatFailure as in
    // complete(). Returns when the server has ended the body.
    void stream(const History& history, const std::function<void(std::string_view)>& on_bytes);

    // The reply streamed, read as server-sent events: each piece of text goes to `on_piece` as
    // it arrives. Throws ChatFailure as complete() does, also for a stream that breaks off (a
    // cut before its end, an error object from the service), after the pieces before it. A
    // service that answers with the whole reply instead (a local server may not stream) is read
    // as complete() reads it, the reply handed over in one piece.
    void stream_reply(const History& history,
                      const std::function<void(std::string_view)>& on_piece) override;

private:
    HttpResponse send(const History& history, bool stream, const BodySink& sink);

    std::shared_ptr<const ChatConfig> m_config;
    std::stop_token m_stop;
    HttpSession m_http;
};

// The chat client created once at start-up: the configured key, endpoint, trusted CAs and
// time-outs. Each conversation opens its own session on its worker thread.
class ChatService {
public:
    explicit ChatService(ChatConfig config);

    // Worker thread. `stop` abandons a request in flight.
    std::unique_ptr<ChatSession> open_session(std::stop_token stop) const;

private:
    std::shared_ptr<const ChatConfig> m_config;
};

}  // namespace tovrin
