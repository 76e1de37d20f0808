#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tovrin::test {

struct FakeRequest {
    QByteArray method;
    QByteArray target;  // path and query, as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int connection = 0;  // which TCP connection carried it, counting from 1

    QByteArray header(const QByteArray& name) const;
};

struct FakeResponse {
    enum class Action {
        respond,         // a complete HTTP/1.1 response
        stall,           // read the request and never answer
        close,           // close the connection without answering
        close_mid_body,  // send the head and half the body, then close
        stream,          // `body` as it is (the raw start of the answer, no head is made), then
                         // `piece` `repeat` times (negative: until the client goes), one every
                         // `interval` (zero: as fast as the client reads), then `tail`
    };
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Action action = Action::respond;
    QByteArray piece = {};
    int repeat = -1;
    std::chrono::milliseconds interval{0};
    QByteArray tail = {};

    // A service's latency: the answer (for a streamed one, its head) goes out this long after
    // the request has arrived.
    std::chrono::milliseconds delay{0};
    // A streamed body (Transfer-Encoding: chunked) in place of `body`: each piece is one chunk,
    // sent `at` after the request arrived, in order. With `cut`, the connection closes after
    // the last piece, before the chunk that ends the body.
    struct Piece {
        std::chrono::milliseconds at;
        QByteArray bytes;
    };
    std::vector<Piece> chunks{};
    bool cut = false;
};

// A peer that never stops sending: `start` (its raw first bytes), then `piece` forever, as
// fast as the client reads.
FakeResponse endless(QByteArray start, QByteArray piece);

// An HTTPS/1.1 server on 127.0.0.1 (a free port), running on a thread of its own so that a
// client may block the test's thread while it answers. Every request is recorded. It can also
// speak plain HTTP/1.1, as a local model server does.
class FakeHttpsServer {
public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;
    struct Plain {};

    // `tls` is the server's certificate configuration (see test_ca.h).
    FakeHttpsServer(Handler handler, const QSslConfiguration& tls);
    // Plain HTTP, no TLS.
    FakeHttpsServer(Handler handler, Plain);
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    quint16 port() const;
    // https://127.0.0.1:<port><path> (http:// when plain)
    QUrl url(const QString& path = QStringLiteral("/")) const;
    // Every TCP connection made to it, whether a request came on it or not.
    std::vector<FakeRequest> requests() const;
    int connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tovrin::test
