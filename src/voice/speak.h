#pragma once

#include "conversation/flags.h"
#include "conversation/persona.h"
#include "conversation/ports.h"
#include "voice/music_player.h"
#include "voice/sleeper.h"
#include "voice/synthesiser.h"
#include "voice/tts_client.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace tovrin {

// The speech file, in the working directory.
inline constexpr const char* k_speech_file = "voice.mp3";

// The pauses around a playback and how often it is watched.
inline constexpr std::chrono::milliseconds k_pause_before_playing{500};
inline constexpr std::chrono::milliseconds k_playback_poll{100};
inline constexpr std::chrono::milliseconds k_pause_before_deleting{300};
inline constexpr std::chrono::milliseconds k_pause_after_deleting{1000};

// Makes the voice of one conversation, on its worker thread.
using SynthesiserMaker = std::function<std::unique_ptr<Synthesiser>(std::stop_token)>;

struct SpeakConfig {
    TtsConfig tts;
    std::filesystem::path speech_file = k_speech_file;
    double pause_scale = 1.0;  // 1: the real pauses; benchmarks and soak runs shorten them
    SynthesiserMaker make_synthesiser = {};  // empty: the online voice (TtsClient on `tts`)
};

// What `speak` works with. The references outlive the speaker.
struct SpeakDeps {
    ConversationFlags& flags;
    const Chosen& chosen;
    MusicPlayer& player;
    Synthesiser& synthesiser;
    Sleeper& sleeper;
    std::filesystem::path speech_file = k_speech_file;
    std::stop_token stop;  // the conversation's: requested when a newer START supersedes it
};

// `speak`: says one reply in the current persona's voice. Worker thread; blocks through the
// synthesis, playback and pauses.
//
// Skips the reply when `stop_flag` is set or the conversation was superseded. Otherwise
// `speaking` is set from the synthesis to the end of the last pause and is clear on every way
// out. Playback is watched every 0.1 s and ends as soon as the music stops, `stop_flag` is set
// or the conversation is superseded. Synthesis and playback failures propagate with their
// console line; a superseded conversation returns quietly instead, and a failed deletion of the
// speech file is ignored. A speech file left by an earlier reply is removed before synthesis,
// so it is never played for this one.
class ReplySpeaker final : public Speaker {
public:
    explicit ReplySpeaker(SpeakDeps deps);
    void speak(const std::string& reply) override;

private:
    bool stopped() const;

    SpeakDeps m_deps;
};

// The production speaker: the online voice and the program's audio output. Call on the worker
// thread of the conversation it serves, which owns the result. Never fails.
std::unique_ptr<Speaker> make_speaker(const SpeakConfig& config, ConversationFlags& flags,
                                      const Chosen& chosen, MusicPlayer& player,
                                      std::stop_token stop);

}  // namespace tovrin
