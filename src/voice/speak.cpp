#include "voice/speak.h"

#include "common/shown_text.h"
#include "conversation/text.h"

#include <system_error>

namespace tovrin {

namespace {

// `speaking` holds while a reply is being spoken, whichever way speaking ends.
class SpeakingScope {
public:
    explicit SpeakingScope(Flag& speaking) : m_speaking(speaking) { m_speaking.set(); }
    ~SpeakingScope() { m_speaking.clear(); }
    SpeakingScope(const SpeakingScope&) = delete;
    SpeakingScope& operator=(const SpeakingScope&) = delete;

private:
    Flag& m_speaking;
};

void remove_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// Whatever ends speaking after a load, the piece is freed (and its file released).
class LoadedPiece {
public:
    explicit LoadedPiece(MusicPlayer& player) : m_player(player) {}
    ~LoadedPiece() {
        if (m_loaded) {
            m_player.free();
        }
    }
    LoadedPiece(const LoadedPiece&) = delete;
    LoadedPiece& operator=(const LoadedPiece&) = delete;

    void load(const std::filesystem::path& file) {
        m_player.load(file.string());
        m_loaded = true;
    }
    void free() {
        m_loaded = false;
        m_player.free();
    }

private:
    MusicPlayer& m_player;
    bool m_loaded = false;
};

}  // namespace

ReplySpeaker::ReplySpeaker(SpeakDeps deps) : m_deps(std::move(deps)) {}

bool ReplySpeaker::stopped() const {
    return m_deps.flags.stop_flag.is_set() || m_deps.stop.stop_requested();
}

void ReplySpeaker::speak(const std::string& reply) {
    if (stopped()) {
        m_deps.flags.speaking.clear();
        return;
    }
    SpeakingScope speaking(m_deps.flags.speaking);
    // A service may have put a key into the reply; it is never read out to another service.
    const std::string text = without_secrets(ascii_only(reply));
    const Voice& voice = voice_for(m_deps.chosen.load());

    // An earlier reply's file must never be played for this one, even if this synthesis fails.
    remove_quietly(m_deps.speech_file);
    try {
        m_deps.synthesiser.smth(text, voice, m_deps.speech_file);
    } catch (...) {
        if (m_deps.stop.stop_requested()) {
            return;  // superseded: the conversation is over and says nothing more
        }
        throw;
    }
    if (m_deps.stop.stop_requested()) {
        remove_quietly(m_deps.speech_file);  // superseded while synthesising: never heard
        return;
    }
    std::error_code missing;
    if (!std::filesystem::exists(m_deps.speech_file, missing)) {
        return;
    }

    m_deps.sleeper.sleep(k_pause_before_playing);
    if (m_deps.stop.stop_requested()) {
        remove_quietly(m_deps.speech_file);  // superseded during the pause: never heard
        return;
    }
    {
        LoadedPiece piece(m_deps.player);
        piece.load(m_deps.speech_file);
        m_deps.player.play_once();
        while (m_deps.player.playing() && !stopped()) {
            m_deps.sleeper.sleep(k_playback_poll);
        }
        piece.free();
    }
    m_deps.sleeper.sleep(k_pause_before_deleting);
    remove_quietly(m_deps.speech_file);
    m_deps.sleeper.sleep(k_pause_after_deleting);
}

std::unique_ptr<Speaker> make_speaker(const SpeakConfig& config, ConversationFlags& flags,
                                      const Chosen& chosen, MusicPlayer& player,
                                      std::stop_token stop) {
    // The client's network objects belong to the calling (worker) thread.
    class ProductionSpeaker final : public Speaker {
    public:
        ProductionSpeaker(const SpeakConfig& config, ConversationFlags& flags, const Chosen& chosen,
                          MusicPlayer& player, std::stop_token stop)
            : m_tts(config.make_synthesiser ? config.make_synthesiser(stop)
                                            : std::make_unique<TtsClient>(config.tts, stop)),
              m_sleeper(config.pause_scale),
              m_speaker(
                  SpeakDeps{flags, chosen, player, *m_tts, m_sleeper, config.speech_file, stop}) {}
        void speak(const std::string& reply) override { m_speaker.speak(reply); }

    private:
        std::unique_ptr<Synthesiser> m_tts;
        ThreadSleeper m_sleeper;
        ReplySpeaker m_speaker;
    };
    return std::make_unique<ProductionSpeaker>(config, flags, chosen, player, std::move(stop));
}

}  // namespace tovrin
