#pragma once

#include "common/http_response.h"

#include <QByteArray>
#include <QNetworkReply>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

class QNetworkAccessManager;
class QNetworkRequest;

namespace tovrin {

struct HttpLimits {
    std::chrono::milliseconds connect_timeout{10'000};  // until the connection is up (TLS done)
    std::chrono::milliseconds total_timeout{60'000};    // the whole exchange
    qint64 max_body = 1 << 20;                          // a longer body is a failure
};

// A request that got no HTTP answer. The message is in a person's words and never holds the
// URL (URLs may carry keys).
class TransportError : public std::runtime_error {
public:
    enum class Kind { connect, tls, timeout, abandoned, too_large, other };
    TransportError(Kind kind, const std::string& message)
        : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Takes the body of a successful answer piece by piece as it arrives. May throw to end the
// request: http_request then throws that exception on.
using BodySink = std::function<void(const QByteArray& piece)>;

// Sends one request with `nam` and blocks the calling thread (a worker, which owns `nam`)
// until the answer is complete. Any HTTP status comes back as a response; transport failures,
// time-outs, a body over `limits.max_body` and a stop requested on `stop` throw TransportError.
// With a `sink`, the body of a 2xx answer goes to it as it arrives instead of into the
// response (a streamed answer), still bounded as a whole by the time-out and the body cap.
HttpResponse http_request(QNetworkAccessManager& nam, const QNetworkRequest& request,
                          const QByteArray& verb, const QByteArray& body, const HttpLimits& limits,
                          std::stop_token stop, const BodySink& sink = {});

}  // namespace tovrin
