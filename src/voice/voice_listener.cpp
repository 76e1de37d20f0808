#include "voice/voice_listener.h"

#include "voice/sdl_microphone.h"

#include <QLoggingCategory>

#include <algorithm>
#include <thread>

namespace tovrin {

namespace {

// Why a phrase went unrecognised. Quiet unless QT_LOGGING_RULES="tovrin.voice.listen.info=true".
Q_LOGGING_CATEGORY(lc_listen, "tovrin.voice.listen", QtWarningMsg)

}  // namespace

ListenConfig listen_config(const Settings& settings, const HttpTrust& trust) {
    ListenConfig config;
    config.recognizer.url = settings.speech_url;
    config.recognizer.key = settings.speech_key;
    config.recognizer.trust = trust;
    config.recognizer.limits.connect_timeout = settings.speech_connect_timeout;
    config.recognizer.limits.total_timeout = settings.speech_timeout;
    config.recognizer.limits.max_body = 1 << 20;
    config.open_microphone = [device = settings.microphone](const CaptureFormat& format,
                                                            std::stop_token stop) {
        return open_named_sdl_microphone(format, std::move(stop), device);
    };
    return config;
}

DetectorSettings listening_settings(const CaptureFormat& format, bool fast) {
    DetectorSettings settings;
    settings.rate = format.rate;
    settings.chunk_samples = format.chunk_samples;
    if (fast) {
        settings.pause_threshold_ms = 800;
        settings.non_speaking_ms = 500;
    }
    return settings;
}

VoiceListener::VoiceListener(ConversationFlags& flags, Console& console, std::stop_token stop,
                             CaptureFormat format, MicrophoneOpener open_microphone,
                             std::unique_ptr<Recognizer> recognizer, StatusReport report,
                             std::chrono::milliseconds retry_delay, bool fast)
    : m_flags(flags),
      m_console(console),
      m_stop(std::move(stop)),
      m_format(format),
      m_open_microphone(std::move(open_microphone)),
      m_recognizer(std::move(recognizer)),
      m_report(std::move(report)),
      m_retry_delay(retry_delay),
      m_fast(fast) {}

void VoiceListener::report(Status status) const {
    if (m_report) {
        m_report(status);
    }
}

bool VoiceListener::pause_before_retry() const {
    // The flags cannot be waited on, so the pause looks at them often enough that ending a
    // conversation feels immediate.
    constexpr auto k_look = std::chrono::milliseconds(10);
    const auto until = std::chrono::steady_clock::now() + m_retry_delay;
    for (;;) {
        if (m_flags.stop_flag.is_set() || m_flags.speaking.is_set() || m_stop.stop_requested()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return true;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(k_look, until - now));
    }
}

std::string VoiceListener::listen() {
    if (m_flags.speaking.is_set() || m_stop.stop_requested()) {
        return {};
    }
    if (m_microphone_failed && !pause_before_retry()) {
        return {};
    }
    std::vector<std::int16_t> phrase;
    try {
        std::unique_ptr<FrameSource> microphone;
        try {
            microphone = m_open_microphone(m_format, m_stop);
        } catch (...) {
            m_microphone_failed = true;
            throw;
        }
        m_microphone_failed = false;
        report(Status::calibrating);
        PhraseDetector detector(listening_settings(m_format, m_fast));
        PhraseDetector::State told = detector.state();
        while (detector.wants_more()) {
            std::vector<std::int16_t> chunk = microphone->next_chunk();
            if (chunk.empty()) {
                return {};  // superseded: stop at this chunk
            }
            detector.feed(std::move(chunk));
            if (detector.state() != told) {
                told = detector.state();
                if (told == PhraseDetector::State::waiting) {
                    report(Status::listening);
                } else if (told == PhraseDetector::State::phrase) {
                    report(Status::hearing);
                }
            }
        }
        if (detector.state() != PhraseDetector::State::heard) {
            return {};
        }
        phrase = detector.take_phrase();
    } catch (...) {
        // A microphone that cannot be opened or fails: the pass reports it on the console.
        report(Status::no_microphone);
        throw;
    }  // the microphone is closed before the phrase is sent

    report(Status::recognising);
    std::string text;
    try {
        text = m_recognizer->recognize(phrase, m_format.rate);
    } catch (const RecognitionError& e) {
        qCInfo(lc_listen, "%s", e.what());
        report(e.kind() == RecognitionError::Kind::unreachable ? Status::speech_unreachable
                                                               : Status::not_understood);
        return {};
    } catch (const std::exception& e) {
        qCInfo(lc_listen, "%s", e.what());
        report(Status::not_understood);
        return {};
    }
    if (text.empty()) {
        qCInfo(lc_listen, "the speech was not understood");
        report(Status::not_understood);
        return {};
    }
    if (m_stop.stop_requested()) {
        return {};
    }
    m_console.line("YOU: " + text);
    return text;
}

std::unique_ptr<Listener> make_listener(const ListenConfig& config, ConversationFlags& flags,
                                        Console& console, std::stop_token stop,
                                        StatusReport report) {
    auto recognizer = std::make_unique<WebSpeechRecognizer>(config.recognizer, stop);
    return std::make_unique<VoiceListener>(
        flags, console, std::move(stop), config.capture,
        config.open_microphone ? config.open_microphone : MicrophoneOpener(open_sdl_microphone),
        std::move(recognizer), std::move(report), config.retry_delay, config.fast);
}

}  // namespace tovrin
