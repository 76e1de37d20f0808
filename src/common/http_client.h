#pragma once

// HTTP for the chat and recognition services and the voice's clock probe, on libcurl, bounded
// against whatever a peer sends: no redirect is followed, plain http goes to this machine
// only, every answer is held to a time-out and a size, and certificates are always verified.

#include "common/http_response.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrin {

struct HttpLimits {
    std::chrono::milliseconds connect_timeout{10'000};  // until the connection is up (TLS done)
    std::chrono::milliseconds total_timeout{60'000};    // the whole exchange, a stream included
    qint64 max_body = 1 << 20;                          // a longer body is a failure
};

// A request that got no usable HTTP answer. The message is in a person's words and never
// holds the URL (URLs may carry keys).
class TransportError : public std::runtime_error {
public:
    enum class Kind {
        connect,    // refused, host not found, no network, not connected within the time-out
        tls,        // the peer's certificate or the handshake failed
        timeout,    // the whole exchange took longer than its time-out
        abandoned,  // the conversation was superseded (its stop token)
        too_large,  // the body, or the head, is past its bound
        refused,    // we would not send it: plain http to another machine, another scheme
        other,      // closed early, malformed answer, ...
    };
    TransportError(Kind kind, const std::string& message)
        : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Which certification authorities a peer's certificate may chain to: the system's (its bundle
// file and its directory of hashed certificates), plus an extra CA when one is configured.
// Made once at start-up and shared by every session.
class HttpTrust {
public:
    // The system's CAs alone.
    HttpTrust();
    // The system's CAs and the certificates in `extra_ca_file` (PEM) when it is not empty.
    // Throws std::runtime_error when that file cannot be read or holds no certificate.
    static HttpTrust system_and(const QString& extra_ca_file);
    // As system_and, with the system's bundle and directory named (tests stand in their own).
    static HttpTrust with_system(const std::string& system_bundle, const std::string& system_dir,
                                 const QString& extra_ca_file);

    // The extra CA's certificates as PEM text (with the system bundle's before them when the
    // system has no CA directory), or null when there is no extra CA.
    const std::shared_ptr<const std::string>& pem() const { return m_pem; }
    const std::string& bundle_file() const { return m_bundle_file; }
    const std::string& directory() const { return m_directory; }

private:
    std::shared_ptr<const std::string> m_pem;
    std::string m_bundle_file;
    std::string m_directory;
};

struct HttpRequest {
    QByteArray method = "GET";  // GET, POST or HEAD
    QUrl url;                   // https, or http to this machine (see is_loopback_host)
    HttpHeaders headers;
    QByteArray body;  // sent with POST
};

// Receives a 2xx answer's body piece by piece as it arrives. It may throw to give up the
// transfer: send() rethrows what it threw.
using BodySink = std::function<void(std::string_view piece)>;

// One conversation's connection to one service. The connection made by one request is kept
// for the next while the server allows. Made, used and destroyed on one thread (the worker's);
// only the stop token may be triggered from another.
class HttpSession {
public:
    explicit HttpSession(HttpTrust trust = HttpTrust());
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends `request` and blocks until the answer is complete. Any HTTP status comes back as a
    // response, a 3xx too (redirects are never followed). A 2xx body goes to `body_sink` as it
    // arrives when one is given (the response's body then stays empty); every other body is
    // kept in the response. Throws TransportError for a transport failure, a time-out, a body
    // past `limits.max_body` or a head past the bound every answer is held to, and at once
    // when `stop` is requested (the transfer is dropped, its connection closed).
    HttpResponse send(const HttpRequest& request, const HttpLimits& limits, std::stop_token stop,
                      const BodySink& body_sink = {});

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tovrin
