/*
 * Speaks a reply with two threads that share one Reply: the caller's thread cuts pieces into
 * sentences and queues them there, and a thread started by begin() takes them out in order,
 * synthesises and decodes them, and queues the samples on the output. The calls go begin(), add()
 * for each piece, then finish(), which watches that thread and the output's progress before the
 * closing pauses. A stop reaches the thread through the Reply's stop source as well as the
 * conversation's flags. end_reply() is where the thread is joined, and begin(), finish() and the
 * destructor all go through it.
 */
#include "voice/sentence_speaker.h"

#include "conversation/text.h"
#include "voice/speak.h"
#include "voice/speech_decoder.h"
#include "voice/tts_client.h"

#include <QLoggingCategory>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace tovrin {

namespace {

// How often finish() looks whether the reply has been played or stopped.
constexpr std::chrono::milliseconds k_watch{5};

// Shows warnings and above by default, so the info line about an unspoken sentence appears only
// when logging rules enable it.
Q_LOGGING_CATEGORY(lc_sentences, "tovrin.voice.sentences", QtWarningMsg)
// The timing events of the benchmarks ("speech queued", "speech played"), with the window's
// (tovrin.timing, off by default).
Q_LOGGING_CATEGORY(lc_speech_timing, "tovrin.timing", QtWarningMsg)

bool has_something_to_say(std::string_view text) {
    // Only ASCII letters and digits count, and no byte of a multi-byte character falls in these
    // ranges: "7!" has something to say, "?!" has not.
    return std::any_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// `speaking` holds from the reply's beginning to the end of its pauses, however it ends.
class SpeakingUntilTheEnd {
public:
    explicit SpeakingUntilTheEnd(Flag& speaking) : m_speaking(speaking) {}
    // Runs on every way out of finish() once the guard exists, the superseded return and the final
    // throw included.
    ~SpeakingUntilTheEnd() { m_speaking.clear(); }
    SpeakingUntilTheEnd(const SpeakingUntilTheEnd&) = delete;
    SpeakingUntilTheEnd& operator=(const SpeakingUntilTheEnd&) = delete;

private:
    Flag& m_speaking;
};

}  // namespace

// What the worker and the reply's thread share, each field under `mutex`.
struct SentenceSpeaker::Reply {
    std::mutex mutex;
    // The _any variant, because its waits can take a stop_token and wake when a stop is requested.
    std::condition_variable_any cv;
    std::deque<std::string> sentences;  // complete, not yet synthesised
    bool complete = false;              // no more sentences will come
    bool done = false;                  // the reply's thread has ended
    bool given = false;                 // a sentence went to the voice
    std::string failure;                // the first synthesis failure's line
    // Used without the mutex: a stop_source synchronises its own calls.
    std::stop_source abandon;           // ends the synthesis in flight, and the thread
};

SentenceSpeaker::SentenceSpeaker(SentenceSpeakerDeps deps) : m_deps(std::move(deps)) {}

// The thread uses this object's members, so it must be joined before they go; destroying a
// joinable std::thread would also terminate the program.
SentenceSpeaker::~SentenceSpeaker() {
    end_reply();
}

bool SentenceSpeaker::stopped() const {
    return m_deps.flags.stop_flag.is_set() || m_deps.stop.stop_requested();
}

void SentenceSpeaker::begin() {
    // A reply left without finish() is abandoned and joined here, since assigning to a joinable
    // m_voice would terminate the program.
    end_reply();
    m_splitter = SentenceSplitter();
    m_skipped = stopped();
    if (m_skipped) {
        m_deps.flags.speaking.clear();
        return;
    }
    m_deps.flags.speaking.set();
    m_deps.ui.set_status(StatusUpdate{Status::thinking, {}});
    m_reply = std::make_shared<Reply>();
    // If the conversation is already superseded, the callback runs right here. It holds its own
    // share of the Reply, so it does not depend on m_reply staying set.
    m_superseded.emplace(m_deps.stop, [reply = m_reply] { reply->abandon.request_stop(); });
    // The stream begins before the thread starts, because that thread queues into it and its
    // decoders need the format.
    const PcmFormat format = m_deps.output.begin_stream();
    // Read once per reply, so a change of the choice in mid-reply takes effect with the next one.
    const Voice voice = voice_for(m_deps.chosen.load());
    m_voice = std::thread(
        [this, reply = m_reply, format, voice] { speak_sentences(*reply, format, voice); });
}

void SentenceSpeaker::add(std::string_view piece) {
    if (m_reply) {
        hand_over(m_splitter.feed(piece));
    }
}

// Needs a live m_reply; both callers check for it first.
void SentenceSpeaker::hand_over(std::vector<std::string> sentences) {
    if (stopped()) {
        m_reply->abandon.request_stop();  // queued and pending sentences are dropped
        return;
    }
    if (sentences.empty()) {
        return;
    }
    {
        std::lock_guard lock(m_reply->mutex);
        for (std::string& s : sentences) {
            m_reply->sentences.push_back(std::move(s));
        }
    }
    m_reply->cv.notify_all();
}

void SentenceSpeaker::finish() {
    if (!m_reply) {
        if (m_skipped) {
            m_skipped = false;
            m_deps.flags.speaking.clear();
        }
        return;
    }
    SpeakingUntilTheEnd speaking(m_deps.flags.speaking);
    // Text still held by the splitter, such as a last sentence without a point, is flushed before
    // `complete` is set. The other way round, the thread could see an empty queue and end before
    // that sentence arrived.
    hand_over(m_splitter.finish());
    {
        std::lock_guard lock(m_reply->mutex);
        m_reply->complete = true;
    }
    m_reply->cv.notify_all();

    // Until every sentence has been synthesised and played, or STOP.
    for (;;) {
        const PcmOutput::Progress progress = m_deps.output.progress();
        if (stopped() || progress.halted) {
            m_reply->abandon.request_stop();
            break;
        }
        std::unique_lock lock(m_reply->mutex);
        if (m_reply->done && progress.played >= progress.queued) {
            qCDebug(lc_speech_timing, "speech played");
            break;
        }
        // Neither playback nor the stop flag signals this condition variable, so the wait is kept
        // short and both are looked at again.
        m_reply->cv.wait_for(lock, k_watch);
    }
    bool given = false;
    std::string failure;
    {
        // Copied out now because end_reply() drops the Reply.
        std::lock_guard lock(m_reply->mutex);
        given = m_reply->given;
        failure = m_reply->failure;
    }
    end_reply();
    if (m_deps.stop.stop_requested()) {
        return;  // superseded: the conversation is over and says nothing more
    }
    if (given) {
        m_deps.sleeper.sleep(k_pause_before_deleting);
        m_deps.sleeper.sleep(k_pause_after_deleting);
    }
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

void SentenceSpeaker::end_reply() {
    if (!m_reply) {
        return;
    }
    // The order matters: the stop request lets the thread leave its waits, the join ensures it
    // queues nothing more, and only then is the output's stream ended.
    m_reply->abandon.request_stop();
    if (m_voice.joinable()) {
        m_voice.join();
    }
    m_superseded.reset();
    m_deps.output.end_stream();
    m_reply.reset();
}

void SentenceSpeaker::speak_sentences(Reply& reply, PcmFormat format, Voice voice) {
    const std::stop_token abandoned = reply.abandon.get_token();
    // Both tests are needed: setting the stop flag does not by itself request a stop on the token.
    const auto ended = [&] { return abandoned.stop_requested() || stopped(); };
    // The limit in samples: at a rate of 24000, 20 seconds make 480000.
    const auto max_ahead =
        static_cast<std::uint64_t>(format.rate) * static_cast<std::uint64_t>(k_max_ahead.count());
    std::unique_ptr<StreamingSynthesiser> synthesiser;
    // These counters and `sounding` cover the whole reply, while the decoder and the sink are made
    // anew for each sentence.
    std::chrono::steady_clock::duration spent{0};
    std::size_t audio_bytes = 0;
    bool sounding = false;

    // Each sentence's audio is decoded into the output's queue as it arrives.
    class Sink final : public AudioSink {
    public:
        Sink(SentenceSpeaker& speaker, SpeechDecoder& decoder, std::size_t& bytes, bool& sounding,
             const std::function<bool()>& ended)
            : m_speaker(speaker),
              m_decoder(decoder),
              m_bytes(bytes),
              m_sounding(sounding),
              m_ended(ended) {}
        void append(std::string_view mp3) override {
            if (m_ended()) {
                throw std::runtime_error("stopped");
            }
            m_bytes += mp3.size();
            m_taken += static_cast<qint64>(mp3.size());
            // Tested before decoding, so the piece that crosses the limit is counted but never
            // queued. The total stays above the limit, which the catch block uses to end the
            // reply.
            if (m_bytes > k_max_reply_audio) {
                throw std::runtime_error("the speech is larger than " +
                                         std::to_string(k_max_reply_audio >> 20) + " MiB");
            }
            play(m_decoder.feed({reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size()}));
        }
        qint64 size() const override { return m_taken; }
        void play(const std::vector<std::int16_t>& pcm) {
            // The decoder may have no samples yet; returning here keeps the status from changing
            // to speaking before there is sound.
            if (pcm.empty()) {
                return;
            }
            m_speaker.m_deps.output.queue(pcm);
            if (!m_sounding) {
                qCDebug(lc_speech_timing, "speech queued");
                m_sounding = true;
                m_speaker.m_deps.ui.set_status(StatusUpdate{Status::speaking, {}});
            }
        }

    private:
        SentenceSpeaker& m_speaker;
        SpeechDecoder& m_decoder;
        std::size_t& m_bytes;
        bool& m_sounding;
        const std::function<bool()>& m_ended;
        qint64 m_taken = 0;  // of this sentence
    };
    // The sink keeps a reference to a std::function, so it needs this named one; passing the
    // lambda itself would bind the reference to a temporary that dies at once.
    const std::function<bool()> ended_fn = ended;

    for (;;) {
        std::string sentence;
        {
            std::unique_lock lock(reply.mutex);
            reply.cv.wait(lock, abandoned,
                          [&] { return !reply.sentences.empty() || reply.complete; });
            // With no stop requested, an empty queue here means `complete` is set. Sentences still
            // queued at completion are therefore spoken first.
            if (abandoned.stop_requested() || reply.sentences.empty()) {
                break;
            }
            sentence = std::move(reply.sentences.front());
            reply.sentences.pop_front();
        }
        const std::string text = ascii_only(sentence);
        if (!has_something_to_say(text)) {
            continue;  // an emoji alone: nothing to say, and nothing to fail
        }
        // Ahead of playback, but never by more than k_max_ahead.
        for (;;) {
            const PcmOutput::Progress progress = m_deps.output.progress();
            // With a limit of 480000, 600000 queued and 100000 played leave 500000 ahead, so the
            // thread waits until more than 120000 have played.
            if (ended() || progress.queued - progress.played < max_ahead) {
                break;
            }
            std::unique_lock lock(reply.mutex);
            // The predicate is always false, so a newly queued sentence does not cut the wait
            // short; only the 50 ms or a stop request ends it.
            reply.cv.wait_for(lock, abandoned, std::chrono::milliseconds(50), [] { return false; });
        }
        if (ended()) {
            break;
        }
        {
            std::lock_guard lock(reply.mutex);
            // Set before the attempt, so a sentence that fails still earns the closing pauses,
            // while a reply of emoji alone gets none.
            reply.given = true;
        }
        const auto started = std::chrono::steady_clock::now();
        try {
            // Made for the first sentence worth speaking and then reused. If making it throws, the
            // pointer stays null and the next sentence tries again.
            if (!synthesiser) {
                synthesiser = m_deps.synthesiser(abandoned);
            }
            SpeechDecoder decoder(format);
            Sink sink(*this, decoder, audio_bytes, sounding, ended_fn);
            // The deadline is what remains of the reply's time: with a timeout of 30 s and 12 s
            // spent, this sentence has 18 s. Waiting for text or playback is not charged.
            synthesiser->speak_into(text, voice, sink,
                                    started + (m_deps.synthesis_timeout - spent));
            sink.play(decoder.finish());
        } catch (const std::exception& e) {
            spent += std::chrono::steady_clock::now() - started;
            // A failure after a stop is expected, so it is neither logged nor kept for finish() to
            // throw.
            if (ended()) {
                break;
            }
            qCInfo(lc_sentences, "a sentence was not spoken: %s", e.what());
            std::lock_guard lock(reply.mutex);
            if (reply.failure.empty()) {
                reply.failure = e.what();
            }
            if (audio_bytes > k_max_reply_audio) {
                break;  // the whole reply's allowance is spent
            }
            continue;
        }
        spent += std::chrono::steady_clock::now() - started;
    }
    {
        std::lock_guard lock(reply.mutex);
        reply.done = true;
    }
    reply.cv.notify_all();
}

std::unique_ptr<StreamingSpeaker> make_sentence_speaker(const SpeakConfig& config,
                                                        ConversationFlags& flags,
                                                        const Chosen& chosen, PcmOutput& output,
                                                        std::unique_ptr<UiSink> ui,
                                                        std::stop_token stop) {
    class ProductionSpeaker final : public StreamingSpeaker {
    public:
        ProductionSpeaker(const SpeakConfig& config, ConversationFlags& flags, const Chosen& chosen,
                          PcmOutput& output, std::unique_ptr<UiSink> ui, std::stop_token stop)
            : m_tts(config.tts),
              m_sleeper(config.pause_scale),
              m_ui(std::move(ui)),
              m_speaker(SentenceSpeakerDeps{flags, chosen, output,
                                            [this](std::stop_token abandon) {
                                                // The lambda reads m_tts through `this`, and it runs
                                                // later, on the reply's thread.
                                                return std::make_unique<TtsClient>(
                                                    m_tts, std::move(abandon));
                                            },
                                            m_tts.timeout, m_sleeper, *m_ui, std::move(stop)}) {}
        void begin() override { m_speaker.begin(); }
        void add(std::string_view piece) override { m_speaker.add(piece); }
        void finish() override { m_speaker.finish(); }

    private:
        TtsConfig m_tts;
        ThreadSleeper m_sleeper;
        std::unique_ptr<UiSink> m_ui;
        // Declared last so that it is destroyed first: its destructor joins the thread, which may
        // still be using the members above.
        SentenceSpeaker m_speaker;
    };
    return std::make_unique<ProductionSpeaker>(config, flags, chosen, output, std::move(ui),
                                               std::move(stop));
}

}  // namespace tovrin
