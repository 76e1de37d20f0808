// `listen` with a scripted microphone and recogniser: what it prints, returns and throws,
// and when the microphone is open.
#include "voice/voice_listener.h"
#include "support/recording_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tovrin {
namespace {

// A chunk of 1024 samples at 16 kHz lasts 64 ms, so 15 of them are 0.96 s. The scripts count their
// own steps from this index, so a different calibration length in the listener shifts the chunk
// totals expected below.
constexpr int k_calibration = 15;  // chunks at 16 kHz

// Kept outside the microphone because the listener owns and destroys that object; the tests read
// these values after it is gone.
struct MicrophoneLog {
    int opened = 0;
    bool open = false;
    int chunks = 0;
};

// Plays chunks of the given loudness (+E/-E samples), then `rest` for ever.
class ScriptedMicrophone final : public FrameSource {
public:
    using Step = std::function<std::optional<int>(int index)>;  // nullopt: fail here

    ScriptedMicrophone(MicrophoneLog& log, Step step, std::stop_token stop)
        : m_log(log), m_step(std::move(step)), m_stop(std::move(stop)) {
        ++m_log.opened;
        m_log.open = true;
    }
    ~ScriptedMicrophone() override { m_log.open = false; }

    // The step runs before the stop check, so a step that itself requests the stop gets the empty
    // chunk on that same call. The index comes from the shared log, not from this object: a second
    // microphone on the same log goes on counting where the first one ended, and calls that fail
    // or are stopped count too.
    std::vector<std::int16_t> next_chunk() override {
        const std::optional<int> energy = m_step(m_log.chunks++);
        if (m_stop.stop_requested()) {
            return {};
        }
        if (!energy) {
            throw std::runtime_error("the microphone stopped working");
        }
        // Alternating signs give a mean of zero and make each sample's magnitude the scripted one:
        // 3000 becomes +3000, -3000, and so on, whose root mean square is exactly 3000.
        std::vector<std::int16_t> chunk(1024);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<std::int16_t>(i % 2 == 0 ? *energy : -*energy);
        }
        return chunk;
    }

private:
    MicrophoneLog& m_log;
    Step m_step;
    std::stop_token m_stop;
};

struct RecognizerLog {
    int calls = 0;
    std::size_t samples = 0;
    int rate = 0;
    bool microphone_open_during_call = false;
};

class ScriptedRecognizer final : public Recognizer {
public:
    ScriptedRecognizer(RecognizerLog& log, const MicrophoneLog& mic,
                       std::function<std::string()> answer)
        : m_log(log), m_mic(mic), m_answer(std::move(answer)) {}

    // The log is filled in before the answer is asked for, because the answer may throw and the
    // call must still be counted.
    std::string recognize(std::span<const std::int16_t> samples, int rate) override {
        ++m_log.calls;
        m_log.samples = samples.size();
        m_log.rate = rate;
        m_log.microphone_open_during_call = m_mic.open;
        return m_answer();
    }

private:
    RecognizerLog& m_log;
    const MicrophoneLog& m_mic;
    std::function<std::string()> m_answer;
};

// Calibration, 8 quiet chunks, 16 chunks of speech-like sound (loud, loud, soft) ending
// loud, quiet for ever: the phrase sent is 8 + 16 + 24 chunks.
std::optional<int> spoken_phrase(int index) {
    // Chunk 23 is the first of speech: after is 8, so it plays 3000, then come 2500 and 40, and
    // chunk 38 (after is 23) plays 3000 again. The soft 40 lies below the background of 50, so the
    // listener must not end a phrase at a single soft chunk.
    constexpr int k_speech[3] = {3000, 2500, 40};
    const int after = index - k_calibration;
    return after >= 8 && after < 24 ? k_speech[(after - 8) % 3] : 50;
}
std::optional<int> quiet(int) {
    return 50;
}

// The listener and its microphone refer to these members, so a rig must be declared before its
// listener and stay where it is while the listener lives.
struct Rig {
    ConversationFlags flags;
    test::RecordingConsole console;
    std::stop_source stop;
    MicrophoneLog mic;
    RecognizerLog recognizer;

    VoiceListener listener(ScriptedMicrophone::Step step, std::function<std::string()> answer,
                           bool fast = false) {
        // The microphone factory captures the rig by pointer and copies the step for each
        // microphone it makes. Its two expectations pin what the default capture format has to be:
        // 16 kHz in chunks of 1024 samples.
        return VoiceListener(
            flags, console, stop.get_token(), CaptureFormat{},
            [this, step](const CaptureFormat& format, std::stop_token token) {
                EXPECT_EQ(format.rate, 16000);
                EXPECT_EQ(format.chunk_samples, 1024);
                return std::make_unique<ScriptedMicrophone>(mic, step, token);
            },
            std::make_unique<ScriptedRecognizer>(recognizer, mic, std::move(answer)),
            StatusReport{}, k_microphone_retry_delay, fast);
    }
};

TEST(Listen, HearsAPhraseAndPrintsWhatWasSaid) {
    struct Case {
        std::string name;
        ScriptedMicrophone::Step audio;
        std::function<std::string()> answer;
        std::string text;
        std::vector<std::string> lines;
        int recognitions;
    };
    // Silence, unintelligible speech and both kinds of recognition error give the same empty text
    // and no console line. Only the number of recogniser calls tells "nobody speaks" from the
    // others.
    const Case cases[] = {
        {"a transcript",
         spoken_phrase,
         [] { return std::string("what is the capital of france"); },
         "what is the capital of france",
         {"YOU: what is the capital of france"},
         1},
        {"speech it cannot make out", spoken_phrase, [] { return std::string(); }, "", {}, 1},
        {"a failed recognition",
         spoken_phrase,
         []() -> std::string { throw RecognitionError("recognition request failed: HTTP 403"); },
         "",
         {},
         1},
        {"any other failure of recognition",
         spoken_phrase,
         []() -> std::string { throw std::runtime_error("cannot encode the recording"); },
         "",
         {},
         1},
        {"nobody speaks", quiet, [] { return std::string("never asked"); }, "", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto listener = rig.listener(c.audio, c.answer);
        EXPECT_EQ(listener.listen(), c.text);
        EXPECT_EQ(rig.console.lines(), c.lines);
        EXPECT_EQ(rig.mic.opened, 1);
        EXPECT_FALSE(rig.mic.open);
        EXPECT_EQ(rig.recognizer.calls, c.recognitions);
        if (c.recognitions > 0) {
            // The device must be released before the recogniser is called, as a slow request would
            // otherwise keep it open.
            EXPECT_FALSE(rig.recognizer.microphone_open_during_call);
            EXPECT_EQ(rig.recognizer.samples, 48u * 1024u);
            EXPECT_EQ(rig.recognizer.rate, 16000);
        } else {
            // Calibration and the whole wait were heard.
            EXPECT_EQ(rig.mic.chunks, k_calibration + 31);
        }
    }
}

// 64 ms chunks: 2 s of silence is 33 quiet chunks and 1.5 s kept is 24 (all 8 before the
// phrase); in fast mode 0.8 s is 14 quiet chunks, and 0.5 s kept is 8 after the phrase and 8
// before it, the chunk that began it included.
TEST(Listen, FastModeEndsThePhraseAfterAShorterSilenceAndKeepsLess) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "classic");
        Rig rig;
        auto listener = rig.listener(
            spoken_phrase, [] { return std::string("hi"); }, fast);
        EXPECT_EQ(listener.listen(), "hi");
        // In classic mode 15 + 8 + 16 + 33 = 72 chunks are read and 48 are sent; in fast mode 15 +
        // 8 + 16 + 14 = 53 are read and 31 are sent.
        EXPECT_EQ(rig.mic.chunks, k_calibration + 8 + 16 + (fast ? 14 : 33));
        EXPECT_EQ(rig.recognizer.samples, (fast ? 7u + 16u + 8u : 8u + 16u + 24u) * 1024u);
    }
}

TEST(Listen, WhileSpeakingReturnsAtOnceWithoutTheMicrophone) {
    Rig rig;
    rig.flags.speaking.set();
    auto listener = rig.listener(spoken_phrase, [] { return std::string("unheard"); });
    EXPECT_EQ(listener.listen(), "");
    EXPECT_EQ(rig.mic.opened, 0);
    EXPECT_EQ(rig.recognizer.calls, 0);
    EXPECT_TRUE(rig.console.lines().empty());

    // The same listener hears the phrase once the flag is cleared, so the flag has to be looked at
    // on each call.
    rig.flags.speaking.clear();
    EXPECT_EQ(listener.listen(), "unheard");
}

TEST(Listen, ASupersededConversationStopsAtTheNextChunk) {
    Rig rig;
    auto listener = rig.listener(
        [&](int index) -> std::optional<int> {
            // This is chunk 27. The counter has already moved on when the step runs, so the log
            // ends at 28, and one more read after the stop would make it 29.
            if (index == k_calibration + 12) {  // in the middle of the phrase
                rig.stop.request_stop();
            }
            return spoken_phrase(index);
        },
        [] { return std::string("too late"); });
    EXPECT_EQ(listener.listen(), "");
    EXPECT_EQ(rig.mic.chunks, k_calibration + 13);
    EXPECT_FALSE(rig.mic.open);
    EXPECT_EQ(rig.recognizer.calls, 0);
    EXPECT_TRUE(rig.console.lines().empty());
}

TEST(Listen, MicrophoneFailuresReachTheWorker) {
    {
        SCOPED_TRACE("no microphone");
        ConversationFlags flags;
        test::RecordingConsole console;
        // An empty stop token can never request a stop, and the recogniser may be null because the
        // factory throws before there is a recording to send.
        VoiceListener listener(
            flags, console, {}, CaptureFormat{},
            [](const CaptureFormat&, std::stop_token) -> std::unique_ptr<FrameSource> {
                throw std::runtime_error("cannot open the microphone: no capture device");
            },
            nullptr);
        try {
            listener.listen();
            FAIL() << "a missing microphone must be reported";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "cannot open the microphone: no capture device");
        }
        EXPECT_TRUE(console.lines().empty());
    }
    {
        SCOPED_TRACE("a device that fails mid-phrase");
        Rig rig;
        auto listener = rig.listener(
            [](int index) -> std::optional<int> {
                // Chunk 25 is the third of the phrase, so a recording has begun when the device
                // fails. The exception must still close the microphone, and the part already heard
                // must not be sent.
                return index == k_calibration + 10 ? std::nullopt : spoken_phrase(index);
            },
            [] { return std::string("unheard"); });
        EXPECT_THROW(listener.listen(), std::runtime_error);
        EXPECT_FALSE(rig.mic.open);
        EXPECT_EQ(rig.recognizer.calls, 0);
    }
}

TEST(Listen, AMicrophoneThatCannotBeOpenedIsTriedAgainOnlyAfterAPause) {
    using namespace std::chrono_literals;
    ConversationFlags flags;
    test::RecordingConsole console;
    int opened = 0;
    const auto missing = [&](const CaptureFormat&,
                             std::stop_token) -> std::unique_ptr<FrameSource> {
        ++opened;
        throw std::runtime_error("cannot open the microphone: no capture device");
    };
    // The marker "(threw)" tells an exception apart from the empty text that a normal return can
    // give.
    const auto attempt = [](VoiceListener& listener) {
        const auto start = std::chrono::steady_clock::now();
        std::string heard = "(threw)";
        try {
            heard = listener.listen();
        } catch (const std::runtime_error&) {
        }
        return std::pair(heard, std::chrono::steady_clock::now() - start);
    };
    {
        SCOPED_TRACE("each failed open makes the next attempt wait");
        VoiceListener listener(flags, console, {}, CaptureFormat{}, missing, nullptr, {}, 300ms);
        // The first attempt fails without a pause and starts the delay; only the second one has to
        // wait, and it then opens the device again, hence two openings.
        attempt(listener);
        const auto [heard, took] = attempt(listener);
        EXPECT_EQ(heard, "(threw)");
        EXPECT_GE(took, 300ms);
        EXPECT_EQ(opened, 2);
    }
    for (const char* how : {"STOP", "going home"}) {
        SCOPED_TRACE(std::string(how) + " ends the wait at once");
        // The listeners share the flags and the counter, so what the round before left set would
        // end this round's wait before it began.
        opened = 0;
        flags.stop_flag.clear();
        flags.speaking.clear();
        VoiceListener listener(flags, console, {}, CaptureFormat{}, missing, nullptr, {}, 60s);
        attempt(listener);
        // The thread is declared after the listener and joins at the end of the round, so it
        // cannot set a flag after the next round has cleared them.
        std::jthread user([&, stop = std::string(how) == "STOP"] {
            std::this_thread::sleep_for(50ms);
            (stop ? flags.stop_flag : flags.speaking).set();
        });
        const auto [heard, took] = attempt(listener);
        EXPECT_EQ(heard, "");
        EXPECT_LT(took, 30s);  // only guards against waiting out the whole minute
        // The wait ended without another attempt at the device; only the first attempt opened it.
        EXPECT_EQ(opened, 1);
    }
    EXPECT_TRUE(console.lines().empty());
}

}  // namespace
}  // namespace tovrin
