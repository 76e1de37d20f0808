#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QUrl>

#include <optional>
#include <string>

namespace tovrin {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// An HTTP answer, whatever its status.
struct HttpResponse {
    int status = 0;
    QByteArray reason;  // the status line's reason phrase
    QByteArray body;    // empty when a body sink took it
    HttpHeaders headers;

    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
};

// What the client reads of an answer's head itself; each function takes one line as the
// server sent it, with or without its CR LF, and trusts nothing in it.

struct StatusLine {
    int status = 0;
    QByteArray reason;
};
// "HTTP/1.1 404 Not Found": the three-digit status (100 to 999) and the reason phrase.
// nullopt when the line is not a status line.
std::optional<StatusLine> parse_status_line(QByteArrayView line);

// "Name: value": the name, and the value without the blanks around it. nullopt when the line
// has no colon or no name, or the name holds a blank or a control character.
std::optional<QPair<QByteArray, QByteArray>> parse_header_line(QByteArrayView line);

// The host a redirect points to: its Location resolved against the request's URL, in ASCII
// (an international name in its encoded form), at most 253 characters. "" when the answer has
// no Location or it names no host.
std::string redirect_host(const HttpResponse& response, const QUrl& request_url);

}  // namespace tovrin
