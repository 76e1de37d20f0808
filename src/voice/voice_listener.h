#pragma once

#include "common/console.h"
#include "common/settings.h"
#include "conversation/flags.h"
#include "conversation/ports.h"
#include "voice/frame_source.h"
#include "voice/phrase_detector.h"
#include "voice/speech_recognizer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace tovrin {

// After a microphone that could not be opened, the next attempt waits this long before it
// tries again: a missing device then costs one console line a second instead of a busy core
// and a flood of lines that can fill a log's disk.
inline constexpr std::chrono::milliseconds k_microphone_retry_delay{1000};

// Everything a conversation's listening needs, fixed at start-up.
struct ListenConfig {
    RecognizerConfig recognizer;
    CaptureFormat capture;
    MicrophoneOpener open_microphone;  // the configured microphone, through SDL
    std::chrono::milliseconds retry_delay = k_microphone_retry_delay;
    bool fast = false;  // fast mode's shorter end of phrase
};

// The configuration from the program's settings: the speech service's URL, key and
// time-outs, the trusted CAs, 16 kHz capture from the microphone the settings name (the
// default one when they name none).
ListenConfig listen_config(const Settings& settings, const HttpTrust& trust);

// The program's listening settings at the capture format: 1 s calibration, 2 s wait, a
// phrase of up to 20 s ended by 2 s of silence, 1.5 s of silence kept around it. In fast mode
// 0.8 s of silence ends the phrase and 0.5 s is kept, so the reply can begin sooner.
DetectorSettings listening_settings(const CaptureFormat& format, bool fast = false);

// Tells the status line what listening is doing (calibrating, listening, hearing,
// recognising) and why it heard nothing (no microphone, the service out of reach, not
// understood). Called on the worker thread; must not block.
using StatusReport = std::function<void(Status)>;

// `listen`: one listening attempt on a microphone opened for it, and recognition of the
// phrase heard. Worker thread.
class VoiceListener final : public Listener {
public:
    // `report` may be empty: nobody is told.
    VoiceListener(ConversationFlags& flags, Console& console, std::stop_token stop,
                  CaptureFormat format, MicrophoneOpener open_microphone,
                  std::unique_ptr<Recognizer> recognizer, StatusReport report = {},
                  std::chrono::milliseconds retry_delay = k_microphone_retry_delay,
                  bool fast = false);

    // Returns "" at once, without opening the microphone, while a reply is being spoken.
    // When the previous attempt could not open the microphone, first waits `retry_delay`;
    // STOP, going home or a newer START end that wait at once, and "" is returned.
    // Otherwise calibrates, waits for speech, records the phrase, closes the microphone and
    // sends the phrase for recognition. On a transcript prints "YOU: <text>" and returns the
    // text. "" when nothing was heard, when recognition failed in any way (the reason goes
    // to the tovrin.voice.listen log category, quiet by default), and as soon as the
    // conversation is superseded. Throws std::runtime_error when the microphone is missing
    // or fails.
    std::string listen() override;

private:
    // False when the wait was cut short because the conversation is ending.
    bool pause_before_retry() const;

    ConversationFlags& m_flags;
    Console& m_console;
    std::stop_token m_stop;
    CaptureFormat m_format;
    MicrophoneOpener m_open_microphone;
    std::unique_ptr<Recognizer> m_recognizer;
    StatusReport m_report;
    std::chrono::milliseconds m_retry_delay;
    bool m_fast;
    bool m_microphone_failed = false;

    void report(Status status) const;
};

// The listener of one conversation, made on its worker thread (the recogniser's network
// objects belong to that thread). `stop` is the conversation's own token.
std::unique_ptr<Listener> make_listener(const ListenConfig& config, ConversationFlags& flags,
                                        Console& console, std::stop_token stop,
                                        StatusReport report = {});

}  // namespace tovrin
