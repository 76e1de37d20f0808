/*
 * Turns the bytes of a streamed reply into pieces of text. feed() passes them to the event reader,
 * take() interprets each completed event, and the text it returns reaches the callback before the
 * next event is looked at. The end mark, the finish reason and the character count persist between
 * calls. Once the body has ended, finish() judges from them, and from what the reader still holds,
 * whether the reply was complete.
 */
#include "chat/chat_stream.h"

#include "chat/chat_messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tovrin {

namespace {

constexpr std::size_t k_max_message = 300;

// What the service says when it stops a reply it had begun.
ChatStreamError service_error(const QJsonValue& error) {
    const QJsonValue message = error.toObject().value(QStringLiteral("message"));
    const std::string said =
        message.isString() ? message.toString().toStdString() : std::string("no reason given");
    return ChatStreamError("the service broke off the reply: " + printable(said, k_max_message));
}

}  // namespace

void ChatStreamDecoder::feed(std::string_view bytes,
                             const std::function<void(std::string_view)>& on_piece) {
    if (m_done) {
        return;
    }
    std::vector<ServerEvent> events;
    try {
        events = m_reader.feed(bytes);
    } catch (const EventTooLarge& e) {
        // The reader's text completes the sentence: "the reply's stream sent an event larger than
        // 1024 KiB".
        throw ChatStreamError(std::string("the reply's stream sent ") + e.what());
    }
    for (const ServerEvent& event : events) {
        // One batch of bytes can hold [DONE] and further events; those behind it are dropped.
        if (m_done) {
            return;
        }
        if (const std::string piece = take(event); !piece.empty()) {
            on_piece(piece);
        }
    }
}

std::string ChatStreamDecoder::take(const ServerEvent& event) {
    // Events the service names for its own purposes (keep-alives, metadata) carry no reply;
    // an unnamed event is the default "message".
    const bool error_event = event.type == "error";
    if (!event.type.empty() && event.type != "message" && !error_event) {
        return {};
    }
    if (event.data == "[DONE]") {
        m_done = true;
        return {};
    }
    // An error event goes on even without data, since its name alone means the reply has failed.
    if (event.data.empty() && !error_event) {
        return {};
    }
    QJsonParseError parse{};
    // fromRawData() does not copy, so the array must not outlive event.data; it is needed only
    // during this parse.
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(event.data.data(), static_cast<qsizetype>(event.data.size())),
        &parse);
    // Tested before the parse result, so that an error event whose data is not JSON is still
    // reported as the service breaking off, with "no reason given".
    if (error_event || (doc.isObject() && doc.object().contains(QStringLiteral("error")))) {
        const QJsonObject o = doc.object();
        // The message may sit inside an "error" object or at the top level: an error event
        // carrying {"message":"busy"} ends as "the service broke off the reply: busy".
        throw service_error(o.contains(QStringLiteral("error")) ? o.value(QStringLiteral("error"))
                                                                : QJsonValue(o));
    }
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        throw ChatStreamError("malformed response");
    }
    const QJsonObject chunk = doc.object();
    const QJsonValue choices = chunk.value(QStringLiteral("choices"));
    if (!choices.isArray()) {
        throw ChatStreamError("malformed response");
    }
    if (choices.toArray().isEmpty()) {
        return {};  // a chunk of usage figures alone
    }
    const QJsonObject choice = choices.toArray().at(0).toObject();
    const QJsonValue reason = choice.value(QStringLiteral("finish_reason"));
    // Chunks with a null or absent reason leave the stored one alone.
    if (reason.isString()) {
        m_finish_reason = reason.toString().toStdString();
    }
    const QJsonValue content =
        choice.value(QStringLiteral("delta")).toObject().value(QStringLiteral("content"));
    if (!content.isString()) {
        return {};  // the role alone, or the last chunk's empty delta
    }
    const QString piece = content.toString();
    // The count runs over the whole stream and is checked before the piece is returned: at 19,990
    // characters, a piece of 20 makes 20,010 and throws without being handed over.
    m_characters += static_cast<std::size_t>(piece.toUcs4().size());
    if (m_characters > k_max_reply_characters) {
        throw ChatStreamError("the reply is longer than " + std::to_string(k_max_reply_characters) +
                              " characters");
    }
    return piece.toStdString();
}

void ChatStreamDecoder::finish() const {
    // A finish reason stands in for a missing [DONE], but not when the body stopped inside a
    // further event.
    if (m_done || (!m_finish_reason.empty() && !m_reader.mid_event())) {
        return;
    }
    throw ChatStreamError("the server closed the connection mid-response");
}

}  // namespace tovrin
