// Speaking latencies, against the loopback stand-in of the online voice and the real mixer on
// SDL's dummy driver:
//  - LastAudioToPlayback: from the service's last audio frame leaving the socket to the reply
//    playing, not counting the fixed 0.5 s pause before playback (target < 20 ms).
//  - HaltToSilence: from halt (STOP) to the mixer making no more music (target < 10 ms). What
//    the device already holds still sounds: one buffer, reported as device_buffer_ms.
// Needs the test CA and test audio that ctest's fixtures make (ctest -R make_test) in the
// build tree, or TOVRIN_TEST_CA_DIR and TOVRIN_TEST_AUDIO_DIR.
#include "speaking/fake_tts_server.h"
#include "support/test_ca.h"
#include "voice/audio_output.h"
#include "voice/speak.h"

#include <QCoreApplication>
#include <QFile>

#include <SDL_mixer.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace tovrin {
namespace {

using Clock = std::chrono::steady_clock;

// The music stream, noting when playback began; reports "finished" at once so that `speak`
// goes straight on (the playback itself is not what is measured).
class TimedPlayer final : public MusicPlayer {
public:
    explicit TimedPlayer(AudioOutput& output) : m_output(output) {}
    void load(const std::string& path) override { m_output.load(path); }
    void play_once() override {
        m_output.play_once();
        started = Clock::now();
    }
    bool playing() const override { return false; }
    void halt() override { m_output.halt(); }
    void free() override { m_output.free(); }

    Clock::time_point started;

private:
    AudioOutput& m_output;
};

// The online voice, noting when the speech file was complete.
class TimedSynthesiser final : public Synthesiser {
public:
    explicit TimedSynthesiser(Synthesiser& inner) : m_inner(inner) {}
    void smth(const std::string& text, const Voice& voice,
              const std::filesystem::path& file) override {
        m_inner.smth(text, voice, file);
        written = Clock::now();
    }
    Clock::time_point written;

private:
    Synthesiser& m_inner;
};

class NoPauses final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds) override {}
};

AudioOutput& output() {
    static auto out = AudioOutput::open();
    return *out;
}

QByteArray reply_mp3() {
    QFile f(qEnvironmentVariable("TOVRIN_TEST_AUDIO_DIR") + "/reply.mp3");
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no test audio: run ctest -R make_test in the build tree first\n");
        std::exit(1);
    }
    return f.readAll();
}

void LastAudioToPlayback(benchmark::State& state) {
    auto reply = test::spoken_reply(reply_mp3(), {1000, 1000, 1000});
    for (auto it = reply.rbegin(); it != reply.rend(); ++it) {
        if (it->kind == test::ServerMessage::Kind::binary && it->data.size() > 100) {
            it->mark_time = true;  // the last frame that carries audio
            break;
        }
    }
    test::FakeTtsServer server(
        [&](const test::UpgradeRequest&) {
            return test::Script{0, false, reply};
        },
        test::server_tls());
    TtsConfig config;
    config.url = server.url();
    config.version = "1-143.0.3650.75";
    config.tls = test::client_tls();
    config.http_trust = test::client_trust();
    ConversationFlags flags;
    Chosen chosen{Persona::normal};
    TimedPlayer player(output());
    NoPauses sleeper;
    TtsClient tts(config, {});
    TimedSynthesiser timed(tts);
    ReplySpeaker speaker(SpeakDeps{flags, chosen, player, timed, sleeper, "voice.mp3", {}});
    double to_file = 0;

    for (auto _ : state) {
        speaker.speak("Paris, obviously.");
        const auto sent = server.marked_time();
        if (!sent) {
            state.SkipWithError("the reply never went out");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(player.started - *sent).count());
        to_file += std::chrono::duration<double, std::milli>(timed.written - *sent).count();
    }
    // How much of it went to finishing the speech file (the rest is loading and starting).
    state.counters["to_file_ms"] = to_file / double(state.iterations());
}
BENCHMARK(LastAudioToPlayback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

std::atomic<int> g_buffer_bytes{0};
void note_buffer(void*, Uint8*, int len) {
    g_buffer_bytes = len;
}

// The size of one device buffer: what is already mixed and still sounds after a halt.
double device_buffer_ms(AudioOutput& out, const std::string& mp3) {
    g_buffer_bytes = 0;
    Mix_SetPostMix(note_buffer, nullptr);
    out.load(mp3);
    out.play_once();
    const auto give_up = Clock::now() + std::chrono::seconds(1);
    while (g_buffer_bytes == 0 && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    out.halt();
    out.free();
    Mix_SetPostMix(nullptr, nullptr);
    int rate = 0;
    int channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&rate, &format, &channels);
    const double frames = double(g_buffer_bytes) / (channels * SDL_AUDIO_BITSIZE(format) / 8);
    return rate > 0 ? 1000.0 * frames / rate : 0.0;
}

void HaltToSilence(benchmark::State& state) {
    AudioOutput& out = output();
    const std::string mp3 =
        qEnvironmentVariable("TOVRIN_TEST_AUDIO_DIR").toStdString() + "/reply.mp3";
    const double buffer_ms = device_buffer_ms(out, mp3);
    for (auto _ : state) {
        out.load(mp3);
        out.play_once();
        const auto start = Clock::now();
        out.halt();
        while (out.playing()) {
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        out.free();
    }
    state.counters["device_buffer_ms"] = buffer_ms;
}
BENCHMARK(HaltToSilence)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace tovrin

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) {
        qputenv("SDL_AUDIODRIVER", "dummy");  // never a real sound card
    }
    if (qEnvironmentVariableIsEmpty("TOVRIN_TEST_CA_DIR")) {
        qputenv("TOVRIN_TEST_CA_DIR", TOVRIN_BENCH_TEST_DIR "/test-ca");
    }
    if (qEnvironmentVariableIsEmpty("TOVRIN_TEST_AUDIO_DIR")) {
        qputenv("TOVRIN_TEST_AUDIO_DIR", TOVRIN_BENCH_TEST_DIR "/test-audio");
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
