// What listening costs. Run: build/bench/listening_bench
//  - detector and FLAC: time per second of 16 kHz audio ("audio_s" is the audio handled per
//    second of CPU, so its inverse is the cost of one second of audio);
//  - silence: the process's CPU time (getrusage) over one whole attempt on a microphone
//    that hears silence: 1 s of calibration and 2 s of waiting, on SDL's dummy driver.
#include "voice/flac_encoder.h"
#include "voice/phrase_detector.h"
#include "voice/sdl_microphone.h"
#include "voice/voice_listener.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <stdexcept>

namespace tovrin {
namespace {

constexpr int k_rate = 16000;
constexpr int k_chunk = 1024;

// Noise with a syllable-like envelope: loud, loud, soft, as speech goes.
std::vector<std::vector<std::int16_t>> speechlike_chunks(int count) {
    std::mt19937 random(1);
    std::vector<std::vector<std::int16_t>> chunks;
    for (int c = 0; c < count; ++c) {
        const double level = (c % 3 == 2) ? 40.0 : 3000.0;
        std::normal_distribution<double> noise(0.0, level);
        std::vector<std::int16_t> chunk(k_chunk);
        for (auto& s : chunk) {
            s = static_cast<std::int16_t>(std::clamp(noise(random), -32768.0, 32767.0));
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// One whole attempt: calibration, half a second of quiet, speech until the 20 s limit.
void BM_PhraseDetectorPerAudioSecond(benchmark::State& state) {
    const auto quiet = std::vector<std::int16_t>(k_chunk, 3);
    const auto speech = speechlike_chunks(48);
    std::int64_t chunks = 0;
    for (auto _ : state) {
        PhraseDetector detector(listening_settings(CaptureFormat{}));
        int i = 0;
        while (detector.wants_more()) {
            detector.feed(i < 23 ? quiet : speech[static_cast<std::size_t>(i) % speech.size()]);
            ++i;
        }
        benchmark::DoNotOptimize(detector.take_phrase());
        chunks += i;
    }
    state.counters["audio_s"] = benchmark::Counter(static_cast<double>(chunks) * k_chunk / k_rate,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PhraseDetectorPerAudioSecond)->Unit(benchmark::kMillisecond);

// A 4 s phrase, about what is sent after a short question.
void BM_FlacEncodePerAudioSecond(benchmark::State& state) {
    std::vector<std::int16_t> samples;
    for (const auto& chunk : speechlike_chunks(4 * k_rate / k_chunk)) {
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_flac(samples, k_rate));
    }
    state.counters["audio_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(samples.size()) / k_rate,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlacEncodePerAudioSecond)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class NotCalled final : public Recognizer {
public:
    std::string recognize(std::span<const std::int16_t>, int) override {
        throw std::logic_error("silence was recognised");
    }
};

class Quiet final : public Console {
public:
    void line(std::string_view) override {}
};

// The whole process while listen() hears silence: SDL's capture thread and the reader.
void BM_ListeningToSilenceCpu(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ConversationFlags flags;
    Quiet console;
    VoiceListener listener(flags, console, {}, CaptureFormat{}, open_sdl_microphone,
                           std::make_unique<NotCalled>());
    double cpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        const double cpu_before = cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(listener.listen());
        cpu += cpu_seconds() - cpu_before;
        wall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["wall_s"] = wall / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListeningToSilenceCpu)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tovrin

BENCHMARK_MAIN();
