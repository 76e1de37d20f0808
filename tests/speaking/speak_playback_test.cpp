// `speak` through the real mixer and SDL's disk driver, which writes what the device would
// play into a file: the reply is heard whole, after its pause, and STOP silences it at once.
#include "voice/audio_output.h"
#include "voice/speak.h"

#include <QFile>
#include <QTemporaryDir>

#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Louder than this (about -40 dBFS) counts as sound.
constexpr int k_sound_level = 328;

fs::path reply_mp3() {
    return fs::path(std::getenv("TOVRIN_TEST_AUDIO_DIR")) / "reply.mp3";
}

// Stands in for the online voice: the "speech" is the test reply.
class CopyingSynthesiser final : public Synthesiser {
public:
    void smth(const std::string&, const Voice&, const fs::path& file) override {
        fs::copy_file(reply_mp3(), file, fs::copy_options::overwrite_existing);
    }
};

struct Span {
    double start = 0;  // seconds from the first sample
    double length = 0;
    double rms = 0;
};

// Where the sound is in interleaved 16-bit samples at `rate` frames a second.
Span sound_span(const std::int16_t* samples, std::size_t count, int channels, int rate) {
    std::size_t first = count;
    std::size_t last = 0;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += double(samples[i]) * samples[i];
        if (std::abs(samples[i]) > k_sound_level) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first == count) {
        return {};
    }
    const double frame = 1.0 / (rate * channels);
    return {double(first) * frame, double(last - first) * frame,
            std::sqrt(sum / double(count)) / 32768.0};
}

// The audio output on the disk driver, writing into a private folder.
struct DiskAudio {
    QTemporaryDir dir;
    QString raw = dir.path() + "/out.raw";
    std::unique_ptr<AudioOutput> output;
    int rate = 0;
    int channels = 0;

    DiskAudio() {
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", raw.toLocal8Bit());
        output = AudioOutput::open();
        Uint16 format = 0;
        Mix_QuerySpec(&rate, &format, &channels);
        EXPECT_EQ(format, AUDIO_S16LSB);
    }

    // The reply itself, decoded by the mixer into the device's format.
    Span reply_span() const {
        Mix_Chunk* chunk = Mix_LoadWAV(reply_mp3().c_str());
        EXPECT_NE(chunk, nullptr) << Mix_GetError();
        if (chunk == nullptr) {
            return {};
        }
        const Span span = sound_span(reinterpret_cast<const std::int16_t*>(chunk->abuf),
                                     chunk->alen / 2, channels, rate);
        Mix_FreeChunk(chunk);
        return span;
    }

    bool sound_so_far() const {
        QFile f(raw);
        if (!f.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray pcm = f.readAll();
        return sound_span(reinterpret_cast<const std::int16_t*>(pcm.constData()),
                          static_cast<std::size_t>(pcm.size() / 2), channels, rate)
                   .length > 0;
    }

    // Closes the device (flushing the file) and measures what was played.
    Span played() {
        output.reset();
        QFile f(raw);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray pcm = f.readAll();
        return sound_span(reinterpret_cast<const std::int16_t*>(pcm.constData()),
                          static_cast<std::size_t>(pcm.size() / 2), channels, rate);
    }
};

struct RealSpeaker {
    explicit RealSpeaker(MusicPlayer& player, const QTemporaryDir& dir)
        : file(fs::path(dir.path().toStdString()) / "voice.mp3"),
          speaker(SpeakDeps{flags, chosen, player, synthesiser, sleeper, file, {}}) {}

    fs::path file;
    ConversationFlags flags;
    Chosen chosen{Persona::normal};
    CopyingSynthesiser synthesiser;
    ThreadSleeper sleeper;
    ReplySpeaker speaker;
};

TEST(SpeakPlayback, TheWholeReplyIsHeardAfterItsPause) {
    DiskAudio audio;
    const Span expected = audio.reply_span();
    ASSERT_GT(expected.length, 0.5);
    RealSpeaker s(*audio.output, audio.dir);

    s.speaker.speak("Paris, obviously.");
    EXPECT_FALSE(fs::exists(s.file));
    const Span heard = audio.played();

    EXPECT_GT(heard.rms, 0.01);
    EXPECT_NEAR(heard.length, expected.length, 0.06);
    EXPECT_GE(heard.start, 0.5 + expected.start - 0.05);  // not before the 0.5 s pause
}

TEST(SpeakPlayback, StopFromAnotherThreadSilencesTheReplyAtOnce) {
    DiskAudio audio;
    const Span whole = audio.reply_span();
    RealSpeaker s(*audio.output, audio.dir);
    std::thread worker([&] { s.speaker.speak("Paris, obviously."); });

    // STOP as the GUI thread does it, as soon as the reply is audible.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!audio.sound_so_far() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    s.flags.stop_flag.set();
    audio.output->halt();
    worker.join();
    const Span heard = audio.played();

    EXPECT_GT(heard.length, 0.0);
    EXPECT_LT(heard.length, whole.length / 2);
    EXPECT_FALSE(s.flags.speaking.is_set());
    EXPECT_FALSE(fs::exists(s.file));
}

}  // namespace
}  // namespace tovrin
