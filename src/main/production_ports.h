#pragma once

#include "chat/chat_client.h"
#include "common/console.h"
#include "common/settings.h"
#include "conversation/flags.h"
#include "conversation/persona.h"
#include "conversation/ports.h"
#include "ui/main_window.h"
#include "voice/music_player.h"
#include "voice/pcm_output.h"
#include "voice/speak.h"
#include "voice/voice_listener.h"

namespace tovrin {

// The real ports of a conversation: the chat service, the microphone with the recognition
// service, the online voice with the audio output, and the window. With the `fast` setting
// every conversation is a fast one: a shorter end of phrase, and replies streamed and spoken
// sentence by sentence. With the status line switched on, each port also tells the window
// what it is doing and why it failed.
class ProductionPorts final : public PortFactory {
public:
    struct Deps {
        ConversationFlags& flags;
        const Chosen& chosen;
        Console& console;
        MusicPlayer& player;
        PcmOutput& pcm;
        const ChatService& chat;
        MainWindow& window;
    };

    // Start-up. Throws std::runtime_error when the extra CA cannot be read.
    // `open_microphone`, `pause_scale` and `make_synthesiser` replace the SDL microphone, the
    // real pauses and the online voice when given (tests and benchmarks).
    ProductionPorts(const Settings& settings, const HttpTrust& trust, Deps deps,
                    MicrophoneOpener open_microphone = {}, double pause_scale = 1.0,
                    SynthesiserMaker make_synthesiser = {});

    // The worker thread of the new conversation.
    ConversationPorts open(std::stop_token stop) override;

private:
    ListenConfig m_listen;
    SpeakConfig m_speak;
    Deps m_deps;
    bool m_fast;    // replies streamed and spoken sentence by sentence
    bool m_status;  // the ports report to the status line
};

}  // namespace tovrin
