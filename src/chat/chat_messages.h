#pragma once

// What goes over the wire to and from the chat service, as pure functions.

#include "common/http_response.h"
#include "conversation/ports.h"

#include <QByteArray>
#include <QUrl>

#include <optional>
#include <string>

namespace tovrin {

inline constexpr const char* k_chat_model = "llama-3.3-70b-versatile";
inline constexpr int k_chat_max_tokens = 200;

// The request body: exactly model, messages (role and content) and max_tokens; with
// `stream`, also "stream": true.
QByteArray chat_request_body(const History& history, const std::string& model = k_chat_model,
                             bool stream = false);

// The reply text of a 200 response: choices[0].message.content. Throws std::runtime_error
// ("malformed response", "no content", "the reply is longer than 20000 characters") otherwise.
std::string chat_reply_content(const QByteArray& body);

// What a refused request says: "HTTP <status>: <the service's own message>", bounded in
// length and free of control characters; never the raw body of a response that has no
// message of its own.
std::string chat_status_message(const HttpResponse& response);

// What a redirect says: "HTTP 307: redirected to evil.example, not followed", or nullopt when
// the answer is no redirect (not a 3xx, or a 3xx with no Location naming a host).
std::optional<std::string> chat_redirect_message(const HttpResponse& response,
                                                 const QUrl& request_url);

}  // namespace tovrin
