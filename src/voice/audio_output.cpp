#include "voice/audio_output.h"

#include "voice/audio_devices.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <stdexcept>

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
}

void AudioOutput::free() {
    std::lock_guard lock(m_mutex);
    if (m_music != nullptr) {
        Mix_FreeMusic(m_music);
        m_music = nullptr;
    }
}

}  // namespace tovrin
