/*
 * Turns 16-bit samples into text with one HTTP POST. The samples are encoded as FLAC and sent to a
 * URL that carries the language and key in its query; the body of a 2xx answer is then read as one
 * JSON object per line. Transport failures, other statuses and malformed bodies surface as
 * RecognitionError, while an answer without a transcript gives an empty string.
 */
#include "voice/speech_recognizer.h"

#include "common/redact.h"
#include "voice/flac_encoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tovrin {

namespace {

constexpr std::size_t k_max_reason = 60;

// Keeps a value from breaking the query: "a&b" becomes "a%26b" instead of starting a new
// parameter. The result is pure ASCII, so Latin-1 loses nothing.
QString encoded(const std::string& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(value)));
}

// Printable, single-line and bounded: a server's reason phrase is not ours to trust.
std::string printable(const QByteArray& text) {
    std::string out;
    for (const char c : text) {
        // Checked before appending, so the output is at most 60 bytes plus the three dots.
        if (out.size() >= k_max_reason) {
            out += "...";
            break;
        }
        // Without the cast, a byte such as 0xC3 is negative where char is signed and would be
        // blanked as a control character.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
    return out;
}

}  // namespace

QUrl recognition_url(const RecognizerConfig& config) {
    QUrl url = config.url;
    url.setQuery(QStringLiteral("client=chromium&lang=") + encoded(config.language) +
                     QStringLiteral("&key=") + encoded(config.key) + QStringLiteral("&pFilter=0"),
                 QUrl::StrictMode);
    return url;
}

std::string recognition_transcript(const QByteArray& body) {
    // The first line with a non-empty "result" decides, and later lines are not read. For
    // {"result":[]} followed by a line with a transcript, the first is passed over and the second
    // answers.
    for (const QByteArray& line : body.split('\n')) {
        if (line.trimmed().isEmpty()) {
            continue;
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject() ||
            !doc.object().value(QStringLiteral("result")).isArray()) {
            throw RecognitionError("the recognition response is malformed");
        }
        const QJsonArray result = doc.object().value(QStringLiteral("result")).toArray();
        if (result.isEmpty()) {
            continue;
        }
        // The first alternative is the service's best guess, whatever confidences say.
        const QJsonValue transcript = result.at(0)
                                          .toObject()
                                          .value(QStringLiteral("alternative"))
                                          .toArray()
                                          .at(0)
                                          .toObject()
                                          .value(QStringLiteral("transcript"));
        // A missing key or empty array on the way yields an undefined value rather than an error,
        // so it ends here as an empty string.
        return transcript.isString() ? transcript.toString().toStdString() : std::string();
    }
    return {};
}

WebSpeechRecognizer::WebSpeechRecognizer(RecognizerConfig config, std::stop_token stop)
    : m_config(std::move(config)), m_stop(std::move(stop)), m_http(m_config.trust) {}

std::string WebSpeechRecognizer::recognize(std::span<const std::int16_t> samples, int rate) {
    const std::vector<std::uint8_t> flac = encode_flac(samples, rate);
    HttpRequest request;
    request.method = "POST";
    request.url = recognition_url(m_config);
    request.headers = {{"Content-Type", "audio/x-flac; rate=" + QByteArray::number(rate)},
                       {"User-Agent", "TovrinAI/1.1"}};
    request.body =
        QByteArray(reinterpret_cast<const char*>(flac.data()), static_cast<qsizetype>(flac.size()));
    HttpResponse response;
    try {
        response = m_http.send(request, m_config.limits, m_stop);
    } catch (const TransportError& e) {
        // The key is part of the request URL, which an error text may quote, so it is redacted.
        // Only a failure to connect counts as unreachable.
        throw RecognitionError(
            std::string("recognition connection failed: ") + redacted(e.what(), {m_config.key}),
            e.kind() == TransportError::Kind::connect ? RecognitionError::Kind::unreachable
                                                      : RecognitionError::Kind::other);
    }
    if (response.status < 200 || response.status >= 300) {
        std::string message = "recognition request failed: HTTP " + std::to_string(response.status);
        // A 3xx without a redirect host falls through to the reason phrase.
        if (const std::string host = redirect_host(response, request.url);
            response.status >= 300 && response.status <= 399 && !host.empty()) {
            message += ": redirected to " +
                       printable(QByteArray::fromStdString(redacted(host, {m_config.key}))) +
                       ", not followed";
        } else if (!response.reason.isEmpty()) {
            // Before shortening, so that no piece of the key is left either.
            message += " " + printable(QByteArray::fromStdString(
                                 redacted(response.reason.toStdString(), {m_config.key})));
        }
        throw RecognitionError(message);
    }
    return recognition_transcript(response.body);
}

}  // namespace tovrin
