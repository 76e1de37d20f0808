/*
 * Plays the speech-recognition service: it checks an uploaded FLAC request, answers with the
 * scenario's next transcript or an error, and logs what it saw. handle() numbers each request
 * first, since planned failures go by that number, while a separate count of answered uploads
 * picks the transcript. Oddities in the request that need not fail it are gathered as problems,
 * which go to the log and do not change the answer. The log entry is written last, once the answer
 * is known.
 */
#include "e2e/fake_services/speech_service.h"

#include "e2e/fake_services/http_answer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace tovrin::fake {

namespace {

constexpr auto k_path = "/speech-api/v2/recognize";
constexpr auto k_json = "application/json; charset=utf-8";

test::FakeResponse usual_error(int status) {
    const QByteArray code = QByteArray::number(status);
    const QByteArray reason = reason_phrase(status);
    return http_answer(status, "text/html; charset=UTF-8",
                       "<!DOCTYPE html>\n<html lang=en><meta charset=utf-8><title>Error " + code +
                           " (" + reason + ")!!1</title><p><b>" + code +
                           ".</b> <ins>That's an error.</ins></html>\n");
}

// The body is two JSON documents, one per line: an empty result first, then the real one. With an
// empty transcript only the first line is sent, so a client has to read past it before it can tell
// the two cases apart.
QByteArray recognition_body(const QString& transcript) {
    QByteArray body = "{\"result\":[]}\n";
    if (transcript.isEmpty()) {
        return body;
    }
    const QJsonObject result{
        {"result",
         QJsonArray{QJsonObject{{"alternative", QJsonArray{QJsonObject{{"transcript", transcript},
                                                                       {"confidence", 0.92}}}},
                                {"final", true}}}},
        {"result_index", 0}};
    return body + QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

// Reads the stream's properties from the fixed place at the start of the file; 42 bytes is the
// marker (4), the block header (4) and STREAMINFO (34). The mask 0x7F drops the last-block flag,
// which shares its byte with the type.
std::optional<FlacInfo> read_flac_info(const QByteArray& data) {
    // "fLaC", then a metadata block header whose type 0 is STREAMINFO (34 bytes).
    if (data.size() < 42 || !data.startsWith("fLaC") || (data[4] & 0x7F) != 0) {
        return std::nullopt;
    }
    // Goes through unsigned char to avoid sign extension, and widens to 64 bits because the sample
    // count shifts by 32.
    const auto b = [&](int i) { return static_cast<qint64>(static_cast<unsigned char>(data[i])); };
    FlacInfo info;
    // The rate takes 20 bits: 16000 is 0x03E80, so bytes 18 and 19 are 0x03 and 0xE8 and the upper
    // half of byte 20 is 0. Channels and bits per sample are stored less one, hence the + 1 below.
    info.rate = static_cast<int>((b(18) << 12) | (b(19) << 4) | (b(20) >> 4));
    info.channels = static_cast<int>(((b(20) >> 1) & 0x7) + 1);
    info.bits = static_cast<int>((((b(20) & 0x1) << 4) | (b(21) >> 4)) + 1);
    info.samples = ((b(21) & 0xF) << 32) | (b(22) << 24) | (b(23) << 16) | (b(24) << 8) | b(25);
    return info;
}

SpeechService::SpeechService(SpeechScenario scenario, RequestLog& log)
    : m_scenario(std::move(scenario)), m_log(log) {}

test::FakeResponse SpeechService::handle(const test::FakeRequest& request) {
    const int number = ++m_requests;
    const QUrl url(QString::fromLatin1(request.target));
    const QUrlQuery query(url);
    QJsonArray problems;
    QJsonObject entry{
        {"service", "speech"},
        {"index", number},
        {"method", QString::fromLatin1(request.method)},
        {"target", redacted_target(request.target)},
        {"query", query_json(query)},
        {"headers", headers_json(request.headers)},
        {"size", request.body.size()},
    };

    const QByteArray content_type = request.header("Content-Type");
    // Anchored at both ends, so an extra parameter or different spacing does not match; the rate
    // is then 0, which leads to a 400 below.
    static const QRegularExpression flac_type(QStringLiteral(R"(^audio/x-flac; rate=(\d+)$)"));
    const auto type_match = flac_type.match(QString::fromLatin1(content_type));
    const int rate = type_match.hasMatch() ? type_match.captured(1).toInt() : 0;
    entry.insert("content_type", QString::fromLatin1(content_type));
    entry.insert("rate", rate);
    const std::optional<FlacInfo> flac = read_flac_info(request.body);
    if (flac) {
        entry.insert(
            "flac",
            QJsonObject{{"rate", flac->rate},
                        {"channels", flac->channels},
                        {"bits", flac->bits},
                        {"samples", flac->samples},
                        {"seconds", flac->rate > 0 ? double(flac->samples) / flac->rate : 0.0}});
        if (flac->channels != 1 || flac->bits != 16) {
            problems.append(QStringLiteral("the audio is not 16-bit mono"));
        }
        if (flac->samples == 0) {
            problems.append(QStringLiteral("STREAMINFO has no sample count"));
        }
    } else {
        entry.insert("flac", false);
    }
    QStringList names;
    for (const auto& item : query.queryItems()) {
        names << item.first;
    }
    // Compares whole lists, so the order of the parameters and any repeats count as well as the
    // names.
    if (names != QStringList{"client", "lang", "key", "pFilter"}) {
        problems.append("query parameters are " + names.join(',') +
                        ", expected client,lang,key,pFilter");
    }
    if (query.queryItemValue("client") != QLatin1String("chromium")) {
        problems.append(QStringLiteral("client is not chromium"));
    }

    // The first check that fails decides the status, so a wrong path gives 404 whatever else is
    // wrong. A transcript is used up only after every check has passed. The lambda also adds to
    // `entry`, which must therefore be logged after it has run.
    const auto answer = [&]() -> test::FakeResponse {
        if (url.path() != QLatin1String(k_path)) {
            return usual_error(404);
        }
        if (request.method != "POST") {
            return usual_error(405);
        }
        if (query.queryItemValue("key").isEmpty()) {
            return usual_error(403);
        }
        if (query.queryItemValue("lang").isEmpty() || rate == 0 || !flac || flac->rate != rate) {
            return usual_error(400);
        }
        // value() returns an empty string past the end of the list, which recognition_body() turns
        // into the answer for nothing understood.
        const QString transcript = m_scenario.transcripts.value(m_answered++);
        entry.insert("transcript", transcript);
        test::FakeResponse r = http_answer(200, k_json, recognition_body(transcript));
        r.delay = std::chrono::milliseconds(m_scenario.answer_ms);
        return r;
    };
    test::FakeResponse response;
    if (const Failure* failure = failure_for(m_scenario.failures, number)) {
        // A failed request uses up no transcript: the one after it gets the same.
        const int answered = m_answered;
        // failure_answer() may call `answer` to get the normal response it cuts short, and that
        // call advances m_answered; hence the saved count is put back afterwards.
        response = failure_answer(*failure, k_json, usual_error, answer);
        m_answered = answered;
        entry.insert("failure", true);
    } else {
        response = answer();
    }
    entry.insert("problems", problems);
    entry.insert("answer", describe(response));
    m_log.write(entry);
    return response;
}

}  // namespace tovrin::fake
