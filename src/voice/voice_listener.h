#pragma once

#include "common/console.h"
#include "common/settings.h"
#include "conversation/flags.h"
#include "conversation/ports.h"
#include "voice/frame_source.h"
#include "voice/phrase_detector.h"
#include "voice/speech_recognizer.h"

#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace tovrin {

// Everything a conversation's listening needs, fixed at start-up.
struct ListenConfig {
    RecognizerConfig recognizer;
    CaptureFormat capture;
    MicrophoneOpener open_microphone;  // the default microphone, through SDL
};

// The configuration from the program's settings: the speech service's URL, key and
// time-outs, the trusted CAs, 16 kHz capture from the default microphone.
ListenConfig listen_config(const Settings& settings, const QSslConfiguration& tls);

// The program's listening settings at the capture format: 1 s calibration, 2 s wait, a
// phrase of up to 20 s ended by 2 s of silence, 1.5 s of silence kept around it.
DetectorSettings listening_settings(const CaptureFormat& format);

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
                  std::unique_ptr<Recognizer> recognizer, StatusReport report = {});

    // Returns "" at once, without opening the microphone, while a reply is being spoken.
    // Otherwise calibrates, waits for speech, records the phrase, closes the microphone and
    // sends the phrase for recognition. On a transcript prints "YOU: <text>" and returns the
    // text. "" when nothing was heard, when recognition failed in any way (the reason goes
    // to the tovrin.voice.listen log category, quiet by default), and as soon as the
    // conversation is superseded. Throws std::runtime_error when the microphone is missing
    // or fails.
    std::string listen() override;

private:
    ConversationFlags& m_flags;
    Console& m_console;
    std::stop_token m_stop;
    CaptureFormat m_format;
    MicrophoneOpener m_open_microphone;
    std::unique_ptr<Recognizer> m_recognizer;
    StatusReport m_report;

    void report(Status status) const;
};

// The listener of one conversation, made on its worker thread (the recogniser's network
// objects belong to that thread). `stop` is the conversation's own token.
std::unique_ptr<Listener> make_listener(const ListenConfig& config, ConversationFlags& flags,
                                        Console& console, std::stop_token stop,
                                        StatusReport report = {});

}  // namespace tovrin
