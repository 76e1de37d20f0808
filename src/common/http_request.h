#pragma once

#include "common/http_response.h"

#include <QByteArray>
#include <QNetworkReply>

#include <chrono>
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

// Sends one request with `nam` and blocks the calling thread (a worker, which owns `nam`)
// until the answer is complete. Any HTTP status comes back as a response; transport failures,
// time-outs, a body over `limits.max_body` and a stop requested on `stop` throw TransportError.
HttpResponse http_request(QNetworkAccessManager& nam, const QNetworkRequest& request,
                          const QByteArray& verb, const QByteArray& body, const HttpLimits& limits,
                          std::stop_token stop);

}  // namespace tovrin
