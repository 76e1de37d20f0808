#pragma once

#include "common/http_request.h"
#include "conversation/ports.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>
#include <stop_token>
#include <string>

namespace tovrin {

inline constexpr const char* k_chat_model = "llama-3.3-70b-versatile";
inline constexpr int k_chat_max_tokens = 200;

struct ChatConfig {
    std::string api_key;  // empty: every request fails and says how to set it
    QUrl url;
    QSslConfiguration tls;
    HttpLimits limits;
};

// The chat client created once at start-up: the configured key, endpoint, trusted CAs and
// time-outs. Each conversation opens its own session on its worker thread.
class ChatService {
public:
    explicit ChatService(ChatConfig config);

    // Worker thread. The session's network objects belong to the calling thread and keep
    // their connection for the conversation. `stop` abandons a request in flight.
    std::unique_ptr<ChatClient> open_session(std::stop_token stop) const;

private:
    std::shared_ptr<const ChatConfig> m_config;
};

// The request body: exactly model, messages (role and content) and max_tokens.
QByteArray chat_request_body(const History& history);

// The reply text of a 200 response: choices[0].message.content. Throws std::runtime_error
// ("malformed response", "no content") otherwise.
std::string chat_reply_content(const QByteArray& body);

// What a refused request says: "HTTP <status>: <the service's own message>", bounded in
// length and free of control characters; never the raw body of a response that has no
// message of its own.
std::string chat_status_message(const HttpResponse& response);

}  // namespace tovrin
