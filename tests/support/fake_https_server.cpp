/*
 * Runs a small HTTP/1.1 server, over TLS or plain TCP, on a thread of its own. The constructor
 * starts the thread and blocks until serve() has published a port; the destructor queues a quit on
 * the server's event loop and joins. In between, each connection gathers its bytes in a buffer,
 * on_data() cuts complete requests out of it, records them and calls the handler, then acts out
 * the FakeResponse it returns. Sockets, timers and the handler all run on the server's thread,
 * while the recorded requests and the connection count are shared with callers under one mutex.
 */
#include "support/fake_https_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace tovrin::test {

// The first header whose name matches, in any case, wins. An absent header and one with an empty
// value both give an empty array.
QByteArray FakeRequest::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

// The handler, tls and plain are set before the thread starts and are left alone afterwards, so
// the server's thread reads them without the mutex.
struct FakeHttpsServer::Impl {
    Handler handler;
    QSslConfiguration tls;
    bool plain = false;
    std::thread thread;
    // Stays null when listening fails. Atomic because the destructor reads it from another thread.
    std::atomic<QEventLoop*> loop{nullptr};
    quint16 port = 0;
    mutable std::mutex mutex;
    std::vector<FakeRequest> requests;
    int connections = 0;

    void serve(std::promise<quint16>& ready);
    void on_data(QTcpSocket* socket, QByteArray& buffer, int connection);
};

namespace {

// A Content-Length given by the handler replaces the computed one, so a test can announce a length
// that differs from the body. Status 200 with a 5-byte body and no headers gives "HTTP/1.1 200
// OK", "Content-Length: 5" and the blank line.
QByteArray render_head(const FakeResponse& r, qsizetype content_length) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : r.headers) {
        head += k + ": " + v + "\r\n";
        has_length = has_length || k.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    if (!has_length) {
        head += "Content-Length: " + QByteArray::number(content_length) + "\r\n";
    }
    head += "\r\n";
    return head;
}

// What the socket still holds to send, encrypted or not.
qint64 unsent(QTcpSocket* socket) {
    qint64 n = socket->bytesToWrite();
    // Under TLS, bytes move from the plain buffer to the encrypted one before they reach the
    // network. Counting the first alone would make a blocked connection look empty and let the
    // feed grow without bound.
    if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
        n += ssl->encryptedBytesToWrite();
    }
    return n;
}

// Sends a stream answer's pieces, never holding more than a little unsent: an endless peer
// must cost this fake nothing while the client under test reads (or stops reading).
void start_stream(QTcpSocket* socket, const FakeResponse& response) {
    socket->write(response.body);
    struct State {
        QByteArray piece;
        QByteArray tail;
        int left;
        bool done = false;
    };
    // Shared, because the lambdas below are copied into signal connections and every copy must see
    // the same countdown.
    auto state = std::make_shared<State>(State{response.piece, response.tail, response.repeat});
    const auto send_one = [socket, state] {
        if (state->done) {
            return;
        }
        // With repeat 2 the calls send piece, piece, tail, and then nothing. A negative count is
        // never decremented, so it never reaches the tail.
        if (state->left == 0) {
            socket->write(state->tail);
            state->done = true;
            return;
        }
        socket->write(state->piece);
        if (state->left > 0) {
            --state->left;
        }
    };
    if (response.interval.count() > 0) {
        // Owned by the socket, so it stops when the client goes. The first piece leaves one
        // interval after the body.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [send_one, state, timer] {
            send_one();
            if (state->done) {
                timer->stop();
            }
        });
        timer->start(response.interval);
        return;
    }
    const auto feed = [socket, state, send_one] {
        // The limit is checked before each write, so the backlog can pass 256 KiB by up to one
        // piece. For an endless stream the piece must hold at least one byte, since only a growing
        // backlog ends this loop.
        while (!state->done && unsent(socket) < 256 * 1024) {
            send_one();
        }
    };
    QObject::connect(socket, &QIODevice::bytesWritten, socket, feed);
    if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, socket, feed);
    }
    // The signals above fire only once something has been written, so the first round is started
    // by hand.
    feed();
}

// Sends a response that takes its time: the whole of it after its delay, or its head after
// the delay and then each piece of a streamed body at its moment, in order. Lives on the
// server's thread and ends with the socket.
class TimedAnswer : public QObject {
public:
    TimedAnswer(QTcpSocket* socket, FakeResponse response)
        : QObject(socket), m_socket(socket), m_response(std::move(response)) {
        m_clock.start();
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        wait_until(m_response.delay);
    }

private:
    void wait_until(std::chrono::milliseconds at) {
        // Times are absolute, counted from construction, so lateness doesn't add up: a piece due
        // at 300 ms with 120 ms elapsed waits 180 ms, and one already overdue goes out at once.
        m_timer.start(std::max<qint64>(0, at.count() - m_clock.elapsed()));
    }

    // Runs once per timer shot. The first shot sends the head, or the whole answer if there are no
    // chunks; each later one sends a single chunk and sets the timer for the next. The ending
    // follows the last chunk in the same shot.
    void step() {
        if (!m_socket) {
            return;
        }
        if (!m_head_sent) {
            m_head_sent = true;
            if (m_response.chunks.empty()) {
                m_socket->write(render_head(m_response, m_response.body.size()));
                m_socket->write(m_response.body);
                deleteLater();
                return;
            }
            // Built here and not by render_head(), which would add a Content-Length; a chunked
            // body must not carry one.
            QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' +
                              m_response.reason + "\r\n";
            for (const auto& [k, v] : m_response.headers) {
                head += k + ": " + v + "\r\n";
            }
            m_socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        } else if (m_next < m_response.chunks.size()) {
            const QByteArray& bytes = m_response.chunks[m_next++].bytes;
            // The size is in hexadecimal: 26 bytes are announced as "1a". A piece without bytes
            // would read as the chunk that ends the body.
            m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        }
        if (m_next < m_response.chunks.size()) {
            wait_until(m_response.chunks[m_next].at);
            return;
        }
        if (m_response.cut) {
            m_socket->flush();
            m_socket->disconnectFromHost();
        } else {
            m_socket->write("0\r\n\r\n");
        }
        deleteLater();
    }

    QPointer<QTcpSocket> m_socket;
    FakeResponse m_response;
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_head_sent = false;
    std::size_t m_next = 0;
};

}  // namespace

FakeResponse endless(QByteArray start, QByteArray piece) {
    // Repeat and interval keep their defaults, -1 and 0, which select the unending feed paced by
    // the client's reading.
    FakeResponse r;
    r.action = FakeResponse::Action::stream;
    r.body = std::move(start);
    r.piece = std::move(piece);
    return r;
}

void FakeHttpsServer::Impl::serve(std::promise<quint16>& ready) {
    QEventLoop event_loop;
    QSslServer ssl_server;
    QTcpServer plain_server;
    QTcpServer& server = plain ? plain_server : ssl_server;
    ssl_server.setSslConfiguration(tls);
    ssl_server.setHandshakeTimeout(5000);
    // Port 0 lets the system choose a free one. On failure 0 is published as the port, so the
    // constructor doesn't wait forever and the destructor has only to join.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        ready.set_value(0);
        return;
    }
    loop = &event_loop;
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->setParent(&server);
            // Every write goes out at once, as from a real front end: no 40 ms of Nagle's
            // algorithm waiting on the client's delayed acknowledgement between two writes.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            int connection = 0;
            {
                std::lock_guard lock(mutex);
                connection = ++connections;
            }
            // One buffer per connection, kept alive by the lambda; it holds a partly received
            // request until the next readyRead.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QIODevice::readyRead, socket,
                             [this, socket, buffer, connection] {
                                 *buffer += socket->readAll();
                                 on_data(socket, *buffer, connection);
                             });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    ready.set_value(server.serverPort());
    event_loop.exec();
    loop = nullptr;
}

// Handles as many complete requests as the buffer holds. An incomplete one is left untouched and
// parsed again from its start when more bytes arrive.
void FakeHttpsServer::Impl::on_data(QTcpSocket* socket, QByteArray& buffer, int connection) {
    for (;;) {
        const auto head_end = buffer.indexOf("\r\n\r\n");
        if (head_end < 0) {
            return;
        }
        FakeRequest request;
        request.connection = connection;
        const QList<QByteArray> lines = buffer.left(head_end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const auto colon = line.indexOf(':');
            if (colon <= 0) {
                continue;
            }
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                length = value.toLongLong();
            }
        }
        // With the blank line found at offset 40 and a Content-Length of 10, the request is
        // complete at 54 bytes. A missing or unreadable length counts as 0.
        if (buffer.size() < head_end + 4 + length) {
            return;
        }
        request.body = buffer.mid(head_end + 4, length);
        buffer.remove(0, head_end + 4 + length);
        {
            std::lock_guard lock(mutex);
            // Recorded before the handler runs, so a test that has received its answer finds the
            // request in requests().
            requests.push_back(request);
        }
        // Called without the mutex held, so a handler may itself ask for requests(). State it
        // shares with the test's thread needs its own synchronisation.
        const FakeResponse response = handler(request);
        switch (response.action) {
            case FakeResponse::Action::stall:
                return;
            case FakeResponse::Action::close:
                socket->disconnectFromHost();
                return;
            case FakeResponse::Action::close_mid_body: {
                // The head announces the full size, so the client can tell that the body was cut:
                // of 5 bytes it gets 2.
                socket->write(render_head(response, response.body.size()));
                socket->write(response.body.left(response.body.size() / 2));
                socket->flush();
                socket->disconnectFromHost();
                return;
            }
            case FakeResponse::Action::stream:
                start_stream(socket, response);
                return;
            case FakeResponse::Action::respond:
                if (response.delay.count() > 0 || !response.chunks.empty()) {
                    new TimedAnswer(socket, response);
                    break;
                }
                socket->write(render_head(response, response.body.size()));
                // A HEAD answer still announces the length the body would have had.
                if (request.method != "HEAD") {
                    socket->write(response.body);
                }
                break;
        }
    }
}

FakeHttpsServer::FakeHttpsServer(Handler handler, Plain)
    : FakeHttpsServer(std::move(handler), QSslConfiguration()) {}

FakeHttpsServer::FakeHttpsServer(Handler handler, const QSslConfiguration& tls)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    m_impl->tls = tls;
    m_impl->plain = tls.isNull();
    std::promise<quint16> ready;
    auto port = ready.get_future();
    m_impl->thread = std::thread([this, &ready] { m_impl->serve(ready); });
    m_impl->port = port.get();
}

FakeHttpsServer::~FakeHttpsServer() {
    // The loop pointer is set before the port is published and cleared after exec returns.
    if (QEventLoop* loop = m_impl->loop.load()) {
        // Queued so that quit runs on the loop's own thread. If exec() has not begun yet, the
        // event waits for it, whereas a direct call would be lost.
        QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    m_impl->thread.join();
}

quint16 FakeHttpsServer::port() const {
    return m_impl->port;
}

QUrl FakeHttpsServer::url(const QString& path) const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_impl->plain ? QStringLiteral("http") : QStringLiteral("https"))
                    .arg(m_impl->port)
                    .arg(path));
}

std::vector<FakeRequest> FakeHttpsServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

int FakeHttpsServer::connections() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

}  // namespace tovrin::test
