#pragma once

#include "conversation/flags.h"
#include "conversation/persona.h"
#include "conversation/ports.h"
#include "voice/pcm_output.h"
#include "voice/sentence_splitter.h"
#include "voice/sleeper.h"
#include "voice/speech_file.h"
#include "voice/synthesiser.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace tovrin {

struct SpeakConfig;
class MusicPlayer;

// What a reply spoken while it arrives works with. The references outlive the speaker.
struct SentenceSpeakerDeps {
    ConversationFlags& flags;
    const Chosen& chosen;
    PcmOutput& output;
    // Makes the synthesiser of one reply on the thread that will use it; a stop requested on
    // the token given abandons a synthesis at once.
    std::function<std::unique_ptr<StreamingSynthesiser>(std::stop_token)> synthesiser;
    std::chrono::milliseconds synthesis_timeout;  // the time all of a reply's synthesis may take
    Sleeper& sleeper;                             // the pauses after the last sentence
    UiSink& ui;                                   // the status line: thinking, then speaking
    std::stop_token stop;  // the conversation's: requested when a newer START supersedes it
};

// Speaks a reply sentence by sentence while it arrives. The worker's pieces are cut into
// sentences (SentenceSplitter); a thread of the reply's own synthesises each sentence as soon
// as it is complete, in order and ahead of playback, in the persona's voice, and decodes its
// audio into the output's queue as it arrives, so the first sentence sounds while it is still
// being received and the others follow without a gap of their own.
//
// - `speaking` is set from begin() to the end of the pauses; `stop_flag` set at begin() skips
//   the reply, as the classic speaker skips one.
// - A sentence with nothing to say (emoji only) is skipped silently.
// - A synthesis failure ends that sentence; the next ones are still spoken, and finish()
//   throws the first failure's line once. Past 16 MiB of audio in the reply, no more is
//   synthesised.
// - STOP or >>BACK (stop_flag; the GUI halts the output itself): what is queued and what is
//   still to come is dropped, the synthesis in flight is abandoned, nothing more is
//   synthesised; the pauses follow as in classic mode.
// - A superseded conversation is abandoned at once and says nothing more, without the pauses.
// - After the last sentence (or a stop), the classic 0.3 s and 1 s pauses, when anything was
//   given to the voice.
class SentenceSpeaker final : public StreamingSpeaker {
public:
    // The most audio synthesis may be ahead of playback before it waits: it bounds the queue.
    static constexpr std::chrono::seconds k_max_ahead{20};
    // The most audio one reply may have, in MP3 bytes.
    static constexpr std::size_t k_max_reply_audio = static_cast<std::size_t>(k_max_speech_bytes);

    explicit SentenceSpeaker(SentenceSpeakerDeps deps);
    ~SentenceSpeaker() override;
    SentenceSpeaker(const SentenceSpeaker&) = delete;
    SentenceSpeaker& operator=(const SentenceSpeaker&) = delete;

    void begin() override;
    void add(std::string_view piece) override;
    void finish() override;

private:
    struct Reply;

    bool stopped() const;
    void hand_over(std::vector<std::string> sentences);
    // The reply's own thread: synthesises the sentences in order until there are no more.
    void speak_sentences(Reply& reply, PcmFormat format, Voice voice);
    void end_reply();

    SentenceSpeakerDeps m_deps;
    SentenceSplitter m_splitter;
    std::shared_ptr<Reply> m_reply;  // null between replies, and for a skipped reply
    std::optional<std::stop_callback<std::function<void()>>> m_superseded;
    std::thread m_voice;
    bool m_skipped = false;
};

// The production speaker of fast mode: the online voice and the program's audio output, the
// status through `ui`. Call on the worker thread of the conversation it serves.
std::unique_ptr<StreamingSpeaker> make_sentence_speaker(const SpeakConfig& config,
                                                        ConversationFlags& flags,
                                                        const Chosen& chosen, PcmOutput& output,
                                                        std::unique_ptr<UiSink> ui,
                                                        std::stop_token stop);

}  // namespace tovrin
