#include "voice/tts_client.h"

#include "common/blocking_wait.h"
#include "common/http_client.h"
#include "common/settings.h"
#include "common/tls.h"
#include "voice/speech_file.h"
#include "voice/ssml.h"
#include "voice/tts_messages.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslError>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

#include <stdexcept>

namespace tovrin {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The service's audio comes in messages of a few KiB. A message far larger than that is no
// speech: it is refused from its header on, before it is held in memory.
constexpr quint64 k_max_message_bytes = 1 << 20;
// What the socket holds unread. Qt 6.4's WebSocket reads the upgrade's answer line by line
// and, until a line ends, leaves everything in the socket, which would otherwise take in an
// endless header without limit; and it reads a frame only once all of it is there, so the
// buffer must hold the largest one.
constexpr qint64 k_read_buffer_bytes = 2 * k_max_message_bytes;

std::runtime_error failure(const std::string& why) {
    return std::runtime_error("speech synthesis failed: " + why);
}

std::string seconds_text(milliseconds ms) {
    const auto tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) +
           (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

QString hex_id() {
    return QUuid::createUuid().toString(QUuid::Id128);
}

// A fresh browser id for the `muid` cookie: 32 upper-case hex digits.
QByteArray muid() {
    QByteArray raw(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), 4);
    return raw.toHex().toUpper();
}

// Qt 6.4's QWebSocket reports a refused upgrade only as ConnectionRefusedError with the status
// in its error text ("... Unhandled http status code: 403 (Forbidden)."); a refused TCP
// connection has the same code and no status. Returns the status, or 0.
int refused_upgrade_status(QAbstractSocket::SocketError code, const QString& text) {
    if (code != QAbstractSocket::ConnectionRefusedError) {
        return 0;
    }
    static const QRegularExpression status(QStringLiteral("status code:?\\s*([1-5][0-9][0-9])\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    const auto match = status.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// What went wrong with the socket, in a person's words. QWebSocket's own texts are not used:
// they can carry the address, and the address carries the token. `error_text` is only looked
// at for the upgrade failures Qt 6.4 reports as a refused connection.
std::string socket_failure(QAbstractSocket::SocketError code, const QString& error_text,
                           const QString& tls_error) {
    using E = QAbstractSocket::SocketError;
    switch (code) {
        case E::ConnectionRefusedError:
            if (error_text.contains(QLatin1String("Header is too large"))) {
                return "the service answered the connection with a header too large to read";
            }
            return "connection refused";
        case E::HostNotFoundError:
            return "host not found";
        case E::RemoteHostClosedError:
            return "the service closed the connection before the speech was complete";
        case E::SocketTimeoutError:
            return "timed out";
        case E::SslHandshakeFailedError:
        case E::SslInternalError:
        case E::SslInvalidUserDataError:
            return "TLS failure: " + (tls_error.isEmpty() ? std::string("handshake failed")
                                                          : tls_error.toStdString());
        case E::NetworkError:
        case E::TemporaryError:
            return "the network is unavailable";
        case E::ProxyAuthenticationRequiredError:
        case E::ProxyConnectionRefusedError:
        case E::ProxyConnectionClosedError:
        case E::ProxyConnectionTimeoutError:
        case E::ProxyNotFoundError:
        case E::ProxyProtocolError:
            return "the proxy failed";
        default:
            return "WebSocket error " + std::to_string(static_cast<int>(code));
    }
}

// Why the socket closed itself, or "" when it did not.
std::string own_close_reason(QWebSocketProtocol::CloseCode code) {
    switch (code) {
        case QWebSocketProtocol::CloseCodeTooMuchData:
            return "the service sent a message larger than " +
                   std::to_string(k_max_message_bytes / 1024) + " KiB";
        case QWebSocketProtocol::CloseCodeWrongDatatype:
            return "the service sent a text message that is not UTF-8";
        default:
            return {};
    }
}

std::string_view bytes_of(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The speech file as a sink: the classic pass writes the whole speech before it plays.
class FileSink final : public AudioSink {
public:
    explicit FileSink(SpeechFileWriter& file) : m_file(file) {}
    void append(std::string_view mp3) override {
        m_file.append(QByteArray(mp3.data(), static_cast<qsizetype>(mp3.size())));
    }
    qint64 size() const override { return m_file.size(); }

private:
    SpeechFileWriter& m_file;
};

}  // namespace

TtsConfig tts_config(const Settings& settings) {
    TtsConfig config;
    config.url = settings.tts_url;
    config.version = settings.tts_version;
    config.tls = tls_configuration(settings.ca_file);
    config.http_trust = HttpTrust::system_and(settings.ca_file);
    config.connect_timeout = settings.tts_connect_timeout;
    config.timeout = settings.tts_timeout;
    return config;
}

TtsClient::TtsClient(TtsConfig config, std::stop_token stop)
    : m_config(std::move(config)), m_stop(std::move(stop)) {
    m_user_agent = tts_user_agent(m_config.version).value_or(std::string());
    if (m_config.skew == nullptr) {
        m_config.skew = &ClockSkew::process();
    }
}

TtsClient::~TtsClient() = default;

std::int64_t TtsClient::now_ms() const {
    return m_config.now_ms ? m_config.now_ms() : QDateTime::currentMSecsSinceEpoch();
}

void TtsClient::smth(const std::string& text, const Voice& voice,
                     const std::filesystem::path& file) {
    const std::vector<std::string> chunks = checked_chunks(text, voice);
    const Deadline deadline = steady_clock::now() + m_config.timeout;
    std::optional<SpeechFileWriter> out;
    try {
        out.emplace(file);
    } catch (const std::exception& e) {
        throw failure(e.what());
    }
    FileSink sink(*out);
    speak_chunks(chunks, voice, sink, deadline);
    try {
        out->commit();
    } catch (const std::exception& e) {
        throw failure(e.what());
    }
}

void TtsClient::speak_into(const std::string& text, const Voice& voice, AudioSink& sink,
                           Deadline deadline) {
    const std::vector<std::string> chunks = checked_chunks(text, voice);
    speak_chunks(chunks, voice, sink, std::min(deadline, steady_clock::now() + m_config.timeout));
}

std::vector<std::string> TtsClient::checked_chunks(const std::string& text,
                                                   const Voice& voice) const {
    if (m_user_agent.empty()) {
        throw failure("the speech service version setting is not of the form 1-143.0.3650.75");
    }
    if (!valid_rate(voice.rate) || !valid_pitch(voice.pitch)) {
        throw failure("the voice's rate or pitch is malformed");
    }
    const std::vector<std::string> chunks = split_text(speakable_text(text));
    if (chunks.empty()) {
        throw failure("nothing to say");
    }
    return chunks;
}

void TtsClient::speak_chunks(const std::vector<std::string>& chunks, const Voice& voice,
                             AudioSink& out, Deadline deadline) {
    for (const std::string& chunk : chunks) {
        const std::string ssml = ssml_document(voice, chunk);
        int refused = speak_chunk(ssml, out, deadline);
        if (refused == 403) {
            learn_service_clock(deadline);
            refused = speak_chunk(ssml, out, deadline);
            if (refused == 403) {
                throw failure(
                    "the service refused the connection twice (HTTP 403), even on its own "
                    "clock; the TOVRINAI_TTS_VERSION setting may be out of date");
            }
        }
        if (refused >= 300 && refused < 400) {
            // Qt's WebSocket follows no redirect, and keeps the answer's headers to itself: where
            // it pointed cannot be told, only that nothing went there.
            throw failure("the service redirected the connection (HTTP " + std::to_string(refused) +
                          "); the redirect was not followed");
        }
        if (refused != 0) {
            throw failure("the service refused the connection (HTTP " + std::to_string(refused) +
                          ")");
        }
    }
}

int TtsClient::speak_chunk(const std::string& ssml, AudioSink& out, Deadline deadline) {
    const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (remaining <= milliseconds(0)) {
        throw failure("timed out after " + seconds_text(m_config.timeout));
    }
    const std::int64_t now = now_ms();
    const std::string timestamp = js_timestamp(now);

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("TrustedClientToken"),
                       QString::fromLatin1(k_trusted_client_token.data(),
                                           static_cast<qsizetype>(k_trusted_client_token.size())));
    query.addQueryItem(QStringLiteral("ConnectionId"), hex_id());
    query.addQueryItem(QStringLiteral("Sec-MS-GEC"),
                       QString::fromStdString(sec_ms_gec(m_config.skew->service_seconds(now))));
    query.addQueryItem(QStringLiteral("Sec-MS-GEC-Version"),
                       QString::fromStdString(m_config.version));
    QUrl url = m_config.url;
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setRawHeader("Pragma", "no-cache");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("User-Agent", QByteArray::fromStdString(m_user_agent));
    request.setRawHeader("Accept-Encoding", "gzip, deflate, br, zstd");
    request.setRawHeader("Accept-Language", "en-US,en;q=0.9");
    request.setRawHeader("Cookie", "muid=" + muid() + ";");

    // The origin goes to the constructor only: as a raw header as well, it would be sent twice.
    QWebSocket socket(
        QString::fromLatin1(k_tts_origin.data(), static_cast<qsizetype>(k_tts_origin.size())));
    socket.setSslConfiguration(m_config.tls);
    socket.setMaxAllowedIncomingFrameSize(k_max_message_bytes);
    socket.setMaxAllowedIncomingMessageSize(k_max_message_bytes);
    socket.setReadBufferSize(k_read_buffer_bytes);

    BlockingWait waiter(remaining, m_stop);
    bool connected = false;
    bool complete = false;
    bool closed = false;
    std::optional<QAbstractSocket::SocketError> error;
    QString error_text;
    QString tls_error;
    std::string broken;  // malformed audio or a file that cannot be written
    qint64 audio_bytes = 0;

    const QByteArray config_message = speech_config_message(timestamp);
    const QByteArray ssml_text = ssml_message(hex_id().toStdString(), timestamp, ssml);
    QObject::connect(&socket, &QWebSocket::connected, &waiter.loop(), [&] {
        connected = true;
        socket.sendTextMessage(QString::fromUtf8(config_message));
        socket.sendTextMessage(QString::fromUtf8(ssml_text));
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &waiter.loop(),
                     [&](const QString& message) {
                         if (text_message_path(message.toUtf8()) == "turn.end") {
                             complete = true;
                             waiter.quit();
                         }
                     });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &waiter.loop(),
                     [&](const QByteArray& frame) {
                         if (complete || !broken.empty()) {
                             return;
                         }
                         try {
                             const QByteArray mp3 = audio_payload(frame);
                             if (out.size() + mp3.size() > k_max_speech_bytes) {
                                 broken = "the speech is larger than " +
                                          std::to_string(k_max_speech_bytes >> 20) + " MiB";
                                 waiter.quit();
                                 return;
                             }
                             out.append(bytes_of(mp3));
                             audio_bytes += mp3.size();
                         } catch (const MalformedFrame& e) {
                             broken = std::string("malformed audio from the service: ") + e.what();
                             waiter.quit();
                         } catch (const std::exception& e) {
                             broken = e.what();
                             waiter.quit();
                         }
                     });
    QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                     &waiter.loop(), [&](QAbstractSocket::SocketError code) {
                         if (!error) {
                             error = code;
                             error_text = socket.errorString();
                         }
                         waiter.quit();
                     });
    QObject::connect(&socket, &QWebSocket::sslErrors, &waiter.loop(),
                     [&](const QList<QSslError>& errors) {
                         if (tls_error.isEmpty() && !errors.isEmpty()) {
                             tls_error = errors.first().errorString();
                         }
                     });
    QObject::connect(&socket, &QWebSocket::disconnected, &waiter.loop(), [&] {
        // The socket closes itself on a message over the limit or a text that is not UTF-8.
        if (broken.empty()) {
            broken = own_close_reason(socket.closeCode());
        }
        closed = true;
        waiter.quit();
    });

    const auto started = steady_clock::now();
    bool connect_expired = false;
    socket.open(request);
    const WaitResult result = waiter.wait([&] {
        if (!connected && !error && steady_clock::now() - started >= m_config.connect_timeout) {
            connect_expired = true;
        }
        return complete || closed || error || !broken.empty() || connect_expired;
    });

    if (result == WaitResult::abandoned) {
        socket.abort();
        throw failure("abandoned");
    }
    if (result == WaitResult::timed_out) {
        socket.abort();
        throw failure("timed out after " + seconds_text(m_config.timeout));
    }
    if (!broken.empty()) {
        socket.abort();
        throw failure(broken);
    }
    if (complete) {
        socket.close(QWebSocketProtocol::CloseCodeNormal);
        if (audio_bytes == 0) {
            throw failure("no audio received");
        }
        return 0;
    }
    if (connect_expired) {
        socket.abort();
        throw failure("could not connect within " + seconds_text(m_config.connect_timeout));
    }
    if (error) {
        socket.abort();
        if (const int status = refused_upgrade_status(*error, error_text); status != 0) {
            return status;
        }
        throw failure(socket_failure(*error, error_text, tls_error));
    }
    throw failure("the service closed the connection before the speech was complete");
}

void TtsClient::learn_service_clock(Deadline deadline) {
    const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (remaining <= milliseconds(0)) {
        throw failure("timed out after " + seconds_text(m_config.timeout));
    }
    if (!m_http) {
        m_http = std::make_unique<HttpSession>(m_config.http_trust);
    }
    // The same host and path over plain HTTPS: any answer carries the service's Date.
    HttpRequest request;
    request.method = "HEAD";
    request.url = m_config.url;
    request.url.setScheme(request.url.scheme() == QLatin1String("ws") ? QStringLiteral("http")
                                                                      : QStringLiteral("https"));
    request.url.setQuery(QString());
    request.headers = {{"User-Agent", QByteArray::fromStdString(m_user_agent)}};
    HttpResponse response;
    try {
        response = m_http->send(request, HttpLimits{m_config.connect_timeout, remaining, 64 * 1024},
                                m_stop);
    } catch (const TransportError& e) {
        if (e.kind() == TransportError::Kind::abandoned) {
            throw failure("abandoned");
        }
        throw failure(std::string("the service refused the connection (HTTP 403) and its clock "
                                  "could not be read: ") +
                      e.what());
    }
    const auto service_seconds = parse_http_date(response.header("Date").toStdString());
    if (!service_seconds) {
        throw failure(
            "the service refused the connection (HTTP 403) and gave no clock to correct ours by");
    }
    m_config.skew->learn(*service_seconds * 1000, now_ms());
}

}  // namespace tovrin
