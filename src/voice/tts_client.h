#pragma once

#include "common/http_client.h"
#include "voice/synthesiser.h"
#include "voice/tts_token.h"

#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tovrin {

struct Settings;
class SpeechFileWriter;

struct TtsConfig {
    QUrl url;             // the service's wss:// address; the query is ours
    std::string version;  // Sec-MS-GEC-Version, e.g. "1-143.0.3650.75"; the User-Agent follows it
    QSslConfiguration tls;
    HttpTrust http_trust;                               // the same CAs, for the clock probe
    std::chrono::milliseconds connect_timeout{10'000};  // each connection, until upgraded
    std::chrono::milliseconds timeout{60'000};          // the whole synthesis of one reply
    ClockSkew* skew = &ClockSkew::process();
    std::function<std::int64_t()> now_ms;  // Unix milliseconds; the system clock when empty
};

// The speech client as configured. Throws std::runtime_error when the extra CA cannot be read.
TtsConfig tts_config(const Settings& settings);

// `smth`: the online neural voice. Each piece of the text (see split_text) gets its own secure
// WebSocket connection, made and driven on the calling thread; the MP3 pieces are appended in
// order and the speech file appears only when all of it has arrived.
//
// A connection refused with HTTP 403 usually means our clock is off by more than the service's
// token window: the client then reads the service's clock from the `Date` of a plain HEAD
// request to the same host, corrects the skew for the whole program, and tries once more.
//
// No redirect is followed: a 3xx answer to the upgrade is a failure. Memory stays bounded
// whatever the service sends (an answer to the upgrade that never ends, endless audio): the
// socket holds at most two messages' worth unread, and the speech of one reply is at most
// k_max_speech_bytes, past which nothing of it is kept on disk.
//
// Failures (nothing to say, refused, redirected, unreachable, TLS, time-outs, an upgrade answer
// too large, no audio, a connection closed early, malformed audio, a message over 1 MiB, a
// text that is not UTF-8, speech over the cap) throw std::runtime_error "speech synthesis
// failed: <why>". A stop requested on `stop` abandons the synthesis at once with "speech
// synthesis failed: abandoned".
//
// speak_into() is the same synthesis with the MP3 handed to a sink as it arrives, within the
// given deadline as well as the time-out; nothing is written to disk.
class TtsClient final : public Synthesiser, public StreamingSynthesiser {
public:
    TtsClient(TtsConfig config, std::stop_token stop);
    ~TtsClient() override;

    void smth(const std::string& text, const Voice& voice,
              const std::filesystem::path& file) override;
    void speak_into(const std::string& text, const Voice& voice, AudioSink& sink,
                    std::chrono::steady_clock::time_point deadline) override;

private:
    using Deadline = std::chrono::steady_clock::time_point;
    // The pieces `text` is sent in (see split_text). Throws when the version setting or the
    // voice is malformed, or when there is nothing to say.
    std::vector<std::string> checked_chunks(const std::string& text, const Voice& voice) const;
    // Speaks the pieces into `out` in order, within `deadline`.
    void speak_chunks(const std::vector<std::string>& chunks, const Voice& voice, AudioSink& out,
                      Deadline deadline);
    // Speaks one SSML document into `out`. Returns 0 when complete, or the HTTP status with
    // which the service refused the upgrade.
    int speak_chunk(const std::string& ssml, AudioSink& out, Deadline deadline);
    void learn_service_clock(Deadline deadline);
    std::int64_t now_ms() const;

    TtsConfig m_config;
    std::string m_user_agent;
    std::stop_token m_stop;
    std::unique_ptr<HttpSession> m_http;  // the clock probe's; made on first use, on the worker
};

}  // namespace tovrin
