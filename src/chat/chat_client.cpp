#include "chat/chat_client.h"

#include "common/redact.h"
#include "conversation/chat_failure.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <stdexcept>

namespace tovrin {

namespace {

constexpr const char* k_prefix = "chat request failed: ";

ChatFailure::Kind failure_kind(int status) {
    switch (status) {
        case 401:
            return ChatFailure::Kind::key_rejected;
        case 413:
            return ChatFailure::Kind::too_long;
        case 429:
            return ChatFailure::Kind::rate_limited;
        default:
            return ChatFailure::Kind::failing;
    }
}

class ChatSession final : public ChatClient {
public:
    ChatSession(std::shared_ptr<const ChatConfig> config, std::stop_token stop)
        : m_config(std::move(config)), m_stop(std::move(stop)) {}

    std::string complete(const History& history) override {
        if (m_config->api_key.empty()) {
            throw ChatFailure(
                ChatFailure::Kind::no_key,
                std::string(k_prefix) + "no API key: set GROQ_API_KEY and start TovrinAI again");
        }
        QNetworkRequest request(m_config->url);
        request.setSslConfiguration(m_config->tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("User-Agent", "TovrinAI/1.1");
        request.setRawHeader("Authorization",
                             QByteArray("Bearer ") + QByteArray::fromStdString(m_config->api_key));
        HttpResponse response;
        try {
            response = http_request(m_nam, request, "POST", chat_request_body(history),
                                    m_config->limits, m_stop);
        } catch (const TransportError& e) {
            throw ChatFailure(ChatFailure::Kind::failing,
                              k_prefix + redacted(e.what(), {m_config->api_key}));
        }
        if (response.status != 200) {
            // The service may quote the key; it goes before the message is shortened, so that
            // no piece of it is left either.
            const auto without_key = [&](const QByteArray& text) {
                return QByteArray::fromStdString(redacted(text.toStdString(), {m_config->api_key}));
            };
            response.reason = without_key(response.reason);
            response.body = without_key(response.body);
            for (auto& header : response.headers) {
                header.second = without_key(header.second);
            }
            throw ChatFailure(
                failure_kind(response.status), k_prefix + chat_status_message(response),
                response.status == 429 ? response.header("retry-after").trimmed().toStdString()
                                       : std::string());
        }
        try {
            return chat_reply_content(response.body);
        } catch (const std::exception& e) {
            throw ChatFailure(ChatFailure::Kind::failing, std::string(k_prefix) + e.what());
        }
    }

private:
    std::shared_ptr<const ChatConfig> m_config;
    std::stop_token m_stop;
    QNetworkAccessManager m_nam;
};

}  // namespace

ChatService::ChatService(ChatConfig config)
    : m_config(std::make_shared<const ChatConfig>(std::move(config))) {}

std::unique_ptr<ChatClient> ChatService::open_session(std::stop_token stop) const {
    return std::make_unique<ChatSession>(m_config, std::move(stop));
}

}  // namespace tovrin
