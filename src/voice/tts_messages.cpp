#include "voice/tts_messages.h"

#include <QDateTime>
#include <QList>
#include <QtEndian>

#include <array>

namespace tovrin {

namespace {

constexpr std::array<const char*, 7> k_days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 12> k_months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

QByteArray bytes(std::string_view s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

QByteArray two_digits(int n) {
    return QByteArray::number(n).rightJustified(2, '0');
}

// The value of header `name` in `\r\n`-separated lines, each split at its first colon.
std::optional<QByteArray> header(const QByteArray& block, const QByteArray& name) {
    for (const QByteArray& line : block.split('\n')) {
        const QByteArray clean = line.endsWith('\r') ? line.chopped(1) : line;
        const auto colon = clean.indexOf(':');
        if (colon > 0 && clean.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return clean.mid(colon + 1).trimmed();
        }
    }
    return std::nullopt;
}

}  // namespace

std::string js_timestamp(std::int64_t unix_ms) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(unix_ms, Qt::UTC);
    const QDate d = t.date();
    const QTime c = t.time();
    QByteArray out = k_days[static_cast<std::size_t>(d.dayOfWeek() - 1)];
    out += ' ';
    out += k_months[static_cast<std::size_t>(d.month() - 1)];
    out += ' ' + two_digits(d.day()) + ' ' + QByteArray::number(d.year()) + ' ' +
           two_digits(c.hour()) + ':' + two_digits(c.minute()) + ':' + two_digits(c.second()) +
           " GMT+0000 (Coordinated Universal Time)";
    return out.toStdString();
}

std::optional<std::string> tts_user_agent(std::string_view version) {
    if (!version.starts_with("1-")) {
        return std::nullopt;
    }
    const auto full = version.substr(2);
    const auto dot = full.find('.');
    const auto major = full.substr(0, dot);
    if (dot == std::string_view::npos || major.empty() ||
        major.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string m(major);
    return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/" +
           m + ".0.0.0 Safari/537.36 Edg/" + m + ".0.0.0";
}

QByteArray speech_config_message(std::string_view timestamp) {
    return "X-Timestamp:" + bytes(timestamp) +
           "\r\n"
           "Content-Type:application/json; charset=utf-8\r\n"
           "Path:speech.config\r\n"
           "\r\n"
           R"({"context":{"synthesis":{"audio":{"metadataoptions":{)"
           R"("sentenceBoundaryEnabled":"true","wordBoundaryEnabled":"false"},)"
           R"("outputFormat":"audio-24khz-48kbitrate-mono-mp3"}}}})"
           "\r\n";
}

QByteArray ssml_message(std::string_view request_id, std::string_view timestamp,
                        std::string_view ssml) {
    return "X-RequestId:" + bytes(request_id) +
           "\r\n"
           "Content-Type:application/ssml+xml\r\n"
           "X-Timestamp:" +
           bytes(timestamp) +
           "Z\r\n"
           "Path:ssml\r\n"
           "\r\n" +
           bytes(ssml);
}

QByteArray text_message_path(const QByteArray& message) {
    const auto end = message.indexOf("\r\n\r\n");
    return header(end < 0 ? message : message.left(end), "Path").value_or(QByteArray());
}

QByteArray audio_payload(const QByteArray& frame) {
    if (frame.size() < 2) {
        throw MalformedFrame("an audio frame shorter than its length field");
    }
    const auto length = qFromBigEndian<quint16>(frame.constData());
    if (2 + static_cast<qsizetype>(length) > frame.size()) {
        throw MalformedFrame("an audio frame whose header runs past its end");
    }
    const QByteArray headers = frame.mid(2, length);
    const QByteArray payload = frame.mid(2 + length);
    if (header(headers, "Path") != QByteArray("audio")) {
        throw MalformedFrame("a binary frame that is not audio");
    }
    const auto type = header(headers, "Content-Type");
    if (!type) {
        if (!payload.isEmpty()) {
            throw MalformedFrame("audio without a content type");
        }
        return {};  // the end-of-stream marker
    }
    if (*type != "audio/mpeg") {
        throw MalformedFrame("audio of an unexpected type");
    }
    if (payload.isEmpty()) {
        throw MalformedFrame("an empty audio frame");
    }
    return payload;
}

}  // namespace tovrin
