/*
 * Sends a conversation history to a chat endpoint and delivers the reply either whole or in pieces
 * as it arrives. Both ways go through send, which builds the request, applies the limits and the
 * session's stop token, and returns only on status 200. Transport errors, other statuses and
 * unreadable replies surface as ChatFailure under one shared prefix. Sessions share one immutable
 * configuration with the service that opened them, so they may outlive it.
 */
#include "chat/chat_client.h"

#include "chat/chat_stream.h"
#include "common/endpoint.h"
#include "common/redact.h"
#include "conversation/chat_failure.h"

#include <optional>
#include <stdexcept>

namespace tovrin {

namespace {

constexpr const char* k_prefix = "chat request failed: ";

// A streamed reply wraps every few characters in an event of a couple of hundred bytes: a
// reply at the 20000-character cap is a few MB of events.
constexpr qint64 k_max_stream_bytes = 8 << 20;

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

}  // namespace

// The trust settings are read through m_config because the parameter has been moved from by then;
// m_config must therefore be initialised before m_http, and config must not be null.
ChatSession::ChatSession(std::shared_ptr<const ChatConfig> config, std::stop_token stop)
    : m_config(std::move(config)), m_stop(std::move(stop)), m_http(m_config->trust) {}

HttpResponse ChatSession::send(const History& history, bool stream, const BodySink& sink) {
    const ChatConfig& config = *m_config;
    // A local model server needs no key; anywhere else a request without one is pointless.
    if (config.api_key.empty() && !is_loopback_host(config.url)) {
        throw ChatFailure(
            ChatFailure::Kind::no_key,
            std::string(k_prefix) + "no API key: set GROQ_API_KEY and start TovrinAI again");
    }
    HttpRequest request;
    request.method = "POST";
    request.url = config.url;
    request.headers = {
        {"Content-Type", "application/json"},
        // A server that does not stream answers a streamed request whole.
        {"Accept", stream ? "text/event-stream, application/json" : "application/json"},
        {"User-Agent", "TovrinAI/1.1"}};
    // The key can be empty here only for a loopback host, and then no Authorization header is
    // sent.
    if (!config.api_key.empty()) {
        request.headers.append(
            {"Authorization", "Bearer " + QByteArray::fromStdString(config.api_key)});
    }
    request.body = chat_request_body(history, config.model, stream);
    // A copy, so raising the body limit for a stream leaves the shared configuration as it was.
    HttpLimits limits = config.limits;
    if (stream) {
        limits.max_body = k_max_stream_bytes;
    }

    HttpResponse response;
    try {
        response = m_http.send(request, limits, m_stop, sink);
    } catch (const TransportError& e) {
        throw ChatFailure(ChatFailure::Kind::failing,
                          k_prefix + redacted(e.what(), {config.api_key}));
    } catch (const ChatFailure&) {
        // Rethrown untouched, so it keeps its kind and does not get the prefix twice.
        throw;
    } catch (const std::exception& e) {
        // What the body's reader threw.
        throw ChatFailure(ChatFailure::Kind::failing,
                          k_prefix + redacted(e.what(), {config.api_key}));
    }
    // Even another success code such as 204 goes on to the failure path.
    if (response.status == 200) {
        return response;
    }
    // The service may quote the key; it goes before the message is shortened, so that no
    // piece of it is left either.
    const auto without_key = [&](const QByteArray& text) {
        return QByteArray::fromStdString(redacted(text.toStdString(), {config.api_key}));
    };
    response.reason = without_key(response.reason);
    response.body = without_key(response.body);
    for (auto& header : response.headers) {
        header.second = without_key(header.second);
    }
    // Checked before the status is mapped to a kind. The message is redacted again because
    // config.url, which also goes into the call, has not been through without_key.
    if (const auto redirect = chat_redirect_message(response, config.url)) {
        throw ChatFailure(ChatFailure::Kind::failing,
                          k_prefix + redacted(*redirect, {config.api_key}));
    }
    throw ChatFailure(failure_kind(response.status), k_prefix + chat_status_message(response),
                      response.status == 429
                          ? response.header("retry-after").trimmed().toStdString()
                          : std::string());
}

std::string ChatSession::complete(const History& history) {
    // Outside the try, so a failure from send passes as it is and only an unreadable reply is
    // wrapped below.
    const HttpResponse response = send(history, false, {});
    try {
        return chat_reply_content(response.body);
    } catch (const std::exception& e) {
        throw ChatFailure(ChatFailure::Kind::failing, std::string(k_prefix) + e.what());
    }
}

void ChatSession::stream(const History& history,
                         const std::function<void(std::string_view)>& on_bytes) {
    send(history, true, on_bytes);
}

// The first byte that is not whitespace settles the format for the whole answer: '{' means one
// JSON reply, collected and parsed at the end, while anything else, such as "data: ...", goes to
// the event decoder as it arrives. If the stream fails midway, on_piece may already have been
// given part of the reply.
void ChatSession::stream_reply(const History& history,
                               const std::function<void(std::string_view)>& on_piece) {
    ChatStreamDecoder decoder;
    std::optional<bool> whole;  // the answer is one JSON reply, not events
    std::string whole_body;
    try {
        stream(history, [&](std::string_view bytes) {
            if (!whole) {
                const auto first = bytes.find_first_not_of(" \t\r\n");
                // Still undecided after a blank chunk, which is dropped; the next chunk is
                // examined in turn.
                if (first == std::string_view::npos) {
                    return;
                }
                whole = bytes[first] == '{';
            }
            if (*whole) {
                whole_body += bytes;
            } else {
                decoder.feed(bytes, on_piece);
            }
        });
        // An answer with nothing but whitespace leaves the format unset and is finished as an
        // event stream.
        if (!whole.value_or(false)) {
            decoder.finish();
            return;
        }
        if (const std::string reply = chat_reply_content(QByteArray::fromStdString(whole_body));
            !reply.empty()) {
            on_piece(reply);
        }
    } catch (const ChatFailure&) {
        throw;
    } catch (const std::exception& e) {
        // Reached by errors raised after the transfer, from finishing the decoder, parsing the
        // whole reply or handing it over.
        throw ChatFailure(ChatFailure::Kind::failing, std::string(k_prefix) + e.what());
    }
}

ChatService::ChatService(ChatConfig config)
    : m_config(std::make_shared<const ChatConfig>(std::move(config))) {}

std::unique_ptr<ChatSession> ChatService::open_session(std::stop_token stop) const {
    return std::make_unique<ChatSession>(m_config, std::move(stop));
}

}  // namespace tovrin
