/*
 * Runs a TLS WebSocket server on its own thread and builds the messages a test has it send. Bytes
 * from a socket go from on_data to on_request until the upgrade is answered, then to on_frames,
 * which joins frames into messages for on_message; the second message sets off send_script.
 * Sockets and their peers belong to the server thread, while the recorded connections, HEAD
 * targets and time mark are shared with the test thread under one mutex. The constructor returns
 * only after the port is known, and the destructor stops the event loop before joining.
 */
#include "speaking/fake_tts_server.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QMetaObject>
#include <QSslServer>
#include <QSslSocket>
#include <QtEndian>

#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace tovrin::test {

namespace {

// Fixed by RFC 6455 and hashed with the client's key in on_request; with any other value a
// conforming client rejects the upgrade.
constexpr char k_websocket_guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Builds one unmasked frame, as a server must send it. The length takes the shortest of three
// forms: 125 bytes fit in the second byte itself, 300 bytes become 126 followed by 0x01 0x2C, and
// 65536 bytes become 127 followed by eight big-endian bytes.
QByteArray ws_frame(quint8 opcode, const QByteArray& payload, bool fin = true) {
    QByteArray frame;
    frame += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
    const auto size = static_cast<quint64>(payload.size());
    if (size < 126) {
        frame += static_cast<char>(size);
    } else if (size < 65536) {
        frame += static_cast<char>(126);
        char length[2];
        qToBigEndian(static_cast<quint16>(size), length);
        frame += QByteArray(length, 2);
    } else {
        frame += static_cast<char>(127);
        char length[8];
        qToBigEndian(size, length);
        frame += QByteArray(length, 8);
    }
    return frame + payload;
}

QByteArray reason_for(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        default:
            return "Error";
    }
}

}  // namespace

QByteArray UpgradeRequest::header(const QByteArray& name) const {
    for (const QByteArray& line : header_lines) {
        const auto colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

int UpgradeRequest::count(const QByteArray& name) const {
    int n = 0;
    for (const QByteArray& line : header_lines) {
        const auto colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            ++n;
        }
    }
    return n;
}

// For "/a?x=1&y=2" this parses "x=1&y=2"; a target without a question mark gives an empty query.
QUrlQuery UpgradeRequest::query() const {
    const auto mark = target.indexOf('?');
    return QUrlQuery(mark < 0 ? QString() : QString::fromLatin1(target.mid(mark + 1)));
}

// The handler, TLS settings and date are filled in before the thread starts and not changed later,
// so the server thread reads them without the lock.
struct FakeTtsServer::Impl {
    Handler handler;
    QSslConfiguration tls;
    QByteArray date;
    std::thread thread;
    // Set only while the server is listening; the destructor reads it to learn whether there is a
    // loop to quit.
    QEventLoop* loop = nullptr;
    quint16 port = 0;

    // Guards the three members below, which the server thread writes and the public getters copy.
    mutable std::mutex mutex;
    std::vector<Connection> connections;
    std::vector<QByteArray> heads;
    std::optional<std::chrono::steady_clock::time_point> marked;

    // Per socket, on the server thread only.
    struct Peer {
        // Received bytes not yet parsed: first the request head, then WebSocket frames. An
        // incomplete piece waits here for the next read.
        QByteArray buffer;
        bool upgraded = false;
        // Index into `connections`, not a pointer, because that vector may reallocate when another
        // client connects. It has a meaning only once on_request has recorded the upgrade.
        std::size_t connection = 0;
        Script script;
        QByteArray partial;
        // Set by the first request other than HEAD, even if the script stalls it, so that later
        // bytes are not taken for a new request.
        bool answered = false;
    };
    std::map<QSslSocket*, Peer> peers;

    void serve(std::promise<quint16>& ready);
    void on_data(QSslSocket* socket);
    void on_request(QSslSocket* socket, Peer& peer, const QByteArray& head);
    void on_frames(QSslSocket* socket, Peer& peer);
    void on_message(QSslSocket* socket, Peer& peer, const QByteArray& text);
    void send_script(QSslSocket* socket, const Script& script);
    QByteArray http_answer(int status) const;
};

QByteArray FakeTtsServer::Impl::http_answer(int status) const {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_for(status) + "\r\n";
    if (!date.isEmpty()) {
        out += "Date: " + date + "\r\n";
    }
    // The zero length lets the client finish reading the answer without waiting for the connection
    // to close.
    out += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    return out;
}

// The loop and the server are created here, not in the constructor, so that they belong to this
// thread and their signals are handled on it.
void FakeTtsServer::Impl::serve(std::promise<quint16>& ready) {
    QEventLoop event_loop;
    QSslServer server;
    server.setSslConfiguration(tls);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        // Port 0 reports that listening failed. `loop` is still null then, so the destructor just
        // joins.
        ready.set_value(0);
        return;
    }
    loop = &event_loop;
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
        while (QTcpSocket* raw = server.nextPendingConnection()) {
            auto* socket = static_cast<QSslSocket*>(raw);
            socket->setParent(&server);
            // Small messages go out at once, as from a real service, not held for an ACK.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            peers[socket] = Peer{};
            QObject::connect(socket, &QIODevice::readyRead, socket,
                             [this, socket] { on_data(socket); });
            // Queued: a write can find the peer gone and say so at once, while a handler
            // still holds this peer's state.
            QObject::connect(
                socket, &QAbstractSocket::disconnected, socket,
                [this, socket] {
                    peers.erase(socket);
                    socket->deleteLater();
                },
                Qt::QueuedConnection);
        }
    });
    // Comes after `loop` is set and the signal is connected: the constructor is waiting for this
    // value, and once it returns the destructor may read `loop`.
    ready.set_value(server.serverPort());
    event_loop.exec();
    loop = nullptr;
    peers.clear();
}

void FakeTtsServer::Impl::on_data(QSslSocket* socket) {
    auto found = peers.find(socket);
    if (found == peers.end()) {
        return;
    }
    Peer& peer = found->second;
    // TCP keeps no message boundaries, so a read may bring half a head or several frames; hence
    // append first, then parse.
    peer.buffer += socket->readAll();
    if (peer.upgraded) {
        on_frames(socket, peer);
        return;
    }
    const auto end = peer.buffer.indexOf("\r\n\r\n");
    if (end < 0 || peer.answered) {
        return;
    }
    const QByteArray head = peer.buffer.left(end);
    // Drops the head and its four-byte terminator: a head of 100 bytes removes 104. What follows
    // stays for on_frames.
    peer.buffer.remove(0, end + 4);
    on_request(socket, peer, head);
}

void FakeTtsServer::Impl::on_request(QSslSocket* socket, Peer& peer, const QByteArray& head) {
    UpgradeRequest request;
    const QList<QByteArray> lines = head.split('\n');
    // Splitting on '\n' leaves a '\r' on the line; trimming removes it, or it would stick to the
    // last word.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        request.header_lines.append(lines[i].trimmed());
    }
    if (request.method == "HEAD") {
        {
            std::lock_guard lock(mutex);
            heads.push_back(request.target);
        }
        // Without a date to offer, a HEAD request gets 404 instead of 200.
        QByteArray answer = http_answer(date.isEmpty() ? 404 : 200);
        // Keeps the connection usable for a further request, which is also why `answered` stays
        // false here. The text must match http_answer exactly, or nothing is replaced.
        answer.replace("Connection: close\r\n", "");
        socket->write(answer);
        return;
    }
    peer.answered = true;
    if (request.header("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0) {
        socket->write(http_answer(400));
        socket->disconnectFromHost();
        return;
    }
    // Called without the mutex, so a handler may use the server's getters; this connection is not
    // in their results yet.
    Script script = handler(request);
    Connection connection;
    connection.upgrade = request;
    connection.refused = script.refuse_status;
    {
        std::lock_guard lock(mutex);
        // Recorded before the script is acted on, so stalled and refused upgrades show up in
        // connections() too.
        connections.push_back(connection);
        peer.connection = connections.size() - 1;
    }
    // Checked before the refusal: a script that asks for both sends nothing, though its status is
    // still recorded.
    if (script.stall_upgrade) {
        return;
    }
    if (script.refuse_status != 0) {
        socket->write(http_answer(script.refuse_status));
        socket->disconnectFromHost();
        return;
    }
    const QByteArray accept =
        QCryptographicHash::hash(request.header("Sec-WebSocket-Key") + k_websocket_guid,
                                 QCryptographicHash::Sha1)
            .toBase64();
    socket->write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept + "\r\n\r\n");
    peer.upgraded = true;
    peer.script = std::move(script);
    // Frames that arrived in the same read as the head must be handled now, since no further
    // readyRead need come for them.
    if (!peer.buffer.isEmpty()) {
        on_frames(socket, peer);
    }
}

// Takes whole frames off the front of the buffer until one is incomplete. Each early return leaves
// that frame untouched, and the next read parses it again from its first byte.
void FakeTtsServer::Impl::on_frames(QSslSocket* socket, Peer& peer) {
    for (;;) {
        QByteArray& b = peer.buffer;
        if (b.size() < 2) {
            return;
        }
        const auto b0 = static_cast<quint8>(b[0]);
        const auto b1 = static_cast<quint8>(b[1]);
        const bool fin = (b0 & 0x80) != 0;
        const quint8 opcode = b0 & 0x0F;
        const bool masked = (b1 & 0x80) != 0;
        quint64 length = b1 & 0x7F;
        qsizetype at = 2;
        if (length == 126) {
            if (b.size() < 4) {
                return;
            }
            length = qFromBigEndian<quint16>(b.constData() + 2);
            at = 4;
        } else if (length == 127) {
            if (b.size() < 10) {
                return;
            }
            length = qFromBigEndian<quint64>(b.constData() + 2);
            at = 10;
        }
        // The four mask bytes sit between the length and the payload. With a second byte of 0x85
        // the length is 5, the mask is at 2 to 5, the payload starts at 6 and the frame takes 11
        // bytes.
        const qsizetype mask_at = at;
        if (masked) {
            at += 4;
        }
        if (b.size() < at + static_cast<qsizetype>(length)) {
            return;
        }
        QByteArray payload = b.mid(at, static_cast<qsizetype>(length));
        if (masked) {
            for (qsizetype i = 0; i < payload.size(); ++i) {
                payload[i] = static_cast<char>(payload[i] ^ b[mask_at + (i % 4)]);
            }
        }
        b.remove(0, at + static_cast<qsizetype>(length));
        {
            std::lock_guard lock(mutex);
            // One unmasked frame, control frames included, turns this false for the rest of the
            // connection.
            connections[peer.connection].all_masked =
                connections[peer.connection].all_masked && masked;
        }
        switch (opcode) {
            case 0x0:
            case 0x1:
            case 0x2:
                // Text, binary and continuation frames all collect here until one has the final
                // bit. A ping between fragments leaves the collected part alone.
                peer.partial += payload;
                if (fin) {
                    const QByteArray message = std::exchange(peer.partial, {});
                    on_message(socket, peer, message);
                }
                break;
            case 0x8:
                // Echoes just the two-byte status code, without any reason text; an empty close
                // gets an empty close back.
                socket->write(ws_frame(0x8, payload.left(2)));
                socket->disconnectFromHost();
                return;
            case 0x9:
                socket->write(ws_frame(0xA, payload));
                break;
            // Covers the pongs that answer the pings from send_script.
            default:
                break;
        }
    }
}

void FakeTtsServer::Impl::on_message(QSslSocket* socket, Peer& peer, const QByteArray& text) {
    std::size_t received = 0;
    {
        std::lock_guard lock(mutex);
        auto& messages = connections[peer.connection].text_messages;
        messages.push_back(text);
        received = messages.size();
    }
    // Exactly two, so the script goes out once; later messages are only recorded. The lock is
    // released by now because send_script may take the same mutex to mark the time.
    if (received == 2) {
        send_script(socket, peer.script);
    }
}

void FakeTtsServer::Impl::send_script(QSslSocket* socket, const Script& script) {
    for (const ServerMessage& m : script.messages) {
        switch (m.kind) {
            case ServerMessage::Kind::stall:
                // Leaves the socket open and drops the rest of the script.
                return;
            case ServerMessage::Kind::close: {
                char code[2];
                qToBigEndian(static_cast<quint16>(1000), code);
                socket->write(ws_frame(0x8, QByteArray(code, 2)));
                socket->disconnectFromHost();
                return;
            }
            case ServerMessage::Kind::text:
            case ServerMessage::Kind::binary: {
                const quint8 opcode = m.kind == ServerMessage::Kind::text ? 0x1 : 0x2;
                // A message no longer than the fragment size goes out whole. Ten bytes with a
                // fragment size of 4 go out as 4, 4 and 2: the first piece carries the real
                // opcode, the others 0x0, the last the final bit, with a ping after each of the
                // first two.
                if (m.fragment <= 0 || m.data.size() <= m.fragment) {
                    socket->write(ws_frame(opcode, m.data));
                } else {
                    for (qsizetype at = 0; at < m.data.size(); at += m.fragment) {
                        const bool last = at + m.fragment >= m.data.size();
                        socket->write(
                            ws_frame(at == 0 ? opcode : 0x0, m.data.mid(at, m.fragment), last));
                        if (!last) {
                            socket->write(ws_frame(0x9, "are you there"));
                        }
                    }
                }
                // Pushes the data out before the clock is read, instead of leaving it buffered
                // until the event loop runs again. A later marked message overwrites the time.
                socket->flush();
                if (m.mark_time) {
                    std::lock_guard lock(mutex);
                    marked = std::chrono::steady_clock::now();
                }
                break;
            }
        }
    }
}

FakeTtsServer::FakeTtsServer(Handler handler, const QSslConfiguration& tls, QByteArray date)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    m_impl->tls = tls;
    m_impl->date = std::move(date);
    std::promise<quint16> ready;
    auto port = ready.get_future();
    m_impl->thread = std::thread([this, &ready] { m_impl->serve(ready); });
    // Blocks until serve() has reported. A failed listen does not throw; it shows as port 0 in
    // url().
    m_impl->port = port.get();
}

FakeTtsServer::~FakeTtsServer() {
    if (m_impl->loop != nullptr) {
        // Queued, so that the loop's own thread carries it out. If exec() has not started yet, the
        // event waits for it, whereas a direct quit() would be lost.
        QMetaObject::invokeMethod(m_impl->loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    m_impl->thread.join();
}

QUrl FakeTtsServer::url(const QString& path) const {
    // The path is filled in last, so a "%20" in it is not taken for a placeholder. It must begin
    // with a slash, as it directly follows the port.
    return QUrl(QStringLiteral("wss://127.0.0.1:%1%2").arg(m_impl->port).arg(path));
}

std::vector<Connection> FakeTtsServer::connections() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

std::vector<QByteArray> FakeTtsServer::head_targets() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->heads;
}

std::optional<std::chrono::steady_clock::time_point> FakeTtsServer::marked_time() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->marked;
}

// In text messages a blank line separates the headers from the body; binary ones use a length
// prefix instead, see framed().
QByteArray service_text(const QByteArray& path, const QByteArray& body) {
    return "X-RequestId:5f1c2a9e0b7d4c3a8e6f1d2b3c4a5e6f\r\n"
           "Content-Type:application/json; charset=utf-8\r\n"
           "Path:" +
           path + "\r\n\r\n" + body;
}

namespace {
// Puts the header length in two big-endian bytes, so the headers must stay below 65536 bytes. The
// payload's own length is not written: it is whatever remains of the message. The 58 header bytes
// of end_of_audio_frame() give 0x00 0x3A.
QByteArray framed(const QByteArray& headers, const QByteArray& payload) {
    char length[2];
    qToBigEndian(static_cast<quint16>(headers.size()), length);
    return QByteArray(length, 2) + headers + payload;
}
}  // namespace

QByteArray audio_frame(const QByteArray& mp3) {
    return framed(
        "X-RequestId:5f1c2a9e0b7d4c3a8e6f1d2b3c4a5e6f\r\nContent-Type:audio/mpeg\r\n"
        "X-StreamId:A1B2C3D4E5F60718293A4B5C6D7E8F90\r\nPath:audio\r\n",
        mp3);
}

QByteArray end_of_audio_frame() {
    return framed("X-RequestId:5f1c2a9e0b7d4c3a8e6f1d2b3c4a5e6f\r\nPath:audio\r\n", {});
}

// Ten bytes with sizes {3, 3} give pieces of 3, 3 and 4, with metadata after the first and third:
// nine messages in all. An empty `mp3` gives only the two opening and two closing messages.
std::vector<ServerMessage> spoken_reply(const QByteArray& mp3,
                                        const std::vector<int>& piece_sizes) {
    std::vector<ServerMessage> out;
    out.push_back(
        ServerMessage::text(service_text("turn.start", R"({"context":{"serviceTag":"x"}})")));
    out.push_back(ServerMessage::text(service_text(
        "response", R"({"context":{"serviceTag":"x"},"audio":{"type":"inline","streamId":"s"}})")));
    qsizetype at = 0;
    for (std::size_t i = 0; at < mp3.size(); ++i) {
        // A size beyond what is left is cut short by mid(), and the loop then ends, so surplus
        // sizes are ignored.
        const qsizetype size = i < piece_sizes.size() ? piece_sizes[i] : mp3.size() - at;
        out.push_back(ServerMessage::binary(audio_frame(mp3.mid(at, size))));
        at += size;
        if (i % 2 == 0) {
            out.push_back(ServerMessage::text(service_text(
                "audio.metadata",
                R"({"Metadata":[{"Type":"SentenceBoundary","Data":{"Offset":1000000}}]})")));
        }
    }
    out.push_back(ServerMessage::binary(end_of_audio_frame()));
    out.push_back(ServerMessage::text(service_text("turn.end")));
    return out;
}

}  // namespace tovrin::test
