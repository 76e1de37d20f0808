#include "main/production_ports.h"

#include "voice/sentence_speaker.h"
#include "voice/tts_client.h"

namespace tovrin {

ProductionPorts::ProductionPorts(const Settings& settings, const HttpTrust& trust, Deps deps,
                                 MicrophoneOpener open_microphone, double pause_scale,
                                 SynthesiserMaker make_synthesiser)
    : m_listen(listen_config(settings, trust)),
      m_speak{tts_config(settings), k_speech_file, pause_scale, std::move(make_synthesiser)},
      m_deps(deps),
      m_fast(settings.fast) {
    m_listen.fast = m_fast;
    if (open_microphone) {
        m_listen.open_microphone = std::move(open_microphone);
    }
}

ConversationPorts ProductionPorts::open(std::stop_token stop) {
    ConversationPorts ports{
        m_deps.chat.open_session(stop),
        make_listener(m_listen, m_deps.flags, m_deps.console, stop),
        make_speaker(m_speak, m_deps.flags, m_deps.chosen, m_deps.player, stop),
        m_deps.window.sink_for(stop),
    };
    if (m_fast) {
        ports.streaming_speaker = make_sentence_speaker(
            m_speak, m_deps.flags, m_deps.chosen, m_deps.pcm, m_deps.window.sink_for(stop), stop);
    }
    return ports;
}

}  // namespace tovrin
