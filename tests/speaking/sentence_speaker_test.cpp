// The sentence speaker of fast mode with stand-ins for the voice (the test reply's MP3, or a
// scripted failure, per sentence), the output (a queue that plays at once) and the pauses:
// which sentences are synthesised, in what voice, what reaches the output, what finish()
// throws, the pauses and the `speaking` flag.
#include "voice/sentence_speaker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

std::string reply_mp3() {
    std::ifstream in(std::string(std::getenv("TOVRIN_TEST_AUDIO_DIR")) + "/reply.mp3",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Plays whatever is queued at once.
class InstantOutput final : public PcmOutput {
public:
    PcmFormat begin_stream() override {
        std::lock_guard lock(m_mutex);
        ++streams;
        on = true;
        return {24000, 1};
    }
    void queue(std::span<const std::int16_t> samples) override {
        std::lock_guard lock(m_mutex);
        if (on) {
            frames += samples.size();
        }
    }
    Progress progress() const override {
        std::lock_guard lock(m_mutex);
        return {frames, frames, false};
    }
    void end_stream() override {
        std::lock_guard lock(m_mutex);
        on = false;
    }
    std::uint64_t played() const {
        std::lock_guard lock(m_mutex);
        return frames;
    }

    int streams = 0;

private:
    mutable std::mutex m_mutex;
    bool on = false;
    std::uint64_t frames = 0;
};

// Speaks every sentence as the test reply, unless the script says otherwise for it; wraps
// what a sink throws as the online voice does.
struct VoiceLog {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<Voice> voices;
    std::map<std::string, std::string> failures;  // by sentence: what the voice says
    std::map<std::string, std::size_t> sizes;     // by sentence: bytes of audio instead
    std::function<void(const std::string&)> during;
    // How long each synthesis takes; the deadline given to each, from the moment it began.
    std::chrono::milliseconds takes{0};
    std::vector<std::chrono::milliseconds> time_given;
};

class ScriptedVoice final : public StreamingSynthesiser {
public:
    explicit ScriptedVoice(VoiceLog& log) : m_log(log) {}
    void speak_into(const std::string& text, const Voice& voice, AudioSink& sink,
                    std::chrono::steady_clock::time_point deadline) override {
        const auto now = std::chrono::steady_clock::now();
        std::string failure;
        std::size_t size = 0;
        std::function<void(const std::string&)> during;
        std::chrono::milliseconds takes{0};
        {
            std::lock_guard lock(m_log.mutex);
            m_log.time_given.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
            takes = m_log.takes;
            m_log.texts.push_back(text);
            m_log.voices.push_back(voice);
            failure = m_log.failures[text];
            size = m_log.sizes[text];
            during = m_log.during;
        }
        if (during) {
            during(text);
        }
        // As the online voice: it waits for the service until the deadline at the latest.
        if (now + takes > deadline) {
            std::this_thread::sleep_until(std::max(deadline, now));
            throw std::runtime_error("speech synthesis failed: timed out");
        }
        std::this_thread::sleep_for(takes);
        if (!failure.empty()) {
            throw std::runtime_error("speech synthesis failed: " + failure);
        }
        try {
            if (size > 0) {
                const std::string junk(1 << 20, 'x');
                for (std::size_t sent = 0; sent < size; sent += junk.size()) {
                    sink.append(junk);
                }
            } else {
                sink.append(reply_mp3());
            }
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("speech synthesis failed: ") + e.what());
        }
    }

private:
    VoiceLog& m_log;
};

class CountingSleeper final : public Sleeper {
public:
    explicit CountingSleeper(const ConversationFlags& flags) : m_flags(flags) {}
    void sleep(std::chrono::milliseconds length) override {
        pauses.push_back(length.count());
        speaking_during.push_back(m_flags.speaking.is_set());
    }
    std::vector<long> pauses;
    std::vector<bool> speaking_during;

private:
    const ConversationFlags& m_flags;
};

struct StatusLog final : UiSink {
    std::mutex mutex;
    std::vector<Status> statuses;
    void show_text(std::string) override {}
    void append_text(std::string) override {}
    void set_state_label(std::string, std::string) override {}
    void set_status(StatusUpdate update) override {
        std::lock_guard lock(mutex);
        statuses.push_back(update.status);
    }
};

struct Rig {
    ConversationFlags flags;
    Chosen chosen{Persona::normal};
    InstantOutput output;
    VoiceLog voice;
    CountingSleeper sleeper{flags};
    StatusLog ui;
    std::stop_source stop;
    std::chrono::milliseconds synthesis_timeout;
    SentenceSpeaker speaker;

    explicit Rig(std::chrono::milliseconds timeout = 60s)
        : synthesis_timeout(timeout),
          speaker(SentenceSpeakerDeps{
              flags, chosen, output,
              [this](std::stop_token) { return std::make_unique<ScriptedVoice>(voice); },
              synthesis_timeout, sleeper, ui, stop.get_token()}) {}

    // One reply, in the pieces given; what finish() threw, if anything.
    std::string say(const std::vector<std::string>& pieces) {
        speaker.begin();
        for (const std::string& p : pieces) {
            speaker.add(p);
        }
        try {
            speaker.finish();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
};

TEST(SentenceSpeaker, SpeaksEachSentenceInOrderInThePersonasVoiceThenPauses) {
    Rig rig;
    rig.chosen = Persona::zesty;
    EXPECT_EQ(rig.say({"Slay! You are ", "so right.", " \U0001F60E ", "Yes"}), "");
    EXPECT_EQ(rig.voice.texts, (std::vector<std::string>{"Slay!", "You are so right.", "Yes"}));
    for (const Voice& v : rig.voice.voices) {
        EXPECT_EQ(v, voice_for(Persona::zesty));
    }
    EXPECT_GT(rig.output.played(), 3u * 24000u);  // three whole replies of more than a second
    EXPECT_EQ(rig.sleeper.pauses, (std::vector<long>{300, 1000}));
    EXPECT_EQ(rig.sleeper.speaking_during, (std::vector<bool>{true, true}));
    EXPECT_FALSE(rig.flags.speaking.is_set());
    EXPECT_EQ(rig.ui.statuses, (std::vector<Status>{Status::thinking, Status::speaking}));
}

TEST(SentenceSpeaker, FailedSentencesGiveOneLineAndTheOthersStillPlay) {
    Rig rig;
    rig.voice.failures["Two."] = "connection refused";
    rig.voice.failures["Three."] = "timed out after 60 s";
    EXPECT_EQ(rig.say({"One. Two. Three. Four."}), "speech synthesis failed: connection refused");
    EXPECT_EQ(rig.voice.texts, (std::vector<std::string>{"One.", "Two.", "Three.", "Four."}));
    EXPECT_GT(rig.output.played(), 2u * 24000u);  // One and Four
    EXPECT_EQ(rig.sleeper.pauses, (std::vector<long>{300, 1000}));
    EXPECT_FALSE(rig.flags.speaking.is_set());
}

TEST(SentenceSpeaker, TheWholeReplyHasAtMost16MiBOfAudio) {
    Rig rig;
    rig.voice.sizes["One."] = 6u << 20;
    rig.voice.sizes["Two."] = 6u << 20;
    rig.voice.sizes["Three."] = 6u << 20;
    EXPECT_EQ(rig.say({"One. Two. Three. Four."}),
              "speech synthesis failed: the speech is larger than 16 MiB");
    EXPECT_EQ(rig.voice.texts, (std::vector<std::string>{"One.", "Two.", "Three."}));
}

// A voice that stalls cannot hold a reply for its time-out once per sentence: the time-out
// bounds all of the reply's synthesis together.
TEST(SentenceSpeaker, TheSynthesisTimeOutBoundsTheWholeReply) {
    Rig rig(150ms);
    rig.voice.takes = 100ms;
    EXPECT_EQ(rig.say({"One. Two. Three. Four."}), "speech synthesis failed: timed out");
    EXPECT_EQ(rig.voice.texts, (std::vector<std::string>{"One.", "Two.", "Three.", "Four."}));
    ASSERT_EQ(rig.voice.time_given.size(), 4u);
    EXPECT_LE(rig.voice.time_given[0], 150ms);
    EXPECT_LE(rig.voice.time_given[1], 50ms);  // One took 100 ms of the 150
    EXPECT_LE(rig.voice.time_given[2], 0ms);   // Two used up the rest
    EXPECT_LE(rig.voice.time_given[3], 0ms);
}

TEST(SentenceSpeaker, NothingToSayIsSkippedSilently) {
    Rig rig;
    EXPECT_EQ(rig.say({"\U0001F60E \U0001F389", " !!"}), "");
    EXPECT_TRUE(rig.voice.texts.empty());
    EXPECT_TRUE(rig.sleeper.pauses.empty());
    EXPECT_FALSE(rig.flags.speaking.is_set());
}

TEST(SentenceSpeaker, AReplyBegunAfterStopIsSkipped) {
    Rig rig;
    rig.flags.stop_flag.set();
    rig.flags.speaking.set();
    EXPECT_EQ(rig.say({"One. Two."}), "");
    EXPECT_TRUE(rig.voice.texts.empty());
    EXPECT_TRUE(rig.sleeper.pauses.empty());
    EXPECT_FALSE(rig.flags.speaking.is_set());
    EXPECT_EQ(rig.output.streams, 0);
}

// STOP while the first sentence is spoken: what is queued and pending is dropped, no more is
// synthesised, and the pauses follow as in classic mode.
TEST(SentenceSpeaker, StopDropsWhatIsPendingAndSynthesisesNoMore) {
    Rig rig;
    rig.voice.during = [&](const std::string& text) {
        if (text == "One.") {
            rig.flags.stop_flag.set();
        }
    };
    EXPECT_EQ(rig.say({"One. Two. ", "Three."}), "");
    EXPECT_EQ(rig.voice.texts, std::vector<std::string>{"One."});
    EXPECT_EQ(rig.output.played(), 0u);
    EXPECT_EQ(rig.sleeper.pauses, (std::vector<long>{300, 1000}));
    EXPECT_FALSE(rig.flags.speaking.is_set());
}

TEST(SentenceSpeaker, ASupersededConversationSaysNothingMore) {
    Rig rig;
    rig.voice.failures["One."] = "abandoned";
    rig.voice.during = [&](const std::string&) { rig.stop.request_stop(); };
    EXPECT_EQ(rig.say({"One. Two."}), "");
    EXPECT_EQ(rig.voice.texts, std::vector<std::string>{"One."});
    EXPECT_TRUE(rig.sleeper.pauses.empty());
    EXPECT_FALSE(rig.flags.speaking.is_set());
}

}  // namespace
}  // namespace tovrin
