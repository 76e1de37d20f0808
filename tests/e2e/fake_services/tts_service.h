#pragma once

#include "e2e/fake_services/request_log.h"
#include "e2e/fake_services/scenario.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QSslServer>
#include <QWebSocketServer>

#include <map>
#include <memory>

class QSslSocket;
class QWebSocket;

namespace tovrin::fake {

// The Sec-MS-GEC token the service expects at `unix_seconds`: SHA-256 of the 5-minute
// window's Windows file time in ticks followed by the trusted client token, in upper-case hex.
QByteArray sec_ms_gec(qint64 unix_seconds);

// The speech-synthesis service: a secure WebSocket at
// /consumer/speech/synthesize/readaloud/edge/v1 on 127.0.0.1. It checks the upgrade the way
// the real one does (trusted client token, a Sec-MS-GEC token for its own clock, give or take
// one 5-minute window, and the version's form), refusing with 403 and a Date header, and
// notes every other departure from what the real clients send. After speech.config and ssml
// it answers turn.start, response, the scenario's MP3 in binary audio frames, the empty
// end-of-stream frame and turn.end, or the scenario's failure for that connection. HEAD on
// any path answers 200 with a Date header, as clients use it to learn the server's clock.
// Lives on the thread that creates it (which must run an event loop). Throws
// std::runtime_error when it cannot listen.
class TtsService {
public:
    TtsService(TtsScenario scenario, RequestLog& log, const QSslConfiguration& tls);
    ~TtsService();
    TtsService(const TtsService&) = delete;
    TtsService& operator=(const TtsService&) = delete;

    quint16 port() const;

    struct Connection;

private:
    void on_head(QSslSocket* socket, const QByteArray& head);
    void on_upgraded(QWebSocket* socket);
    void on_text(Connection& connection, const QString& message);
    void synthesize(Connection& connection, const QByteArray& request_id, QJsonObject entry,
                    bool speakable);

    TtsScenario m_scenario;
    RequestLog& m_log;
    int m_syntheses = 0;
    QSslServer m_server;
    QWebSocketServer m_websockets;
    int m_handshakes = 0;
    std::map<quint16, std::shared_ptr<Connection>> m_upgrading;  // by the client's port
};

}  // namespace tovrin::fake
