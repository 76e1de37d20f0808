// Fast mode against classic mode, the whole program in one process (App, offscreen, SDL's
// dummy driver) against fake_services:
//
//   fast_bench delay classic|fast LABEL N REPLY...
//       N conversations, each one question: START, the microphone hears
//       $TOVRIN_TEST_AUDIO_DIR/phrase16k.raw paced in real time, and speaking has its real
//       pauses. Measured: the last voiced chunk the microphone delivered -> the first sound
//       the mixer mixes; then >>BACK ends the conversation. Conversation i is answered with
//       the fake's reply i mod (number of REPLY names); prints delay_<mode>_<LABEL>_<REPLY>.
//   fast_bench exchanges N
//       fast mode, N exchanges in one conversation against zero-latency fakes, the microphone
//       not paced and the pauses 1 ms (pause scale 0): our own time per exchange, the
//       exchange (one opening of the microphone to the next) less the playback (the speech's
//       first samples queued -> all of it played) and the two pauses.
//   fast_bench stop N
//       fast mode: STOP clicked N times while a reply of several sentences plays: the click
//       (the action, the flags and the halt, which empties the queue the mixer plays from) to
//       nothing more to mix; checked on the next buffers the mixer mixes.
//
// "The last voiced chunk" is the last chunk the program's own phrase detector counts as
// speech: the detector, run over the same audio beforehand, ends the phrase a whole pause
// (0.8 s or 2 s, in whole chunks) after it. Runs in a scratch working directory holding
// TovrinAI.ico and TovrinAI.jpg, the services named by TOVRINAI_*_URL.
#include "app_rig.h"
#include "voice/phrase_detector.h"
#include "voice/speech_decoder.h"
#include "voice/voice_listener.h"

#include <QApplication>

#include <SDL_mixer.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tovrin::bench {
namespace {

using std::chrono::milliseconds;

// The mixer's output, watched: when it first mixes a sound once armed, and whether it has
// mixed any since a moment.
struct Speakers {
    std::atomic<bool> armed{false};
    std::atomic<Clock::rep> first_sound{0};
    std::atomic<Clock::rep> last_sound{0};

    static void post_mix(void* self, Uint8* stream, int length) {
        auto& s = *static_cast<Speakers*>(self);
        const auto* samples = reinterpret_cast<const std::int16_t*>(stream);
        bool sound = false;
        for (int i = 0; i < length / 2 && !sound; ++i) {
            sound = samples[i] != 0;
        }
        if (!sound) {
            return;
        }
        const auto now = Clock::now().time_since_epoch().count();
        s.last_sound = now;
        if (s.armed.exchange(false)) {
            s.first_sound = now;
        }
    }
    static Clock::time_point at(Clock::rep ticks) {
        return Clock::time_point(Clock::duration(ticks));
    }
};

Speakers g_speakers;

// The index of the last chunk the detector counts as speech in `audio`, with the program's
// listening settings for the mode.
std::size_t last_voiced_chunk(const std::vector<std::int16_t>& audio, bool fast) {
    const CaptureFormat format;
    PhraseDetector detector(listening_settings(format, fast));
    const auto chunk = static_cast<std::size_t>(format.chunk_samples);
    std::size_t fed = 0;
    while (detector.wants_more()) {
        std::vector<std::int16_t> c(chunk, 0);
        for (std::size_t i = 0; i < chunk && fed * chunk + i < audio.size(); ++i) {
            c[i] = audio[fed * chunk + i];
        }
        detector.feed(std::move(c));
        ++fed;
    }
    if (detector.state() != PhraseDetector::State::heard) {
        fail("the phrase detector hears nothing in the test phrase");
    }
    const auto pause = static_cast<std::size_t>(detector.counts().pause) + 1;
    // The calibration chunks come first and count in `fed`.
    return fed - pause - 1;
}

// A microphone that hears `audio`, then silence, in real time: each chunk is there when its
// last sample would have been captured. Notes "voiced end" and arms the speakers when it
// delivers chunk `voiced_end`.
class PacedSource final : public FrameSource {
public:
    PacedSource(std::shared_ptr<const std::vector<std::int16_t>> audio, std::size_t voiced_end,
                int chunk, int rate, std::stop_token stop, Timeline& timeline)
        : m_audio(std::move(audio)),
          m_voiced_end(voiced_end),
          m_chunk(static_cast<std::size_t>(chunk)),
          m_chunk_time(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(double(chunk) / rate))),
          m_stop(std::move(stop)),
          m_timeline(timeline),
          m_opened(Clock::now()) {
        m_timeline.note("mic open");
    }
    ~PacedSource() override { m_timeline.note("mic closed"); }

    std::vector<std::int16_t> next_chunk() override {
        std::this_thread::sleep_until(m_opened + m_chunk_time * static_cast<int>(m_index + 1));
        if (m_stop.stop_requested()) {
            return {};
        }
        std::vector<std::int16_t> chunk(m_chunk, 0);
        for (std::size_t i = 0; i < m_chunk && m_index * m_chunk + i < m_audio->size(); ++i) {
            chunk[i] = (*m_audio)[m_index * m_chunk + i];
        }
        if (m_index == m_voiced_end) {
            g_speakers.armed = true;
            m_timeline.note("voiced end");
        }
        ++m_index;
        return chunk;
    }

private:
    std::shared_ptr<const std::vector<std::int16_t>> m_audio;
    std::size_t m_voiced_end;
    std::size_t m_chunk;
    Clock::duration m_chunk_time;
    std::stop_token m_stop;
    Timeline& m_timeline;
    Clock::time_point m_opened;
    std::size_t m_index = 0;
};

// How long the voice's MP3 ($TOVRIN_BENCH_SPEECH_MP3) is silent at its start once decoded, as
// the program decodes it: the encoder's own delay, part of the voice's audio.
double audio_lead_ms() {
    const char* path = std::getenv("TOVRIN_BENCH_SPEECH_MP3");
    if (path == nullptr) {
        fail("TOVRIN_BENCH_SPEECH_MP3 is not set (bench/run makes it)");
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> mp3((std::istreambuf_iterator<char>(in)), {});
    SpeechDecoder decoder(PcmFormat{44100, 2});
    std::vector<std::int16_t> pcm = decoder.feed(mp3);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        if (pcm[i] != 0) {
            return 1000.0 * double(i / 2) / 44100.0;
        }
    }
    fail("the voice's MP3 is silent");
}

void start_conversation(Rig& rig) {
    if (!pump_until([&] { return rig.button("btn").isEnabled() && rig.button("btn").isVisible(); },
                    std::chrono::seconds(30))) {
        fail("START never came back");
    }
    rig.button("btn").click();
}

void end_conversation(Rig& rig) {
    rig.button("btn4").click();  // >>BACK: the reply falls silent, the conversation ends
    if (!pump_until([&] { return rig.app->runner().alive() == false; }, std::chrono::seconds(60))) {
        fail("the conversation did not end after >>BACK");
    }
}

void check_console(const Rig& rig) {
    for (const std::string& line : rig.console.failures()) {
        fail("the program said: " + line);
    }
}

int delay(bool fast, const std::string& label, int conversations,
          const std::vector<std::string>& replies) {
    auto heard = std::make_shared<const std::vector<std::int16_t>>(test_audio("phrase16k.raw"));
    const std::size_t voiced_end = last_voiced_chunk(*heard, fast);
    // The rig's timeline exists once the rig does; the microphone opens only after START.
    auto timeline = std::make_shared<Timeline*>(nullptr);
    Rig rig(
        [heard, voiced_end, timeline](const CaptureFormat& format, std::stop_token stop) {
            return std::make_unique<PacedSource>(heard, voiced_end, format.chunk_samples,
                                                 format.rate, std::move(stop), **timeline);
        },
        1.0, milliseconds(0));
    *timeline = &rig.timeline;
    result("audio_lead_ms", audio_lead_ms());
    Mix_SetPostMix(&Speakers::post_mix, &g_speakers);
    rig.show_home();
    for (int i = 0; i < conversations; ++i) {
        g_speakers.first_sound = 0;
        start_conversation(rig);
        if (!pump_until(
                [&] { return g_speakers.first_sound != 0 || !rig.console.failures().empty(); },
                std::chrono::seconds(120))) {
            fail("no sound came");
        }
        check_console(rig);
        const auto voiced = rig.timeline.times("voiced end");
        const double ms = ms_between(voiced.back(), Speakers::at(g_speakers.first_sound));
        const std::string name = std::string(fast ? "fast" : "classic") + "_" + label + "_" +
                                 replies[static_cast<std::size_t>(i) % replies.size()];
        result("delay_" + name, ms);
        // Where the time went, from the program's own events.
        const auto last = [&](const char* kind) {
            const auto times = rig.timeline.times(kind);
            return times.empty() ? voiced.back() : times.back();
        };
        const auto sound = Speakers::at(g_speakers.first_sound);
        result("stage_heard_" + name, ms_between(voiced.back(), last("mic closed")));
        result("stage_recognised_" + name, ms_between(last("mic closed"), last("YOU")));
        if (fast) {
            result("stage_queued_" + name, ms_between(last("YOU"), last("timing:speech queued")));
            result("stage_mixed_" + name, ms_between(last("timing:speech queued"), sound));
        }
        end_conversation(rig);
    }
    return 0;
}

int exchanges(int count) {
    Rig rig(test_audio("phrase16k.raw"), 0.0, milliseconds(0));
    rig.show_home();
    rig.button("btn").click();
    const auto opened = [&](std::size_t n) {
        return [&rig, n] {
            return rig.timeline.count("mic open") >= n || !rig.console.failures().empty();
        };
    };
    pump_until(opened(static_cast<std::size_t>(count) + 1), std::chrono::seconds(600));
    rig.button("btn5").click();
    pump_until([&] { return rig.app->runner().alive() == false; }, std::chrono::seconds(10));
    check_console(rig);
    const auto opens = rig.timeline.times("mic open");
    const auto queued = rig.timeline.times("timing:speech queued");
    const auto played = rig.timeline.times("timing:speech played");
    const auto n = static_cast<std::size_t>(count);
    if (opens.size() < n + 1 || queued.size() < n || played.size() < n) {
        fail("only " + std::to_string(played.size()) + " exchanges were spoken");
    }
    std::vector<double> ours;
    for (std::size_t i = 0; i < n; ++i) {
        const double exchange = ms_between(opens[i], opens[i + 1]);
        ours.push_back(exchange - ms_between(queued[i], played[i]) - 2 * 1.0);
    }
    result("fast_ours_ms", median(ours));
    result("fast_ours_first_ms", ours.front());
    return 0;
}

int stop(int clicks) {
    Rig rig(test_audio("phrase16k.raw"), 1.0, milliseconds(0));
    Mix_SetPostMix(&Speakers::post_mix, &g_speakers);
    rig.show_home();
    for (int i = 0; i < clicks; ++i) {
        start_conversation(rig);
        if (!pump_until([&] { return rig.timeline.count("timing:speech queued") > std::size_t(i); },
                        std::chrono::seconds(30))) {
            check_console(rig);
            fail("the reply never played");
        }
        pump_for(milliseconds(300));
        const auto start = Clock::now();
        rig.button("btn5").click();
        const double ms = ms_between(start, Clock::now());
        // The mixer mixes from what is queued: nothing after the click, so the second buffer it
        // mixes after the click (the first may have been under way) must be silent.
        pump_for(milliseconds(200));
        if (Speakers::at(g_speakers.last_sound) > start + milliseconds(60)) {
            fail("the reply still sounded after STOP");
        }
        result("fast_stop_to_silence_ms", ms);
        end_conversation(rig);
    }
    return 0;
}

}  // namespace
}  // namespace tovrin::bench

int main(int argc, char** argv) {
    using namespace tovrin::bench;
    headless_by_default();
    QApplication qapp(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "delay" && argc > 5) {
        const std::string which = argv[2];
        std::vector<std::string> replies(argv + 5, argv + argc);
        return delay(which == "fast", argv[3], static_cast<int>(number_argument(argc, argv, 4, 1)),
                     replies);
    }
    if (mode == "exchanges") {
        return exchanges(static_cast<int>(number_argument(argc, argv, 2, 20)));
    }
    if (mode == "stop") {
        return stop(static_cast<int>(number_argument(argc, argv, 2, 10)));
    }
    fail("usage: fast_bench delay classic|fast LABEL N REPLY... | exchanges N | stop N");
}
