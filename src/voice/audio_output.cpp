#include "voice/audio_output.h"

#include "voice/audio_devices.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tovrin {

namespace {

// SDL keeps per-thread state (its error text, which loading sets even on success) for every
// thread that calls it, and frees it only for threads SDL made itself. Conversation workers
// come and go, so each frees its own as it ends.
struct SdlThreadState {
    ~SdlThreadState() { SDL_TLSCleanup(); }
};

void release_sdl_state_at_thread_end() {
    thread_local SdlThreadState state;
    (void)state;
}

}  // namespace

// The queue of a PCM stream. The mixer's thread takes from it in its hook; everything in it is
// guarded by `mutex`, which is never held for more than a copy.
struct AudioOutput::Stream {
    mutable std::mutex mutex;
    std::vector<std::int16_t> samples;
    std::size_t read = 0;  // samples already handed to the device
    int channels = 2;
    bool on = false;
    bool halted = false;
    std::uint64_t queued = 0;  // frames
    std::uint64_t played = 0;  // frames

    void clear() {
        samples.clear();
        read = 0;
    }

    // The mixer's music hook: fills `out` (already silence) from the queue.
    static void mix(void* self, Uint8* out, int length) {
        auto& s = *static_cast<Stream*>(self);
        std::lock_guard lock(s.mutex);
        const std::size_t wanted = static_cast<std::size_t>(length) / sizeof(std::int16_t);
        const std::size_t n = std::min(wanted, s.samples.size() - s.read);
        std::memcpy(out, s.samples.data() + s.read, n * sizeof(std::int16_t));
        s.read += n;
        s.played += n / static_cast<std::size_t>(s.channels);
        if (s.read == s.samples.size()) {
            s.clear();
        }
    }
};

AudioOutput::AudioOutput() : m_stream(std::make_unique<Stream>()) {}

std::unique_ptr<AudioOutput> AudioOutput::open(const std::string& speaker) {
    // SDL would otherwise take SIGINT and SIGTERM for an event queue nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Mix_Init(MIX_INIT_MP3);
    if (speaker.empty()) {
        if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS, 2048) !=
            0) {
            throw std::runtime_error(std::string("cannot open the audio output: ") +
                                     Mix_GetError());
        }
        return std::unique_ptr<AudioOutput>(new AudioOutput());
    }

    // The subsystem is held up only to look the name up; the mixer holds its own.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        throw std::runtime_error(std::string("cannot open the audio output: ") + SDL_GetError());
    }
    const bool known = audio_device_exists(speaker, false);
    // The same changes Mix_OpenAudio allows the default device.
    const int opened = known ? Mix_OpenAudioDevice(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT,
                                                   MIX_DEFAULT_CHANNELS, 2048, speaker.c_str(),
                                                   SDL_AUDIO_ALLOW_FREQUENCY_CHANGE |
                                                       SDL_AUDIO_ALLOW_CHANNELS_CHANGE)
                             : -1;
    const std::string why = known ? Mix_GetError() : no_such_device(speaker, false);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (opened != 0) {
        throw std::runtime_error("cannot open the audio output: " + why);
    }
    return std::unique_ptr<AudioOutput>(new AudioOutput());
}

AudioOutput::~AudioOutput() {
    free();
    Mix_CloseAudio();
    Mix_Quit();
}

void AudioOutput::load(const std::string& path) {
    release_sdl_state_at_thread_end();
    std::lock_guard lock(m_mutex);
    if (m_music != nullptr) {
        Mix_FreeMusic(m_music);
        m_music = nullptr;
    }
    m_music = Mix_LoadMUS(path.c_str());
    if (m_music == nullptr) {
        throw std::runtime_error(std::string("cannot load the speech file: ") + Mix_GetError());
    }
}

void AudioOutput::play_once() {
    release_sdl_state_at_thread_end();
    std::lock_guard lock(m_mutex);
    if (m_music == nullptr) {
        throw std::runtime_error("cannot play the speech file: nothing is loaded");
    }
    if (Mix_PlayMusic(m_music, 1) != 0) {
        throw std::runtime_error(std::string("cannot play the speech file: ") + Mix_GetError());
    }
}

bool AudioOutput::playing() const {
    std::lock_guard lock(m_mutex);
    return Mix_PlayingMusic() != 0;
}

void AudioOutput::halt() {
    std::lock_guard lock(m_mutex);
    Mix_HaltMusic();
    std::lock_guard stream_lock(m_stream->mutex);
    m_stream->clear();
    m_stream->halted = true;
}

void AudioOutput::free() {
    std::lock_guard lock(m_mutex);
    if (m_music != nullptr) {
        Mix_FreeMusic(m_music);
        m_music = nullptr;
    }
}

PcmFormat AudioOutput::begin_stream() {
    release_sdl_state_at_thread_end();
    std::lock_guard lock(m_mutex);
    int rate = 0;
    Uint16 format = 0;
    int channels = 0;
    Mix_QuerySpec(&rate, &format, &channels);
    {
        std::lock_guard stream_lock(m_stream->mutex);
        m_stream->clear();
        m_stream->channels = std::max(channels, 1);
        m_stream->on = true;
        m_stream->halted = false;
        m_stream->queued = 0;
        m_stream->played = 0;
    }
    Mix_HookMusic(&Stream::mix, m_stream.get());
    return PcmFormat{rate, std::max(channels, 1)};
}

void AudioOutput::queue(std::span<const std::int16_t> samples) {
    std::lock_guard lock(m_stream->mutex);
    if (!m_stream->on || m_stream->halted) {
        return;
    }
    Stream& s = *m_stream;
    if (s.read > s.samples.size() / 2) {
        // What was played goes; what is left is never more than what was played.
        s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(s.read));
        s.read = 0;
    }
    m_stream->samples.insert(m_stream->samples.end(), samples.begin(), samples.end());
    m_stream->queued += samples.size() / static_cast<std::size_t>(m_stream->channels);
}

PcmOutput::Progress AudioOutput::progress() const {
    std::lock_guard lock(m_stream->mutex);
    return Progress{m_stream->queued, m_stream->played, m_stream->halted};
}

void AudioOutput::end_stream() {
    std::lock_guard lock(m_mutex);
    Mix_HookMusic(nullptr, nullptr);
    std::lock_guard stream_lock(m_stream->mutex);
    m_stream->clear();
    m_stream->on = false;
}

}  // namespace tovrin
