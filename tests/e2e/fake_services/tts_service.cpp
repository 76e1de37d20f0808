/*
 * Plays a speech-synthesis service over TLS and WebSocket on the loopback interface, misbehaving
 * as its scenario plans. A connection is accepted on the TLS server, on_head judges its request
 * head, and on_upgraded takes over once the WebSocket server has finished the upgrade. From then
 * on on_text handles the client's messages, and synthesize turns an ssml message into a list of
 * messages with send times. A Connection object carries the planned failure from the handshake to
 * the synthesis. What arrives and how it was answered goes to the shared request log, mistakes of
 * the client included.
 */
#include "e2e/fake_services/tts_service.h"

#include "e2e/fake_services/http_answer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace tovrin::fake {

namespace {

constexpr auto k_path = "/consumer/speech/synthesize/readaloud/edge/v1";
constexpr auto k_trusted_client_token = "6A5AA1D4EAFF4E9FB37E23D68491D6F4";
constexpr auto k_origin = "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold";
// on_head is called with what has arrived once this many bytes have come without an empty line, so
// a head that never ends is not buffered without limit.
constexpr qint64 k_max_head = 64 * 1024;

// The whole text has to match, not a part of it: "+5%" fits the rate pattern, "+5%x" does not.
bool matches(const QString& pattern, const QString& text) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// Four 32-bit numbers fill the 16 bytes exactly, which gives 32 upper-case hex digits. The array
// starts uninitialized because fillRange overwrites all of it; its size and the count of 4 have to
// change together.
QByteArray random_hex() {
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return bytes.toHex().toUpper();
}

// Header lines, an empty line, a body: the layout of every text message both ways.
struct TextMessage {
    HeaderList headers;
    QByteArray body;
    // Set only when the empty line was found. Without it headers and body stay empty too, so
    // on_text sees no Path and logs the message as unexpected.
    bool well_formed = false;
};

TextMessage parse_text(const QByteArray& message) {
    TextMessage out;
    const auto end = message.indexOf("\r\n\r\n");
    if (end < 0) {
        return out;
    }
    // Splitting at the line feed leaves a carriage return at the end of a line, which trimmed()
    // removes.
    for (const QByteArray& line : message.left(end).split('\n')) {
        // The first colon divides name from value, so a value may hold colons itself. Lines
        // without a colon, or with nothing before it, are skipped.
        const auto colon = line.indexOf(':');
        if (colon > 0) {
            out.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
    }
    out.body = message.mid(end + 4);
    out.well_formed = true;
    return out;
}

QString text_message(const QByteArray& request_id, const char* path, const QByteArray& body) {
    return QString::fromUtf8("X-RequestId:" + request_id +
                             "\r\nContent-Type:application/json; charset=utf-8\r\nPath:" + path +
                             "\r\n\r\n" + body);
}

// Puts the length of the header lines in front as two bytes, high byte first, then the headers and
// the payload. With 128 header bytes the frame starts 00 80. The length has to fit in 16 bits, and
// no empty line separates headers from payload, since the length already tells where the payload
// starts.
QByteArray binary_frame(const QByteArray& header_lines, const QByteArray& payload) {
    const auto n = static_cast<quint16>(header_lines.size());
    QByteArray frame;
    frame.append(static_cast<char>(n >> 8));
    frame.append(static_cast<char>(n & 0xFF));
    return frame + header_lines + payload;
}

// With the usual 32-digit ids and the default path these lines come to 128 bytes. The last line
// also ends in CRLF, and that counts towards the header length.
QByteArray audio_headers(const QByteArray& request_id, const QByteArray& stream_id,
                         const char* path = "audio") {
    return "X-RequestId:" + request_id + "\r\nContent-Type:audio/mpeg\r\nX-StreamId:" + stream_id +
           "\r\nPath:" + path + "\r\n";
}

QByteArray malformed_frame(const QByteArray& kind, const QByteArray& request_id,
                           const QByteArray& stream_id) {
    // One byte cannot even hold the two-byte header length.
    if (kind == "short") {
        return QByteArray(1, '\0');
    }
    // The frame itself is sound and carries 64 bytes, but its Path is not the one for audio.
    if (kind == "wrong_path") {
        return binary_frame(audio_headers(request_id, stream_id, "audio.metadata"),
                            QByteArray(64, '\x55'));
    }
    // Unlike the end-of-stream frame in synthesize, this one has a Content-Type and an X-StreamId,
    // so it announces audio and then brings none.
    if (kind == "empty_audio") {
        return binary_frame(audio_headers(request_id, stream_id), {});
    }
    // Any kind not named above ends up here as well.
    QByteArray frame(200, '\0');  // bad_length: says 4095 header bytes in a 200-byte frame
    frame[0] = '\x0F';
    frame[1] = '\xFF';
    return frame;
}

// The MP3 in `count` near-equal pieces, none empty.
QList<QByteArray> split_audio(const QByteArray& audio, int count) {
    // Piece i runs from size*i/n to size*(i+1)/n, so neighbours share a border and no byte is lost
    // or sent twice. Ten bytes in three pieces give 0-3, 3-6 and 6-10. Capping n at the size keeps
    // pieces from being empty; empty audio or a count of zero or less gives no pieces.
    QList<QByteArray> pieces;
    const qsizetype n = std::min<qsizetype>(count, audio.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype from = audio.size() * i / n;
        const qsizetype to = audio.size() * (i + 1) / n;
        pieces << audio.mid(from, to - from);
    }
    return pieces;
}

// Calls `send` again and again for as long as `socket` is connected, keeping about a
// megabyte or two on its way: as fast as the peer reads, no faster. A QSslSocket encrypts at
// once what is written, so what waits is counted on both sides of the encryption.
void keep_sending(QSslSocket* socket, std::function<void()> send) {
    // As a child of the socket the timer goes away with it, so the raw pointer in the callback
    // never outlives what it points to.
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, send = std::move(send)] {
        // The backlog is tested again before each send, so it passes 2 MiB by about one send at
        // most. The limit of 16 sends per tick returns control to the event loop, where the other
        // connections and the actual writing get their turn.
        for (int i = 0; i < 16 && socket->state() == QAbstractSocket::ConnectedState &&
                        socket->bytesToWrite() + socket->encryptedBytesToWrite() < 2 << 20;
             ++i) {
            send();
        }
    });
    timer->start(1);
}

struct Ssml {
    QString voice, rate, pitch, volume, text, error;
};

// Walks the start elements and keeps voice and prosody. If an element occurs more than once, the
// later one replaces the earlier. After a syntax error the loop ends and the fields read so far
// stay filled, so callers have to look at `error` and not only at empty fields.
Ssml parse_ssml(const QByteArray& document) {
    Ssml s;
    QXmlStreamReader xml(document);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        if (xml.name() == QLatin1String("voice")) {
            s.voice = xml.attributes().value("name").toString();
        } else if (xml.name() == QLatin1String("prosody")) {
            s.rate = xml.attributes().value("rate").toString();
            s.pitch = xml.attributes().value("pitch").toString();
            s.volume = xml.attributes().value("volume").toString();
            // Collects the text of nested elements too and moves the reader past the closing
            // prosody tag. It comes after the attributes are read because it leaves the start
            // element behind.
            s.text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    if (xml.hasError()) {
        s.error = xml.errorString();
    }
    return s;
}

// One message of a synthesis, sent `at` after the ssml message arrived.
struct Outgoing {
    enum class Kind { text, binary, close, abort };
    qint64 at_ms = 0;
    // The kind decides which field counts: `text` for a text message, `bytes` for a binary one,
    // neither for close and abort.
    Kind kind = Kind::text;
    QString text;
    QByteArray bytes;
};

void send_now(QWebSocket* socket, const Outgoing& out) {
    switch (out.kind) {
        case Outgoing::Kind::text:
            socket->sendTextMessage(out.text);
            break;
        case Outgoing::Kind::binary:
            socket->sendBinaryMessage(out.bytes);
            break;
        case Outgoing::Kind::close:
            socket->close(QWebSocketProtocol::CloseCodeNormal);
            break;
        case Outgoing::Kind::abort:
            // abort() throws away what is still buffered, so the frames queued before it are
            // pushed out first; otherwise the client might see a dropped connection without the
            // audio that should precede it.
            socket->flush();
            socket->abort();
            break;
    }
}

// Sends a synthesis's messages at their moments, in order; ends with the socket.
class TimedSynthesis : public QObject {
public:
    // The clock starts before the first step, so the times count from construction, and messages
    // due at 0 leave within the constructor. The messages have to be in order of at_ms, because
    // step() looks only at the next one: an earlier time behind a later one would be sent late.
    TimedSynthesis(QWebSocket* socket, std::vector<Outgoing> messages)
        : QObject(socket), m_socket(socket), m_messages(std::move(messages)) {
        m_clock.start();
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        step();
    }

private:
    void step() {
        // Sends everything already due in one go, so a late timer catches up instead of delaying
        // all that follows.
        while (m_socket && m_next < m_messages.size() &&
               m_messages[m_next].at_ms <= m_clock.elapsed()) {
            send_now(m_socket, m_messages[m_next++]);
        }
        // Deletion is left to the event loop because step() may be running inside the constructor
        // or inside the timer's own signal.
        if (!m_socket || m_next == m_messages.size()) {
            deleteLater();
            return;
        }
        m_timer.start(static_cast<int>(m_messages[m_next].at_ms - m_clock.elapsed()));
    }

    QPointer<QWebSocket> m_socket;
    std::vector<Outgoing> m_messages;
    QElapsedTimer m_clock;
    QTimer m_timer;
    std::size_t m_next = 0;
};

}  // namespace

// Computes the token a client must send at a given time. Seconds are rounded down to a five-minute
// step before they become 100-nanosecond ticks, so all moments within one step share a token. For
// 1000 the step starts at 900, which gives 116444745000000000 ticks; that number in decimal,
// followed by the client token, is hashed with SHA-256.
QByteArray sec_ms_gec(qint64 unix_seconds) {
    qint64 ticks = unix_seconds + 11'644'473'600;  // seconds from 1601 to 1970
    ticks -= ticks % 300;
    ticks *= 10'000'000;
    return QCryptographicHash::hash(QByteArray::number(ticks) + k_trusted_client_token,
                                    QCryptographicHash::Sha256)
        .toHex()
        .toUpper();
}

struct TtsService::Connection {
    int index = 0;
    // Null when nothing is planned for this handshake; synthesize then behaves normally.
    const Failure* failure = nullptr;
    QSslSocket* tls = nullptr;  // under the WebSocket
    QWebSocket* socket = nullptr;
    QJsonValue speech_config;
};

TtsService::TtsService(TtsScenario scenario, RequestLog& log, const QSslConfiguration& tls)
    : m_scenario(std::move(scenario)),
      m_log(log),
      m_websockets(QStringLiteral("fake speech synthesis"), QWebSocketServer::NonSecureMode) {
    // TLS ends at m_server; the upgrade is looked at here first (to refuse it, or to answer
    // HEAD) and only then handed to the WebSocket server.
    m_server.setSslConfiguration(tls);
    m_server.setHandshakeTimeout(5000);
    // Port 0 lets the system pick a free one, so several servers can run side by side; port()
    // tells which it became.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("speech synthesis: cannot listen: " +
                                 m_server.errorString().toStdString());
    }
    QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QTcpSocket* raw = m_server.nextPendingConnection()) {
            auto* socket = static_cast<QSslSocket*>(raw);
            socket->setParent(&m_server);
            // Every write goes out at once, as from a real front end: no 40 ms of Nagle's
            // algorithm waiting on the client's delayed acknowledgement between two writes.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // The callback has to disconnect itself, but its handle exists only after connect()
            // has returned. The shared holder is captured first and filled afterwards.
            auto reading = std::make_shared<QMetaObject::Connection>();
            *reading =
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, reading] {
                    // Peeking leaves the bytes in the socket. The WebSocket server has to read the
                    // same request again to do the upgrade, which a normal read here would
                    // prevent.
                    const QByteArray head = socket->peek(socket->bytesAvailable());
                    const auto end = head.indexOf("\r\n\r\n");
                    if (end < 0 && head.size() < k_max_head) {
                        return;
                    }
                    // The head is judged once. Later bytes belong to the WebSocket and must not
                    // start a second on_head.
                    QObject::disconnect(*reading);
                    on_head(socket, head.left(end));
                });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QObject::connect(&m_websockets, &QWebSocketServer::newConnection, &m_websockets, [this] {
        while (QWebSocket* socket = m_websockets.nextPendingConnection()) {
            on_upgraded(socket);
        }
    });
}

TtsService::~TtsService() = default;

quint16 TtsService::port() const {
    return m_server.serverPort();
}

// Takes the request apart, notes what is wrong with it, picks one answer and logs a single entry.
// A short or empty request line gives empty strings instead of an out-of-range access, and ends as
// 400 or 404.
void TtsService::on_head(QSslSocket* socket, const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
    const QByteArray method = request_line.value(0);
    const QByteArray target = request_line.value(1);
    HeaderList headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].indexOf(':');
        if (colon > 0) {
            headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
    }
    const QUrl url(QString::fromLatin1(target));
    const QUrlQuery query(url);
    // The clock offset goes into both the Date header and the token check, so a client whose token
    // was refused can learn the service's time from the answer and try again.
    const qint64 server_now = QDateTime::currentSecsSinceEpoch() + m_scenario.clock_offset_s;
    const QByteArray date = http_date(m_scenario.clock_offset_s);
    QJsonObject entry{
        {"service", "tts"},
        {"method", QString::fromLatin1(method)},
        {"target", QString::fromLatin1(target)},
        {"query", query_json(query)},
        {"headers", headers_json(headers)},
    };
    // Sends a complete plain HTTP answer, then closes; disconnectFromHost() still lets pending
    // writes out. For HEAD the length is stated but the body left out. It also fills in "answer",
    // so it has to run before the entry is logged.
    const auto answer_http = [&](int status, const HeaderList& extra, const QByteArray& body) {
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                              reason_phrase(status) + "\r\nDate: " + date + "\r\n";
        for (const auto& [name, value] : extra) {
            response += name + ": " + value + "\r\n";
        }
        response +=
            "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(response);
        if (method != "HEAD") {
            socket->write(body);
        }
        socket->disconnectFromHost();
        entry.insert("answer", QString::number(status));
    };

    // HEAD is answered before the handshake counter moves, whatever its path, so clock queries do
    // not shift the numbers that planned failures refer to.
    if (method == "HEAD") {
        entry.insert("event", "head");
        answer_http(200, {}, {});
        m_log.write(entry);
        return;
    }

    // Counts from 1 and includes requests that end as 404, 400 or 403, so a retry after a refusal
    // has the next number.
    const int number = ++m_handshakes;
    entry.insert("event", "handshake");
    entry.insert("index", number);

    // What makes the real service refuse the upgrade.
    QString refusal;
    // A refusal is only remembered here; whether it is answered depends on the order of the
    // branches below. An empty version in the scenario accepts any version of the right form.
    const QByteArray version = query.queryItemValue("Sec-MS-GEC-Version").toLatin1();
    // The token may be from the current five-minute step or from the one before or after. With the
    // server at 1000 seconds the steps starting at 600, 900 and 1200 pass, so client clocks from
    // 600 to 1499 are accepted.
    const QByteArray token = query.queryItemValue("Sec-MS-GEC").toLatin1();
    if (query.queryItemValue("TrustedClientToken") != QLatin1String(k_trusted_client_token)) {
        refusal = QStringLiteral("wrong TrustedClientToken");
    } else if (!matches(QStringLiteral(R"(1-\d+\.\d+\.\d+\.\d+)"), QString::fromLatin1(version)) ||
               (!m_scenario.version.isEmpty() && version != m_scenario.version.toLatin1())) {
        refusal = QStringLiteral("unsupported Sec-MS-GEC-Version");
    } else if (token != sec_ms_gec(server_now) && token != sec_ms_gec(server_now - 300) &&
               token != sec_ms_gec(server_now + 300)) {
        refusal = QStringLiteral("Sec-MS-GEC does not match the server's clock");
    }

    // What the real clients send and this one does not.
    QJsonArray problems;
    // These go into the log for the test to judge and do not change the answer.
    const auto problem = [&](bool bad, const char* what) {
        if (bad) {
            problems.append(QString::fromLatin1(what));
        }
    };
    const QString connection_id = query.queryItemValue("ConnectionId");
    problem(
        !matches(QStringLiteral("[0-9a-f]{32}"), connection_id) &&
            !matches(QStringLiteral("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"), connection_id),
        "ConnectionId is not a UUID in lower-case hex");
    problem(header_count(headers, "Origin") != 1, "not exactly one Origin header");
    problem(header_value(headers, "Origin") != k_origin, "Origin is not the browser extension's");
    const QByteArray major = version.mid(2, version.indexOf('.') - 2);
    problem(!header_value(headers, "User-Agent").contains("Edg/" + major + '.'),
            "User-Agent does not name the Edge version of Sec-MS-GEC-Version");
    problem(header_value(headers, "Pragma") != "no-cache", "Pragma is not no-cache");
    problem(header_value(headers, "Cache-Control") != "no-cache", "Cache-Control is not no-cache");
    problem(!matches(QStringLiteral("muid=[0-9A-F]{32};?"),
                     QString::fromLatin1(header_value(headers, "Cookie"))),
            "Cookie is not muid=<32 upper-case hex digits>");
    problem(header_value(headers, "Sec-WebSocket-Version") != "13",
            "Sec-WebSocket-Version is not 13");
    problem(header_count(headers, "Sec-WebSocket-Protocol") != 0, "Sec-WebSocket-Protocol sent");
    entry.insert("problems", problems);

    const bool is_upgrade =
        method == "GET" &&
        header_value(headers, "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
        header_value(headers, "Connection").toLower().contains("upgrade") &&
        !header_value(headers, "Sec-WebSocket-Key").isEmpty();
    const Failure* failure = failure_for(m_scenario.failures, number);

    // The order settles which answer wins. A wrong path or a request that is no upgrade comes
    // first, then a planned failure, then the refusal. Actions without a branch here, such as
    // audio_flood or no_audio, let the upgrade go through and take effect in synthesize.
    if (url.path() != QLatin1String(k_path)) {
        answer_http(404, {}, {});
    } else if (!is_upgrade) {
        answer_http(400, {}, {});
    } else if (failure != nullptr && failure->action == Failure::Action::stall) {
        // Nothing is written and the socket stays open, so the client has to give up by itself.
        entry.insert("answer", "stall");
    } else if (failure != nullptr && failure->action == Failure::Action::close) {
        socket->abort();
        entry.insert("answer", "close");
    } else if (failure != nullptr && (failure->action == Failure::Action::endless_header ||
                                      failure->action == Failure::Action::endless_status_line)) {
        // An upgrade answer that never ends, written as fast as the client reads it: a header
        // line that goes on and on, or a status line that does.
        socket->write(failure->action == Failure::Action::endless_header
                          ? "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nX-Padding: "
                          : "HTTP/1.1 101 Switching Protocols");
        keep_sending(socket, [socket] { socket->write(QByteArray(64 * 1024, 'a')); });
        entry.insert("answer", failure->action == Failure::Action::endless_header
                                   ? "endless_header"
                                   : "endless_status_line");
    } else if (failure != nullptr && (failure->action == Failure::Action::respond ||
                                      failure->action == Failure::Action::refuse)) {
        answer_http(failure->status, failure->headers, failure->body.value_or(QByteArray()));
    } else if (!refusal.isEmpty()) {
        entry.insert("refusal", refusal);
        answer_http(403, {}, {});
    } else {
        auto connection = std::make_shared<Connection>();
        connection->index = number;
        connection->failure = failure;
        connection->tls = socket;
        // The WebSocket server later hands over a QWebSocket with no link to this request. The
        // client's port is the key on_upgraded finds it by, unique among open loopback
        // connections, and it has to be stored before handleConnection().
        m_upgrading[socket->peerPort()] = connection;
        // From here the WebSocket owns the socket.
        QObject::disconnect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        m_websockets.handleConnection(socket);
        entry.insert("answer", "101");
    }
    if (failure != nullptr) {
        entry.insert("failure", true);
    }
    m_log.write(entry);
}

void TtsService::on_upgraded(QWebSocket* socket) {
    const auto it = m_upgrading.find(socket->peerPort());
    if (it == m_upgrading.end()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The callbacks below hold this pointer too, so the Connection lives as long as they do. The
    // map entry is removed at once, since a later connection may come from the same port.
    std::shared_ptr<Connection> connection = it->second;
    m_upgrading.erase(it);
    connection->socket = socket;
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this, connection](const QString& message) { on_text(*connection, message); });
    QObject::connect(
        socket, &QWebSocket::binaryMessageReceived, socket,
        [this, connection](const QByteArray& message) {
            m_log.write(QJsonObject{
                {"service", "tts"},
                {"event", "unexpected"},
                {"connection", connection->index},
                {"what", QStringLiteral("a binary message of %1 bytes").arg(message.size())}});
        });
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
}

void TtsService::on_text(Connection& connection, const QString& message) {
    const TextMessage text = parse_text(message.toUtf8());
    const QByteArray path = header_value(text.headers, "Path");
    QJsonArray problems;
    if (path == "speech.config") {
        const QJsonDocument config = QJsonDocument::fromJson(text.body.trimmed());
        // Kept for the syntheses that follow on this connection. A body that is not a JSON object
        // is kept as plain text, so the log still shows what came.
        connection.speech_config = config.isObject() ? QJsonValue(config.object())
                                                     : QJsonValue(QString::fromUtf8(text.body));
        return;
    }
    if (path != "ssml") {
        m_log.write(QJsonObject{{"service", "tts"},
                                {"event", "unexpected"},
                                {"connection", connection.index},
                                {"what", "a text message with Path " + QString::fromLatin1(path)}});
        return;
    }

    const QByteArray request_id = header_value(text.headers, "X-RequestId");
    const Ssml ssml = parse_ssml(text.body);
    const auto problem = [&](bool bad, const QString& what) {
        if (bad) {
            problems.append(what);
        }
    };
    problem(connection.speech_config.isUndefined(), QStringLiteral("ssml before speech.config"));
    // A missing level reads as an empty object, so a gap anywhere on the way ends in an empty
    // string and is reported like a wrong format.
    problem(connection.speech_config.toObject()
                    .value("context")
                    .toObject()
                    .value("synthesis")
                    .toObject()
                    .value("audio")
                    .toObject()
                    .value("outputFormat")
                    .toString() != QLatin1String("audio-24khz-48kbitrate-mono-mp3"),
            QStringLiteral("speech.config does not ask for audio-24khz-48kbitrate-mono-mp3"));
    problem(!matches(QStringLiteral("[0-9a-f]{32}"), QString::fromLatin1(request_id)),
            QStringLiteral("X-RequestId is not 32 lower-case hex digits"));
    problem(header_value(text.headers, "Content-Type") != "application/ssml+xml",
            QStringLiteral("Content-Type is not application/ssml+xml"));
    // What the service cannot read; it then speaks nothing.
    const qsizetype soft = problems.size();
    problem(!ssml.error.isEmpty(), "the SSML is not well-formed: " + ssml.error);
    // The sign is required: "+0%" passes, "0%" does not.
    problem(!matches(QStringLiteral(R"([+-]\d+%)"), ssml.rate), QStringLiteral("bad rate"));
    problem(!matches(QStringLiteral(R"([+-]\d+Hz)"), ssml.pitch), QStringLiteral("bad pitch"));
    problem(!matches(QStringLiteral(R"([+-]\d+%)"), ssml.volume), QStringLiteral("bad volume"));
    problem(ssml.voice.isEmpty(), QStringLiteral("no voice"));
    const bool readable = problems.size() == soft;

    QJsonObject entry{
        {"service", "tts"},
        {"event", "synthesis"},
        {"connection", connection.index},
        {"request_id", QString::fromLatin1(request_id)},
        {"speech_config", connection.speech_config},
        {"ssml", QString::fromUtf8(text.body)},
        {"voice", ssml.voice},
        {"rate", ssml.rate},
        {"pitch", ssml.pitch},
        {"volume", ssml.volume},
        {"text", ssml.text},
        {"problems", problems},
    };
    // Text with nothing to pronounce (punctuation only) gets no audio either.
    static const QRegularExpression pronounceable(QStringLiteral(R"([\p{L}\p{N}])"));
    // A letter or digit of any script is enough. For "?!" the turn still starts and ends, only
    // without audio. The log entry is written by synthesize, which knows the answer.
    synthesize(connection, request_id, entry, readable && ssml.text.contains(pronounceable));
}

// Plans the whole reply as a list with times first, logs it, then sends it. Each synthesis takes
// the scenario's next recording, counted over all connections; after the last one, that one is
// used again, and an empty list gives empty audio.
void TtsService::synthesize(Connection& connection, const QByteArray& request_id, QJsonObject entry,
                            bool speakable) {
    QWebSocket* socket = connection.socket;
    const QByteArray service_tag = random_hex().toLower();
    const QByteArray stream_id = random_hex();
    // Left one brace short on purpose: turn.start and turn.end close it directly, while response
    // first adds its audio object.
    const QByteArray context = "{\"context\":{\"serviceTag\":\"" + service_tag + "\"}";
    // `respond` stands for no failure here. A planned respond is answered during the handshake and
    // never gets this far.
    const Failure::Action action =
        connection.failure != nullptr ? connection.failure->action : Failure::Action::respond;
    std::vector<Outgoing> out;
    const auto text = [&](qint64 at, const QString& message) {
        out.push_back({at, Outgoing::Kind::text, message, {}});
    };
    const auto binary = [&](qint64 at, const QByteArray& bytes) {
        out.push_back({at, Outgoing::Kind::binary, {}, bytes});
    };

    text(0, text_message(request_id, "turn.start", context + '}'));
    text(0, text_message(
                request_id, "response",
                context + ",\"audio\":{\"type\":\"inline\",\"streamId\":\"" + stream_id + "\"}}"));

    if (action == Failure::Action::audio_flood) {
        for (const Outgoing& o : out) {
            send_now(socket, o);  // turn.start, response
        }
        // Frames of the planned size, each a valid audio frame, for as long as the client
        // takes them; never an end of the stream or turn.end.
        const QByteArray headers = audio_headers(request_id, stream_id);
        // The planned size covers the whole frame: at 1000 bytes, 2 go to the length and 128 to
        // the headers, leaving 870 of payload.
        const QByteArray frame = binary_frame(
            headers, QByteArray(connection.failure->size - 2 - headers.size(), '\xff'));
        // The frames go through the WebSocket, but the backlog is measured on the TLS socket
        // beneath it, the one that can report its encrypted bytes. This path returns before a
        // recording is taken, so a flood does not use one up.
        keep_sending(connection.tls, [socket, frame] { socket->sendBinaryMessage(frame); });
        entry.insert("failure", true);
        entry.insert("answer",
                     QStringLiteral("audio frames of %1 bytes without end").arg(frame.size()));
        m_log.write(entry);
        return;
    }

    // This synthesis's audio, as long as its text would take to say when so asked.
    QByteArray audio =
        m_scenario.audio.value(std::min<qsizetype>(m_syntheses++, m_scenario.audio.size() - 1));
    const double unit_seconds = mp3_seconds(audio);
    // Repeats the recording in whole copies until it is long enough. 150 characters at 15 per
    // second want 10 seconds; a recording of 4 seconds is then played 3 times and lasts 12. A
    // length of zero skips this, as it would be divided by.
    if (m_scenario.characters_per_s > 0 && unit_seconds > 0) {
        const double wanted =
            double(entry.value("text").toString().size()) / m_scenario.characters_per_s;
        audio = audio.repeated(std::max<qsizetype>(1, qsizetype(std::ceil(wanted / unit_seconds))));
    }
    const double seconds = mp3_seconds(audio);
    int frames = m_scenario.frames;
    // A frame duration overrides the fixed count: 12 seconds at 500 ms per frame make 24 frames.
    if (m_scenario.frame_ms > 0 && seconds > 0) {
        frames = std::max(1, int(std::lround(seconds * 1000 / m_scenario.frame_ms)));
    }
    const QList<QByteArray> pieces = speakable && action != Failure::Action::no_audio
                                         ? split_audio(audio, frames)
                                         : QList<QByteArray>();
    // Piece i goes out when the voice has made the audio before it: the first after
    // first_audio_ms, the others at `speed` times real time.
    const auto moment = [&](qint64 byte_offset) -> qint64 {
        const double audio_s =
            audio.isEmpty() ? 0.0 : seconds * double(byte_offset) / double(audio.size());
        // Bytes are turned into playing time in proportion. With 12 seconds of audio, speed 2 and
        // a first delay of 200 ms, the middle byte is due at 200 + 6000 / 2 = 3200 ms. A speed of
        // 0 puts everything at the first delay.
        return m_scenario.first_audio_ms +
               (m_scenario.speed > 0 ? qint64(std::lround(audio_s * 1000 / m_scenario.speed)) : 0);
    };
    const bool cut =
        action == Failure::Action::close_mid_stream || action == Failure::Action::abort_mid_stream;
    // A cut stream sends half its pieces, rounded down, but at least one: 5 give 2, and 1 gives 1.
    // With no pieces at all this is still 1, which is why the loop also tests the real size.
    const qsizetype sent = cut ? std::max<qsizetype>(1, pieces.size() / 2) : pieces.size();
    qint64 bytes = 0;
    qint64 at = m_scenario.first_audio_ms;
    for (qsizetype i = 0; i < sent && i < pieces.size(); ++i) {
        // `bytes` still excludes this piece, so the first one is due at the first delay.
        at = moment(bytes);
        binary(at, binary_frame(audio_headers(request_id, stream_id), pieces[i]));
        bytes += pieces[i].size();
        if (i == 0) {
            const QJsonObject metadata{
                {"Metadata",
                 QJsonArray{QJsonObject{
                     {"Type", "SentenceBoundary"},
                     {"Data",
                      QJsonObject{
                          {"Offset", 1000000},
                          {"Duration", 18750000},
                          {"text", QJsonObject{{"Text", entry.value("text")},
                                               {"Length", entry.value("text").toString().size()},
                                               {"BoundaryType", "SentenceBoundary"}}}}}}}}};
            text(at, text_message(request_id, "audio.metadata",
                                  QJsonDocument(metadata).toJson(QJsonDocument::Compact)));
            if (action == Failure::Action::malformed_frame) {
                binary(at, malformed_frame(connection.failure->frame, request_id, stream_id));
            }
        }
    }
    // The rest goes when the voice has made the last of it.
    at = pieces.isEmpty() ? at : std::max(at, moment(audio.size()));
    QString answer = QStringLiteral("audio %1 bytes in %2 frames").arg(bytes).arg(sent);
    if (action == Failure::Action::close_mid_stream) {
        out.push_back({at, Outgoing::Kind::close, {}, {}});
        answer += QStringLiteral(", then closed");
    } else if (action == Failure::Action::abort_mid_stream) {
        out.push_back({at, Outgoing::Kind::abort, {}, {}});
        answer += QStringLiteral(", then dropped");
    } else {
        // The end of the stream: a binary frame with no Content-Type and no payload.
        if (!pieces.isEmpty()) {
            binary(at, binary_frame("X-RequestId:" + request_id + "\r\nPath:audio\r\n", {}));
        }
        // The connection stays open after the last audio, so the client waits for an end that does
        // not come.
        if (action == Failure::Action::no_turn_end) {
            answer += QStringLiteral(", no turn.end");
        } else {
            text(at, text_message(request_id, "turn.end", context + '}'));
        }
    }
    if (action == Failure::Action::malformed_frame) {
        answer +=
            ", with a malformed frame (" + QString::fromLatin1(connection.failure->frame) + ')';
    }
    if (connection.failure != nullptr) {
        entry.insert("failure", true);
    }
    entry.insert("answer", answer);
    // Logged before anything is sent, so the entry states the plan, not what the client took.
    m_log.write(entry);

    if (std::all_of(out.begin(), out.end(), [](const Outgoing& o) { return o.at_ms == 0; })) {
        for (const Outgoing& o : out) {
            send_now(socket, o);  // no latency: all of it at once
        }
        return;
    }
    // The socket owns the object, and it deletes itself after the last message. The list is
    // already in order, since the opening messages are at 0 and later times grow with the byte
    // count.
    new TimedSynthesis(socket, std::move(out));
}

}  // namespace tovrin::fake
