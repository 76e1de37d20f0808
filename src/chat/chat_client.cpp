#include "chat/chat_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <stdexcept>

namespace tovrin {

namespace {

constexpr std::size_t k_max_message = 300;
constexpr const char* k_prefix = "chat request failed: ";

// Printable, single-line and bounded: the service's words may end up on the console.
std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char c : text) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    return out;
}

std::string redacted(std::string text, const std::string& secret) {
    if (secret.empty()) {
        return text;
    }
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "[key]");
    }
    return text;
}

class ChatSession final : public ChatClient {
public:
    ChatSession(std::shared_ptr<const ChatConfig> config, std::stop_token stop)
        : m_config(std::move(config)), m_stop(std::move(stop)) {}

    std::string complete(const History& history) override {
        if (m_config->api_key.empty()) {
            throw std::runtime_error(std::string(k_prefix) +
                                     "no API key: set GROQ_API_KEY and start TovrinAI again");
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
            throw std::runtime_error(k_prefix + redacted(e.what(), m_config->api_key));
        }
        if (response.status != 200) {
            throw std::runtime_error(k_prefix +
                                     redacted(chat_status_message(response), m_config->api_key));
        }
        try {
            return chat_reply_content(response.body);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(k_prefix) + e.what());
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

QByteArray chat_request_body(const History& history) {
    QJsonArray messages;
    for (const auto& m : history) {
        messages.append(
            QJsonObject{{QStringLiteral("role"), QString::fromStdString(m.role)},
                        {QStringLiteral("content"), QString::fromStdString(m.content)}});
    }
    const QJsonObject body{{QStringLiteral("model"), QString::fromLatin1(k_chat_model)},
                           {QStringLiteral("messages"), messages},
                           {QStringLiteral("max_tokens"), k_chat_max_tokens}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::string chat_reply_content(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        throw std::runtime_error("malformed response");
    }
    const QJsonValue choices = doc.object().value(QStringLiteral("choices"));
    if (!choices.isArray() || choices.toArray().isEmpty()) {
        throw std::runtime_error("no content");
    }
    const QJsonValue content = choices.toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QStringLiteral("message"))
                                   .toObject()
                                   .value(QStringLiteral("content"));
    if (!content.isString()) {
        throw std::runtime_error("no content");
    }
    return content.toString().toStdString();
}

std::string chat_status_message(const HttpResponse& response) {
    std::string message = "HTTP " + std::to_string(response.status);
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    const QJsonValue service_message =
        doc.object().value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
    if (service_message.isString()) {
        message += ": " + printable(service_message.toString().toStdString(), k_max_message);
    } else if (!response.reason.isEmpty()) {
        message += ": " + printable(response.reason.toStdString(), 60);
    }
    const QByteArray retry_after = response.header("retry-after");
    if (response.status == 429 && !retry_after.isEmpty()) {
        message += " (retry after " + printable(retry_after.toStdString(), 20) + " s)";
    }
    return message;
}

}  // namespace tovrin
