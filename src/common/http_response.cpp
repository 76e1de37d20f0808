/*
 * Reads the parts of an HTTP answer's head from raw bytes: a status line, a header line, and the
 * host a redirect names. The two parsers strip the line end first, work on views into the caller's
 * bytes and copy only what they return. A line that does not fit gives nullopt, not a half-filled
 * result. redirect_host takes the Location through HttpResponse::header, so a second Location is
 * ignored.
 */
#include "common/http_response.h"

namespace tovrin {

namespace {

QByteArrayView without_line_end(QByteArrayView line) {
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r')) {
        line.chop(1);
    }
    return line;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed_blanks(QByteArrayView text) {
    while (!text.isEmpty() && is_blank(text.front())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && is_blank(text.back())) {
        text.chop(1);
    }
    return text;
}

}  // namespace

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

std::optional<StatusLine> parse_status_line(QByteArrayView line) {
    line = without_line_end(line);
    // "HTTP/" version SP three digits, then SP and the reason (which may be empty or missing).
    if (!line.startsWith("HTTP/")) {
        return std::nullopt;
    }
    const qsizetype space = line.indexOf(' ');
    // space + 4 is the size up to and including the third digit, which keeps the slice below in
    // range: in "HTTP/1.1 404" the space is at 8 and the size is exactly 12.
    if (space < 0 || line.size() < space + 4) {
        return std::nullopt;
    }
    const QByteArrayView digits = line.sliced(space + 1, 3);
    if (!is_digit(digits[0]) || !is_digit(digits[1]) || !is_digit(digits[2]) ||
        (line.size() > space + 4 && line[space + 4] != ' ')) {
        return std::nullopt;
    }
    StatusLine out;
    out.status = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
    if (out.status < 100) {
        return std::nullopt;
    }
    if (line.size() > space + 5) {
        out.reason = trimmed_blanks(line.sliced(space + 5)).toByteArray();
    }
    return out;
}

std::optional<QPair<QByteArray, QByteArray>> parse_header_line(QByteArrayView line) {
    line = without_line_end(line);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
        return std::nullopt;
    }
    const QByteArrayView name = line.first(colon);
    for (const char c : name) {
        // Without the cast, a byte above 0x7f would be negative where char is signed and be
        // refused as a control character.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    return QPair<QByteArray, QByteArray>(name.toByteArray(),
                                         trimmed_blanks(line.sliced(colon + 1)).toByteArray());
}

std::string redirect_host(const HttpResponse& response, const QUrl& request_url) {
    const QByteArray location = response.header("Location");
    if (location.isEmpty()) {
        return {};
    }
    // A relative Location keeps the request's host: "/login" resolved against a URL on example.org
    // gives example.org.
    const QUrl target = request_url.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
    std::string host = target.isValid() ? target.host(QUrl::FullyEncoded).toStdString() : "";
    for (const char c : host) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            return {};
        }
    }
    if (host.size() > 253) {
        host.resize(253);
    }
    return host;
}

}  // namespace tovrin
