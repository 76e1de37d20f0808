/*
 * Sends one HTTP request through Qt's network manager and blocks the caller until it is answered,
 * fails or passes a limit. Handlers connected to the reply's signals record progress in local
 * flags and buffers, and the wait's condition reads those flags to decide when to stop. The
 * outcome is then checked in a fixed order, and only a reply that passes every check has its
 * remaining bytes drained and becomes an HttpResponse. HTTP error statuses are returned as
 * responses, while transport failures are thrown.
 */
#include "common/http_request.h"

#include "common/blocking_wait.h"
#include "common/low_delay.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslError>

#include <memory>

namespace tovrin {

namespace {

std::string seconds_text(std::chrono::milliseconds ms) {
    // Rounds to the nearest tenth: 1250 ms gives 13 tenths and "1.3 s", while 10000 ms gives 100
    // tenths and plain "10 s".
    const auto tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) +
           (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// Transport-level failures in a person's words. QNetworkReply::errorString() is not used: it
// can quote the URL, and URLs may carry keys.
TransportError transport_error(QNetworkReply::NetworkError code, const QStringList& tls_errors) {
    using E = QNetworkReply::NetworkError;
    using K = TransportError::Kind;
    switch (code) {
        case E::ConnectionRefusedError:
            return {K::connect, "connection refused"};
        case E::HostNotFoundError:
            return {K::connect, "host not found"};
        case E::RemoteHostClosedError:
            return {K::other, "the server closed the connection"};
        case E::TimeoutError:
        case E::OperationCanceledError:
            return {K::timeout, "timed out"};
        // The handshake code alone does not say what was wrong, so the first error collected by
        // the sslErrors handler supplies the reason.
        case E::SslHandshakeFailedError: {
            std::string why = tls_errors.isEmpty() ? std::string("handshake failed")
                                                   : tls_errors.first().toStdString();
            return {K::tls, "TLS failure: " + why};
        }
        case E::TemporaryNetworkFailureError:
        case E::NetworkSessionFailedError:
            return {K::connect, "the network is unavailable"};
        case E::ProxyConnectionRefusedError:
        case E::ProxyConnectionClosedError:
        case E::ProxyNotFoundError:
        case E::ProxyTimeoutError:
        case E::ProxyAuthenticationRequiredError:
            return {K::connect, "the proxy failed"};
        default:
            return {K::other, "network error " + std::to_string(static_cast<int>(code))};
    }
}

// Qt reports HTTP error statuses as errors too. A 404 arrives as ContentNotFoundError (203), which
// lies outside the range from 1 to 199, so it counts as an answer and not as a failure.
bool is_transport_failure(QNetworkReply::NetworkError code) {
    const int c = static_cast<int>(code);
    return (c >= 1 && c <= 199) || c == QNetworkReply::ProtocolFailure ||
           c == QNetworkReply::UnknownNetworkError || c == QNetworkReply::UnknownProxyError;
}

}  // namespace

HttpResponse http_request(QNetworkAccessManager& nam, const QNetworkRequest& request,
                          const QByteArray& verb, const QByteArray& body, const HttpLimits& limits,
                          std::stop_token stop, const BodySink& sink) {
    QNetworkRequest req(request);
    // Qt's transfer timeout restarts whenever bytes move, so it bounds silence only; the waiter
    // below bounds the whole exchange.
    req.setTransferTimeout(static_cast<int>(limits.total_timeout.count()));
    // The deleter aborts a transfer still running on every way out, exceptions included. The reply
    // is declared before the waiter and so outlives it; the handlers have the waiter's loop as
    // their context, and Qt drops them once that loop is destroyed.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        body.isEmpty() && verb != "POST" ? nam.sendCustomRequest(req, verb)
                                         : nam.sendCustomRequest(req, verb, body),
        [](QNetworkReply* r) {
            r->abort();
            delete r;
        });

    BlockingWait waiter(limits.total_timeout, stop);
    bool finished = false;
    bool connected = false;
    bool too_large = false;
    QByteArray received;
    qint64 received_bytes = 0;
    std::exception_ptr sink_failure;
    QStringList tls_errors;
    QNetworkReply* r = reply.get();
    QObject::connect(r, &QNetworkReply::finished, &waiter.loop(), [&] {
        finished = true;
        waiter.quit();
    });
    QObject::connect(r, &QNetworkReply::encrypted, &waiter.loop(), [&] {
        connected = true;
        // A new connection: the body may still be on its way, in several writes.
        disable_nagle_to_port(static_cast<quint16>(req.url().port(443)));
    });
    QObject::connect(r, &QNetworkReply::metaDataChanged, &waiter.loop(), [&] { connected = true; });
    // Plain http has no handshake signal, so the first body bytes sent show that the connection is
    // up. Over https this signal is not counted.
    QObject::connect(r, &QNetworkReply::uploadProgress, &waiter.loop(), [&](qint64 sent, qint64) {
        if (sent > 0 && req.url().scheme() != QLatin1String("https")) {
            connected = true;
        }
    });
    // The errors are only noted for the message. Nothing here tells Qt to ignore them, so the
    // handshake still fails.
    QObject::connect(r, &QNetworkReply::sslErrors, &waiter.loop(), [&](const QList<QSslError>& e) {
        for (const auto& err : e) {
            tls_errors << err.errorString();
        }
    });
    // A 2xx answer's body goes to the sink, when there is one.
    const auto streaming = [&] {
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return sink && status >= 200 && status < 300;
    };
    QObject::connect(r, &QIODevice::readyRead, &waiter.loop(), [&] {
        connected = true;
        // Once the sink has thrown it is not called again, even if more data arrives before the
        // wait ends.
        if (sink_failure) {
            return;
        }
        const QByteArray piece = r->readAll();
        received_bytes += piece.size();
        // The count is tested before the piece is stored or passed on, so the piece that crosses
        // the bound reaches neither the buffer nor the sink.
        if (received_bytes > limits.max_body) {
            too_large = true;
            waiter.quit();
            return;
        }
        if (!streaming()) {
            received += piece;
            return;
        }
        // An exception must not travel through Qt's signal delivery, so it is kept here and
        // rethrown after the wait.
        try {
            sink(piece);
        } catch (...) {
            sink_failure = std::current_exception();
            waiter.quit();
        }
    });

    QElapsedTimer clock;
    clock.start();
    bool connect_expired = false;
    const WaitResult result = waiter.wait([&] {
        // A reply that has already finished is exempt, so that an early failure such as a refused
        // connection is reported by its own error.
        if (!connected && !finished && clock.elapsed() >= limits.connect_timeout.count()) {
            connect_expired = true;
        }
        return finished || too_large || connect_expired || sink_failure;
    });
    // The sink's own exception comes before every other outcome, so the caller gets back exactly
    // what it threw.
    if (sink_failure) {
        std::rethrow_exception(sink_failure);
    }

    using K = TransportError::Kind;
    if (result == WaitResult::abandoned) {
        throw TransportError(K::abandoned, "abandoned");
    }
    if (result == WaitResult::timed_out) {
        throw TransportError(K::timeout, "timed out after " + seconds_text(limits.total_timeout));
    }
    if (connect_expired) {
        throw TransportError(K::timeout,
                             "could not connect within " + seconds_text(limits.connect_timeout));
    }
    if (too_large) {
        throw TransportError(K::too_large, "the response is larger than " +
                                               std::to_string(limits.max_body / 1024) + " KiB");
    }
    const auto code = r->error();
    // The deleter's abort() has not run yet, so these codes come from Qt's side, such as its
    // transfer timeout.
    if (code == QNetworkReply::OperationCanceledError || code == QNetworkReply::TimeoutError) {
        throw TransportError(K::timeout, "timed out after " + seconds_text(limits.total_timeout));
    }
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply without a status is no answer, even when Qt reports no error.
    if (is_transport_failure(code) || !status.isValid()) {
        if (code == QNetworkReply::NoError) {
            throw TransportError(K::other, "no HTTP response");
        }
        // A valid status means that the head had arrived, so the close cut the body short; without
        // one, transport_error reports a plain close.
        if (code == QNetworkReply::RemoteHostClosedError && status.isValid()) {
            throw TransportError(K::other, "the server closed the connection mid-response");
        }
        throw transport_error(code, tls_errors);
    }
    // Takes what the readyRead handler has not read, and holds it to the same running total as the
    // earlier pieces.
    const QByteArray rest = r->readAll();
    received_bytes += rest.size();
    if (received_bytes > limits.max_body) {
        throw TransportError(K::too_large, "the response is larger than " +
                                               std::to_string(limits.max_body / 1024) + " KiB");
    }
    if (streaming()) {
        // The sink is called directly here, outside signal delivery, so its exception can pass
        // straight to the caller.
        if (!rest.isEmpty()) {
            sink(rest);
        }
    } else {
        received += rest;
    }
    // When a sink took the body, the received buffer is still empty and so is the response's body.
    HttpResponse response;
    response.status = status.toInt();
    response.reason = r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    response.body = std::move(received);
    response.headers = r->rawHeaderPairs();
    return response;
}

}  // namespace tovrin
