/*
 * Builds the JSON body of a chat request and turns the answer into either the reply text or a
 * one-line account of what went wrong. The functions share no state, and each works from its
 * arguments alone. chat_reply_content() throws when there is no usable reply, while the status and
 * redirect functions return their text for the caller to report. The service's error message,
 * reason phrase and retry-after value pass through printable() with a limit of their own before
 * they join a message.
 */
#include "chat/chat_messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace tovrin {

namespace {

constexpr std::size_t k_max_message = 300;

}  // namespace

// The service's words may end up on the console.
std::string printable(std::string_view text, std::size_t limit) {
    // A cut means text is longer than limit, so text[limit], the first byte to be dropped, exists.
    // While that byte continues a UTF-8 sequence the cut moves back: "aé" (61 C3 A9) with a limit
    // of 2 steps back to 1 and gives "a...".
    const bool cut = text.size() > limit;
    if (cut) {
        while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
            --limit;
        }
        text = text.substr(0, limit);
    }
    std::string out;
    out.reserve(text.size() + 3);
    for (const char c : text) {
        // The cast matters where char is signed: without it the bytes of non-ASCII letters would
        // be negative, compare below 0x20 and turn into spaces.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    return cut ? out + "..." : out;
}

QByteArray chat_request_body(const History& history, const std::string& model, bool stream) {
    QJsonArray messages;
    for (const auto& m : history) {
        messages.append(
            QJsonObject{{QStringLiteral("role"), QString::fromStdString(m.role)},
                        {QStringLiteral("content"), QString::fromStdString(m.content)}});
    }
    QJsonObject body{{QStringLiteral("model"), QString::fromStdString(model)},
                     {QStringLiteral("messages"), messages},
                     {QStringLiteral("max_tokens"), k_chat_max_tokens}};
    if (stream) {
        body.insert(QStringLiteral("stream"), true);
    }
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
    // A value of the wrong type converts to an empty object and a missing key gives an undefined
    // value, so any gap along this path ends at the isString() check below.
    const QJsonValue content = choices.toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QStringLiteral("message"))
                                   .toObject()
                                   .value(QStringLiteral("content"));
    if (!content.isString()) {
        throw std::runtime_error("no content");
    }
    const QString reply = content.toString();
    // Counts code points rather than QString's UTF-16 units, so an emoji outside the basic plane
    // counts as one, not two. Exactly 20,000 still passes.
    if (static_cast<std::size_t>(reply.toUcs4().size()) > k_max_reply_characters) {
        throw std::runtime_error("the reply is longer than " +
                                 std::to_string(k_max_reply_characters) + " characters");
    }
    return reply.toStdString();
}

std::string chat_status_message(const HttpResponse& response) {
    std::string message = "HTTP " + std::to_string(response.status);
    // A body that is not a JSON object yields an empty one here, which leaves the reason phrase,
    // if there is one, to explain the status.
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

std::optional<std::string> chat_redirect_message(const HttpResponse& response,
                                                 const QUrl& request_url) {
    if (response.status < 300 || response.status > 399) {
        return std::nullopt;
    }
    const std::string host = redirect_host(response, request_url);
    if (host.empty()) {
        return std::nullopt;
    }
    return "HTTP " + std::to_string(response.status) + ": redirected to " + host + ", not followed";
}

}  // namespace tovrin
