#pragma once

#include "chat/chat_messages.h"
#include "common/http_request.h"
#include "conversation/ports.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>
#include <stop_token>
#include <string>

namespace tovrin {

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

}  // namespace tovrin
