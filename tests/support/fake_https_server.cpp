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

QByteArray FakeRequest::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

struct FakeHttpsServer::Impl {
    Handler handler;
    QSslConfiguration tls;
    std::thread thread;
    std::atomic<QEventLoop*> loop{nullptr};
    quint16 port = 0;
    mutable std::mutex mutex;
    std::vector<FakeRequest> requests;
    int connections = 0;

    void serve(std::promise<quint16>& ready);
    void on_data(QSslSocket* socket, QByteArray& buffer, int connection);
};

namespace {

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

// Sends a response that takes its time: the whole of it after its delay, or its head after
// the delay and then each piece of a streamed body at its moment, in order. Lives on the
// server's thread and ends with the socket.
class TimedAnswer : public QObject {
public:
    TimedAnswer(QSslSocket* socket, FakeResponse response)
        : QObject(socket), m_socket(socket), m_response(std::move(response)) {
        m_clock.start();
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        wait_until(m_response.delay);
    }

private:
    void wait_until(std::chrono::milliseconds at) {
        m_timer.start(std::max<qint64>(0, at.count() - m_clock.elapsed()));
    }

    void step() {
        if (!m_socket) {
            return;
        }
        if (!m_head_sent) {
            m_head_sent = true;
            if (m_response.stream.empty()) {
                m_socket->write(render_head(m_response, m_response.body.size()));
                m_socket->write(m_response.body);
                deleteLater();
                return;
            }
            QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' +
                              m_response.reason + "\r\n";
            for (const auto& [k, v] : m_response.headers) {
                head += k + ": " + v + "\r\n";
            }
            m_socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        } else if (m_next < m_response.stream.size()) {
            const QByteArray& bytes = m_response.stream[m_next++].bytes;
            m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        }
        if (m_next < m_response.stream.size()) {
            wait_until(m_response.stream[m_next].at);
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

    QPointer<QSslSocket> m_socket;
    FakeResponse m_response;
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_head_sent = false;
    std::size_t m_next = 0;
};

}  // namespace

void FakeHttpsServer::Impl::serve(std::promise<quint16>& ready) {
    QEventLoop event_loop;
    QSslServer server;
    server.setSslConfiguration(tls);
    server.setHandshakeTimeout(5000);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        ready.set_value(0);
        return;
    }
    loop = &event_loop;
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
        while (QTcpSocket* raw = server.nextPendingConnection()) {
            auto* socket = static_cast<QSslSocket*>(raw);
            socket->setParent(&server);
            // Every write goes out at once, as from a real front end: no 40 ms of Nagle's
            // algorithm waiting on the client's delayed acknowledgement between two writes.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            int connection = 0;
            {
                std::lock_guard lock(mutex);
                connection = ++connections;
            }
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

void FakeHttpsServer::Impl::on_data(QSslSocket* socket, QByteArray& buffer, int connection) {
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
        if (buffer.size() < head_end + 4 + length) {
            return;
        }
        request.body = buffer.mid(head_end + 4, length);
        buffer.remove(0, head_end + 4 + length);
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        const FakeResponse response = handler(request);
        switch (response.action) {
            case FakeResponse::Action::stall:
                return;
            case FakeResponse::Action::close:
                socket->disconnectFromHost();
                return;
            case FakeResponse::Action::close_mid_body: {
                socket->write(render_head(response, response.body.size()));
                socket->write(response.body.left(response.body.size() / 2));
                socket->flush();
                socket->disconnectFromHost();
                return;
            }
            case FakeResponse::Action::respond:
                if (response.delay.count() > 0 || !response.stream.empty()) {
                    new TimedAnswer(socket, response);
                    break;
                }
                socket->write(render_head(response, response.body.size()));
                if (request.method != "HEAD") {
                    socket->write(response.body);
                }
                break;
        }
    }
}

FakeHttpsServer::FakeHttpsServer(Handler handler, const QSslConfiguration& tls)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    m_impl->tls = tls;
    std::promise<quint16> ready;
    auto port = ready.get_future();
    m_impl->thread = std::thread([this, &ready] { m_impl->serve(ready); });
    m_impl->port = port.get();
}

FakeHttpsServer::~FakeHttpsServer() {
    // The loop pointer is set before the port is published and cleared after exec returns.
    if (QEventLoop* loop = m_impl->loop.load()) {
        QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    m_impl->thread.join();
}

quint16 FakeHttpsServer::port() const {
    return m_impl->port;
}

QUrl FakeHttpsServer::url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_impl->port).arg(path));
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
