#pragma once

#include "common/http_client.h"

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace tovrin {

// Turns one recorded phrase into text. Worker thread; blocks until the answer is in.
// Returns "" when the service heard nothing it could make out; throws RecognitionError when
// the recognition could not be had at all.
class Recognizer {
public:
    virtual ~Recognizer() = default;
    virtual std::string recognize(std::span<const std::int16_t> samples, int rate) = 0;
};

// Why a recognition failed, in a person's words: never the URL (it carries the key), the
// key or a raw body.
class RecognitionError : public std::runtime_error {
public:
    enum class Kind {
        unreachable,  // the service could not be reached (no network, host not found, refused,
                      // not connected within the time-out)
        other,        // it answered, but not with a transcript
    };
    explicit RecognitionError(const std::string& message, Kind kind = Kind::other)
        : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct RecognizerConfig {
    QUrl url;         // scheme, host and path of the service; the query is ours
    std::string key;  // the service key, sent in the query and nowhere else
    std::string language = "en-US";
    HttpTrust trust;    // peers are always verified
    HttpLimits limits;  // connect and whole-exchange time-outs, body cap
};

// The service URL with its query: client, lang, key and pFilter, in that order, each value
// percent-encoded.
QUrl recognition_url(const RecognizerConfig& config);

// The transcript in a 200 answer: one JSON object per line; the first line whose "result" is
// not empty wins, and its first result's first alternative is the text. "" when no line has
// one. Throws RecognitionError for a line that is not such an object.
std::string recognition_transcript(const QByteArray& body);

// The web speech-recognition service: the phrase goes up as a FLAC file with its rate.
// Made on the worker thread that uses it; its connection is kept for the conversation. A
// redirect is never followed (the recording goes nowhere else): it fails the recognition.
// `stop` abandons a request in flight.
class WebSpeechRecognizer final : public Recognizer {
public:
    WebSpeechRecognizer(RecognizerConfig config, std::stop_token stop);

    std::string recognize(std::span<const std::int16_t> samples, int rate) override;

private:
    RecognizerConfig m_config;
    std::stop_token m_stop;
    HttpSession m_http;
};

}  // namespace tovrin
