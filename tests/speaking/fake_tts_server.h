#pragma once

// A loopback stand-in for the online voice: TLS on 127.0.0.1 (a free port), on a thread of its
// own. It speaks just enough WebSocket (RFC 6455, server side) to take the upgrade and the two
// client messages and to answer with a scripted reply; it can refuse the upgrade with an HTTP
// status, and it answers HEAD requests with its own `Date`, as the real service does. It keeps
// the raw handshake of every connection, so a test sees exactly which header lines went out.

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin::test {

// One message of the fake's reply.
struct ServerMessage {
    enum class Kind { text, binary, close, stall };
    Kind kind = Kind::text;
    QByteArray data;
    int fragment = 0;        // > 0: sent as WebSocket fragments of this size, with a ping between
    bool mark_time = false;  // remember when this message went out (see marked_time())

    static ServerMessage text(QByteArray data) { return {Kind::text, std::move(data)}; }
    static ServerMessage binary(QByteArray data) { return {Kind::binary, std::move(data)}; }
    static ServerMessage close() { return {Kind::close, {}}; }  // close frame, then hang up
    static ServerMessage stall() { return {Kind::stall, {}}; }  // send nothing more, ever
};

struct UpgradeRequest {
    QByteArray method;
    QByteArray target;               // path and query, as sent
    QList<QByteArray> header_lines;  // "Name: value", as sent

    QByteArray header(const QByteArray& name) const;  // the first value, or empty
    int count(const QByteArray& name) const;          // how many lines carry that name
    QUrlQuery query() const;
};

// How the fake answers one upgrade request.
struct Script {
    int refuse_status = 0;       // answer with this status (and the Date) instead of upgrading
    bool stall_upgrade = false;  // never answer the upgrade
    std::vector<ServerMessage> messages;  // sent once both client messages have arrived
};

// What one connection brought.
struct Connection {
    UpgradeRequest upgrade;
    int refused = 0;  // the status it was refused with, or 0
    std::vector<QByteArray> text_messages;
    bool all_masked = true;  // every client frame was masked, as clients must
};

class FakeTtsServer {
public:
    using Handler = std::function<Script(const UpgradeRequest&)>;

    // `handler` runs on the server's thread. `date` is the Date header of every HTTP answer
    // (HEAD, refusals); none when empty.
    FakeTtsServer(Handler handler, const QSslConfiguration& tls, QByteArray date = {});
    ~FakeTtsServer();
    FakeTtsServer(const FakeTtsServer&) = delete;
    FakeTtsServer& operator=(const FakeTtsServer&) = delete;

    // wss://127.0.0.1:<port><path>
    QUrl url(const QString& path =
                 QStringLiteral("/consumer/speech/synthesize/readaloud/edge/v1")) const;
    std::vector<Connection> connections() const;   // upgrade attempts, in order
    std::vector<QByteArray> head_targets() const;  // HEAD requests' targets
    // When the last message with mark_time went out; nullopt when none has.
    std::optional<std::chrono::steady_clock::time_point> marked_time() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The service's messages.
QByteArray service_text(const QByteArray& path, const QByteArray& body = "{}");
QByteArray audio_frame(const QByteArray& mp3);  // Content-Type audio/mpeg
QByteArray end_of_audio_frame();                // no Content-Type, no payload

// A typical reply carrying `mp3` in binary messages of the given sizes (the last takes the
// rest): turn.start, response, metadata between the pieces, the end marker, turn.end.
std::vector<ServerMessage> spoken_reply(const QByteArray& mp3, const std::vector<int>& piece_sizes);

}  // namespace tovrin::test
