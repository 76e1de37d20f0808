#pragma once

// What goes over the wire to and from the chat service, as pure functions.

#include "common/http_response.h"
#include "conversation/ports.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

inline constexpr const char* k_chat_model = "llama-3.3-70b-versatile";
inline constexpr int k_chat_max_tokens = 200;

// With max_tokens at 200 a real reply is a few hundred characters, a few thousand at the very
// most. The window types a reply one character at a time, each costing time in proportion to
// what is already typed, so a far longer text (a broken or hostile peer) would keep it busy
// for many minutes: such a reply is refused.
inline constexpr std::size_t k_max_reply_characters = 20'000;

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

// `text` as one printable console line of at most `limit` bytes (and "..." when cut): control
// characters become spaces, and a cut never falls inside a UTF-8 sequence.
std::string printable(std::string_view text, std::size_t limit);

// What a redirect says: "HTTP 307: redirected to evil.example, not followed", or nullopt when
// the answer is no redirect (not a 3xx, or a 3xx with no Location naming a host).
std::optional<std::string> chat_redirect_message(const HttpResponse& response,
                                                 const QUrl& request_url);

}  // namespace tovrin
