/*
 * Builds HTTP responses for the fake services, both ordinary ones and those a scripted failure
 * calls for. failure_answer() returns early for failures that need a special wire form; for the
 * rest it picks a base response, lays the failure's reason and headers over it, and sets the
 * closing action last. The service-specific parts come in as callbacks, so nothing here depends on
 * one service's error format. describe() turns the result into a short text.
 */
#include "e2e/fake_services/http_answer.h"

#include <QDateTime>
#include <QLocale>

#include <array>

namespace tovrin::fake {

namespace {

struct Reason {
    int status;
    const char* phrase;
};

constexpr std::array k_reasons{
    Reason{200, "OK"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{408, "Request Timeout"},
    Reason{409, "Conflict"},
    Reason{413, "Request Entity Too Large"},
    Reason{422, "Unprocessable Entity"},
    Reason{429, "Too Many Requests"},
    Reason{500, "Internal Server Error"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
    Reason{504, "Gateway Timeout"},
};

}  // namespace

// A status missing from the table is still usable and just gets "Unknown" as its phrase.
QByteArray reason_phrase(int status) {
    for (const Reason& r : k_reasons) {
        if (r.status == status) {
            return r.phrase;
        }
    }
    return "Unknown";
}

test::FakeResponse http_answer(int status, const QByteArray& content_type, QByteArray body) {
    test::FakeResponse r;
    r.status = status;
    r.reason = reason_phrase(status);
    r.headers.emplace_back("Date", http_date());
    r.headers.emplace_back("Content-Type", content_type);
    r.body = std::move(body);
    return r;
}

test::FakeResponse failure_answer(const Failure& failure, const QByteArray& content_type,
                                  const std::function<test::FakeResponse(int status)>& usual_error,
                                  const std::function<test::FakeResponse()>& normal) {
    test::FakeResponse r;
    // The cases that return here skip the overrides further down, so the failure's own reason and
    // headers have no effect on them.
    switch (failure.action) {
        case Failure::Action::stall:
            r.action = test::FakeResponse::Action::stall;
            return r;
        case Failure::Action::close:
            r.action = test::FakeResponse::Action::close;
            return r;
        case Failure::Action::huge_body:
            if (failure.chunked) {
                // Sent as it goes, never held whole.
                constexpr qint64 k_chunk = 64 * 1024;
                // The chunk size line is hexadecimal: 10000 is 65536, the same as k_chunk. Change
                // one and the other must follow, or the chunk framing breaks.
                r = test::endless("HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
                                      "\r\nTransfer-Encoding: chunked\r\n\r\n",
                                  "10000\r\n" + QByteArray(k_chunk, ' ') + "\r\n");
                // Division rounds down to whole chunks, so a size of 200000 sends 3 chunks, or
                // 196608 bytes. The tail is the zero-length chunk that ends the body properly.
                r.repeat = static_cast<int>(failure.size / k_chunk);
                r.tail = "0\r\n\r\n";
                return r;
            }
            // Unlike the chunked form, this holds the full body in memory.
            r = http_answer(200, content_type, QByteArray(failure.size, ' '));
            return r;
        case Failure::Action::redirect:
            r = http_answer(failure.status, "text/html", "<html>Moved</html>");
            r.headers.emplace_back("Location", failure.location);
            return r;
        // The filler contains no line break, so the header line never ends and a client never
        // reaches the body.
        case Failure::Action::endless_header:
            return test::endless(
                "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nX-Endless: ",
                QByteArray(16 * 1024, 'a'));
        case Failure::Action::endless_chunk_line:
            // A chunk size, then a chunk extension that never reaches its line's end.
            return test::endless("HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
                                     "\r\nTransfer-Encoding: chunked\r\n\r\n1;x=",
                                 QByteArray(16 * 1024, 'b'));
        default:
            break;
    }
    // A given body comes first, with status 0 read as 200. Without a body, status 0 means the
    // normal answer, and another status, say 503, means the service's usual error for it.
    if (failure.body) {
        r = http_answer(failure.status != 0 ? failure.status : 200, content_type, *failure.body);
    } else if (failure.status == 0) {
        r = normal();
    } else {
        r = usual_error(failure.status);
    }
    if (!failure.reason.isEmpty()) {
        r.reason = failure.reason;
    }
    // Header names ignore case, so the old entry is removed before the new one is added. A
    // scripted "Retry-After: 5" thus replaces an existing "retry-after: 1" instead of standing
    // beside it.
    for (const auto& [name, value] : failure.headers) {
        r.headers.removeIf(
            [&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
        r.headers.emplace_back(name, value);
    }
    // The response is complete by now; only the way it is delivered changes.
    if (failure.action == Failure::Action::close_mid_body) {
        r.action = test::FakeResponse::Action::close_mid_body;
    }
    return r;
}

// Plain responses are described by their number alone, such as "429". The switch has no default,
// so a compiler can warn when an action is added without a case.
QString describe(const test::FakeResponse& response) {
    switch (response.action) {
        case test::FakeResponse::Action::stall:
            return QStringLiteral("stall");
        case test::FakeResponse::Action::close:
            return QStringLiteral("close");
        case test::FakeResponse::Action::close_mid_body:
            return QStringLiteral("close_mid_body %1").arg(response.status);
        case test::FakeResponse::Action::stream:
            return QStringLiteral("stream");
        case test::FakeResponse::Action::respond:
            break;
    }
    return QString::number(response.status);
}

// The C locale keeps day and month names English on any machine. GMT is quoted as literal text, so
// the time has to be UTC already; a negative offset gives a date in the past.
QByteArray http_date(qint64 offset_s) {
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(offset_s);
    return QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

}  // namespace tovrin::fake
