#include "voice/audio_output.h"

#include "common/descriptor.h"
#include "voice/audio_devices.h"
#include "voice/sdl_thread_state.h"
#include "voice/speech_file.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin {

namespace {

[[noreturn]] void cannot_load(const std::string& why) {
    throw std::runtime_error("cannot load the speech file: " + why);
}

}  // namespace

std::vector<unsigned char> read_speech_file(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO (or a device) planted at the name would wait for a
    // writer that never comes. A regular file ignores the flag.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        cannot_load(std::strerror(errno));
    }
    struct stat about {};
    if (::fstat(file.get(), &about) != 0) {
        cannot_load(std::strerror(errno));
    }
    if (!S_ISREG(about.st_mode)) {
        cannot_load(path + " is not a regular file");
    }
    if (about.st_size > k_max_speech_bytes) {
        cannot_load(path + " is larger than " + std::to_string(k_max_speech_bytes >> 20) + " MiB");
    }
    // The size is only a hint: the file may still grow or shrink while it is read.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(about.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > static_cast<std::size_t>(k_max_speech_bytes)) {
                cannot_load(path + " is larger than " + std::to_string(k_max_speech_bytes >> 20) +
                            " MiB");
            }
            bytes.resize(std::min<std::size_t>(bytes.size() * 2,
                                               static_cast<std::size_t>(k_max_speech_bytes) + 1));
        }
        const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            cannot_load(std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled == 0) {
        cannot_load(path + " is empty");
    }
    bytes.resize(filled);
    return bytes;
}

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
        if (n == 0) {
            return;  // nothing queued: the mixer's silence stays (and an empty queue has no data)
        }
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
    // Read before the lock is taken: halt() must never wait on the file system.
    std::vector<unsigned char> bytes = read_speech_file(path);
    std::lock_guard lock(m_mutex);
    free_locked();
    m_bytes = std::move(bytes);
    SDL_RWops* memory = SDL_RWFromConstMem(m_bytes.data(), static_cast<int>(m_bytes.size()));
    // An MP3 by name, as the speech file is: the mixer does not guess from the content.
    m_music = memory != nullptr ? Mix_LoadMUSType_RW(memory, MUS_MP3, SDL_TRUE) : nullptr;
    if (m_music == nullptr) {
        m_bytes = {};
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
    free_locked();
}

void AudioOutput::free_locked() {
    if (m_music != nullptr) {
        Mix_FreeMusic(m_music);
        m_music = nullptr;
    }
    m_bytes = {};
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
