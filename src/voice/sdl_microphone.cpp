#include "voice/sdl_microphone.h"

#include "voice/audio_devices.h"
#include "voice/sdl_thread_state.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tovrin {

namespace {

using namespace std::chrono_literals;

// A read that has waited this long without a chunk looks at the device.
constexpr auto k_device_check = 100ms;
// A device that delivers nothing for this long has failed. Capture normally delivers a chunk
// every 64 ms, and even a lost device keeps delivering silence.
constexpr auto k_stall_limit = 5s;
// More audio than one attempt can ever use (calibration, wait and the longest phrase). Past
// it new samples are dropped, as an overflowing input drops them: a reader that fell that far
// behind has lost nothing it would still read.
constexpr int k_queue_seconds = 32;
constexpr std::size_t k_max_reason = 200;

std::string open_failure(const char* reason) {
    std::string text(reason != nullptr ? reason : "");
    if (text.empty()) {
        text = "unknown failure";
    }
    if (text.size() > k_max_reason) {
        text.resize(k_max_reason);
        text += "...";
    }
    return "cannot open the microphone: " + text;
}

// Holds SDL's audio subsystem up while the microphone is open. SDL counts its users, so the
// audio output that start-up opened is not disturbed when this one lets go.
class AudioSubsystem {
public:
    AudioSubsystem() {
        // SDL would otherwise take SIGINT and SIGTERM for an event queue nobody reads.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            throw std::runtime_error(open_failure(SDL_GetError()));
        }
    }
    ~AudioSubsystem() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
    AudioSubsystem(const AudioSubsystem&) = delete;
    AudioSubsystem& operator=(const AudioSubsystem&) = delete;
};

// Samples handed from SDL's capture thread to the reader.
struct CaptureQueue {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::deque<std::int16_t> samples;
    std::size_t capacity = 0;
    unsigned long deliveries = 0;  // callbacks so far, to tell a stalled device
};

// SDL's capture thread: copies and signals, nothing else.
void SDLCALL on_capture(void* userdata, Uint8* stream, int len) {
    auto* queue = static_cast<CaptureQueue*>(userdata);
    const std::size_t count = static_cast<std::size_t>(len) / sizeof(std::int16_t);
    {
        std::lock_guard lock(queue->mutex);
        const std::size_t room = queue->capacity - std::min(queue->capacity, queue->samples.size());
        const std::size_t take = std::min(count, room);
        for (std::size_t i = 0; i < take; ++i) {
            std::int16_t sample;
            std::memcpy(&sample, stream + i * sizeof sample, sizeof sample);
            queue->samples.push_back(sample);
        }
        ++queue->deliveries;
    }
    queue->ready.notify_one();
}

// The open capture device; closing it stops the callbacks before anything it uses goes.
class CaptureDevice {
public:
    CaptureDevice(const CaptureFormat& format, CaptureQueue& queue, const std::string& name) {
        if (!name.empty() && !audio_device_exists(name, true)) {
            throw std::runtime_error("cannot open the microphone: " + no_such_device(name, true));
        }
        SDL_AudioSpec want{};
        want.freq = format.rate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = static_cast<Uint16>(format.chunk_samples);
        want.callback = on_capture;
        want.userdata = &queue;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts the device's own format to ours.
        m_id = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 1, &want, &have, 0);
        if (m_id == 0) {
            throw std::runtime_error(open_failure(SDL_GetError()));
        }
        SDL_PauseAudioDevice(m_id, 0);
    }
    ~CaptureDevice() { SDL_CloseAudioDevice(m_id); }
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    bool working() const { return SDL_GetAudioDeviceStatus(m_id) == SDL_AUDIO_PLAYING; }

private:
    SDL_AudioDeviceID m_id = 0;
};

class SdlMicrophone final : public FrameSource {
public:
    SdlMicrophone(const CaptureFormat& format, std::stop_token stop, const std::string& device)
        : m_format(format), m_stop(std::move(stop)), m_device(format, init_queue(format), device) {}

    std::vector<std::int16_t> next_chunk() override {
        const auto chunk = static_cast<std::size_t>(m_format.chunk_samples);
        check_device();
        std::unique_lock lock(m_queue.mutex);
        auto seen = m_queue.deliveries;
        auto last_delivery = std::chrono::steady_clock::now();
        // Sleeps until a chunk is there or the conversation is superseded; wakes now and
        // then only to see that the device still works.
        while (!m_queue.ready.wait_for(lock, m_stop, k_device_check,
                                       [&] { return m_queue.samples.size() >= chunk; })) {
            if (m_stop.stop_requested()) {
                return {};
            }
            const auto now = std::chrono::steady_clock::now();
            if (m_queue.deliveries != seen) {
                seen = m_queue.deliveries;
                last_delivery = now;
            } else if (now - last_delivery > k_stall_limit) {
                throw std::runtime_error("the microphone stopped delivering sound");
            }
            lock.unlock();
            check_device();
            lock.lock();
        }
        if (m_stop.stop_requested()) {
            return {};
        }
        std::vector<std::int16_t> out(m_queue.samples.begin(),
                                      m_queue.samples.begin() + static_cast<long>(chunk));
        m_queue.samples.erase(m_queue.samples.begin(),
                              m_queue.samples.begin() + static_cast<long>(chunk));
        return out;
    }

private:
    CaptureQueue& init_queue(const CaptureFormat& format) {
        m_queue.capacity = static_cast<std::size_t>(format.rate) * k_queue_seconds;
        return m_queue;
    }

    void check_device() const {
        if (!m_device.working()) {
            throw std::runtime_error("the microphone stopped working");
        }
    }

    CaptureFormat m_format;
    std::stop_token m_stop;
    // Declared in this order so that the device closes first, then SDL lets go, and the
    // queue the callback writes to goes last.
    CaptureQueue m_queue;
    AudioSubsystem m_subsystem;
    CaptureDevice m_device;
};

}  // namespace

std::unique_ptr<FrameSource> open_named_sdl_microphone(const CaptureFormat& format,
                                                       std::stop_token stop,
                                                       const std::string& device) {
    release_sdl_state_at_thread_end();
    return std::make_unique<SdlMicrophone>(format, std::move(stop), device);
}

std::unique_ptr<FrameSource> open_sdl_microphone(const CaptureFormat& format,
                                                 std::stop_token stop) {
    return open_named_sdl_microphone(format, std::move(stop), {});
}

}  // namespace tovrin
