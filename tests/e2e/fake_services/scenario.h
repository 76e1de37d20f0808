#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tovrin::fake {

// What a service does with one request instead of its normal answer.
struct Failure {
    enum class Action {
        respond,              // answer with `status`, `headers` and `body` (tts: on the upgrade)
        stall,                // accept and never answer
        close,                // close the connection without answering
        close_mid_body,       // send the head and half the body, then close (chat, speech)
        huge_body,            // a 200 answer whose body is `size` bytes long (chat, speech);
                              // `chunked`: sent in chunks, with no Content-Length
        redirect,             // `status` (default 307) with a Location: `location` (chat, speech)
        endless_header,       // the status line (tts: 101 on the upgrade), then a header line
                              // that never ends
        endless_chunk_line,   // a chunked 200 whose first chunk-size line never ends (chat,
                              // speech)
        refuse,               // tts: HTTP 403 on the upgrade, with a Date header
        no_audio,             // tts: turn.start, response, turn.end and no audio
        malformed_frame,      // tts: one broken binary frame among good ones (`frame` says how)
        no_turn_end,          // tts: all the audio, never turn.end, the socket stays open
        close_mid_stream,     // tts: half the audio, then a WebSocket close (1000)
        abort_mid_stream,     // tts: half the audio, then the TCP connection dropped
        endless_status_line,  // tts: an answer to the upgrade whose status line never ends
        audio_flood,          // tts: audio frames of `size` bytes (1 MiB) without end, no turn.end
        cut_stream,           // chat, streamed: `after_tokens` tokens, then the connection closes
        error_mid_stream,     // chat, streamed: `after_tokens` tokens, then an error object
    };
    Action action = Action::respond;
    int status = 0;
    QByteArray reason;                             // empty: the usual phrase for `status`
    QList<QPair<QByteArray, QByteArray>> headers;  // added to the answer's own
    std::optional<QByteArray> body;                // empty: the service's usual error body
    qint64 size = 0;                               // huge_body, audio_flood
    bool chunked = false;                          // huge_body
    QByteArray location;                           // redirect
    QByteArray frame = "bad_length";               // malformed_frame: short, bad_length,
                                                   // wrong_path, empty_audio
    int after_tokens = -1;                         // cut_stream, error_mid_stream; -1: half
    QString message = QStringLiteral("Service Unavailable");  // error_mid_stream
};

using Failures = std::map<int, Failure>;  // by request number, counting from 1

struct ChatScenario {
    QStringList replies;       // one per answered request; the last one repeats
    QString api_key;           // when set, any other Bearer key gets 401
    bool key_required = true;  // false: no Authorization at all is fine, as on a local server
    QString model = QStringLiteral("llama-3.3-70b-versatile");  // the only model it serves
    bool plain_http = false;  // served over plain http instead of TLS
    bool echo_key = false;    // every 401 quotes the Bearer key it got, escaped and in part
    Failures failures;
    // The model's pace: the first token this long after the request, then this many tokens
    // a second (0: all at once). A whole (not streamed) answer comes when the last token would.
    int first_token_ms = 0;
    double tokens_per_s = 0;
};

struct SpeechScenario {
    QStringList transcripts;  // one per answered upload; "" and running out: nothing understood
    Failures failures;
    int answer_ms = 0;  // the recognition's latency
};

struct TtsScenario {
    QStringList audio_paths;  // the MP3 of each synthesis in order; the last one repeats
    QList<QByteArray> audio;
    int frames = 4;             // binary audio frames the MP3 is split into
    int frame_ms = 0;           // when set, frames of about this much audio instead
    qint64 clock_offset_s = 0;  // how far the fake's clock (Date, token check) is ahead
    QString version;            // when set, the only Sec-MS-GEC-Version accepted
    Failures failures;
    // The voice's pace: the first audio this long after the request, then audio at this
    // multiple of real time (0: all at once).
    int first_audio_ms = 0;
    double speed = 0;
    // When set, the MP3 is repeated until the speech lasts as long as the text would take at
    // this many characters a second, as a real voice's does.
    double characters_per_s = 0;
};

struct Scenario {
    ChatScenario chat;
    SpeechScenario speech;
    TtsScenario tts;

    // Parses the scenario file's JSON. `$VAR` and `${VAR}` in tts.audio are taken from the
    // environment; a missing tts.audio means $TOVRIN_TEST_AUDIO_DIR/reply.mp3. Reads the MP3.
    // Throws std::runtime_error naming the first thing wrong.
    static Scenario from_json(const QByteArray& json);
};

// The failure planned for request `number`, or nullptr.
const Failure* failure_for(const Failures& failures, int number);

// How long an MP3 (MPEG audio layer III frames) plays, in seconds; 0 when it holds no frame.
double mp3_seconds(const QByteArray& mp3);

}  // namespace tovrin::fake
