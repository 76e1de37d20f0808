#include "voice/speech_decoder.h"

#include <SDL.h>
#include <mpg123.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tovrin {

namespace {

std::runtime_error failure(const std::string& why) {
    return std::runtime_error("cannot decode the speech: " + why);
}

// SDL keeps per-thread state (its error text) for every thread that calls it, and frees it
// only for threads SDL made itself; the threads that decode speech come and go.
struct SdlThreadState {
    ~SdlThreadState() { SDL_TLSCleanup(); }
};

}  // namespace

void SpeechDecoder::FreeMpg::operator()(mpg123_handle_struct* h) const {
    mpg123_delete(h);
}

void SpeechDecoder::FreeStream::operator()(_SDL_AudioStream* s) const {
    SDL_FreeAudioStream(s);
}

SpeechDecoder::SpeechDecoder(PcmFormat device) : m_device(device) {
    thread_local SdlThreadState sdl_state;
    (void)sdl_state;
    // Needed once per process by libmpg123 before 1.27; harmless after.
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int error = MPG123_OK;
    m_mpg.reset(mpg123_new(nullptr, &error));
    if (!m_mpg) {
        throw failure(mpg123_plain_strerror(error));
    }
    mpg123_param(m_mpg.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Signed 16-bit at whatever rate and channel count the MP3 has; SDL converts from there.
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    mpg123_format_none(m_mpg.get());
    for (std::size_t i = 0; i < count; ++i) {
        mpg123_format(m_mpg.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_feed(m_mpg.get()) != MPG123_OK) {
        throw failure(mpg123_strerror(m_mpg.get()));
    }
}

SpeechDecoder::~SpeechDecoder() = default;

std::vector<std::int16_t> SpeechDecoder::feed(std::span<const unsigned char> mp3) {
    std::vector<std::int16_t> out;
    if (!mp3.empty() && mpg123_feed(m_mpg.get(), mp3.data(), mp3.size()) != MPG123_OK) {
        throw failure(mpg123_strerror(m_mpg.get()));
    }
    for (;;) {
        off_t frame = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        const int result = mpg123_decode_frame(m_mpg.get(), &frame, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(m_mpg.get(), &rate, &channels, &encoding);
            if (rate != m_rate || channels != m_channels) {
                if (m_stream) {
                    end_segment(out);  // what the old format left
                }
                m_stream.reset(SDL_NewAudioStream(
                    AUDIO_S16SYS, static_cast<Uint8>(channels), static_cast<int>(rate),
                    AUDIO_S16SYS, static_cast<Uint8>(m_device.channels), m_device.rate));
                if (!m_stream) {
                    throw failure(std::string("no conversion to the device's format: ") +
                                  SDL_GetError());
                }
                m_rate = rate;
                m_channels = channels;
                m_in_frames = 0;
                m_out_frames = 0;
            }
            continue;
        }
        if (result != MPG123_OK) {
            // MPG123_NEED_MORE: the next frame has not wholly arrived. Anything else (a broken
            // frame) ends this round; the reader finds the next frame by itself.
            break;
        }
        if (bytes > 0 && m_stream) {
            if (SDL_AudioStreamPut(m_stream.get(), audio, static_cast<int>(bytes)) != 0) {
                throw failure(SDL_GetError());
            }
            m_in_frames += bytes / sizeof(std::int16_t) / static_cast<std::size_t>(m_channels);
        }
    }
    if (m_stream) {
        take_converted(out);
    }
    return out;
}

std::vector<std::int16_t> SpeechDecoder::finish() {
    std::vector<std::int16_t> out;
    if (m_stream) {
        end_segment(out);
    }
    return out;
}

void SpeechDecoder::end_segment(std::vector<std::int16_t>& out) {
    // SDL's resampler keeps back the last few milliseconds even when flushed; silence after
    // the speech pushes them out, and what the silence itself adds is cut off again.
    const std::vector<std::int16_t> silence(
        static_cast<std::size_t>(m_rate / 10) * static_cast<std::size_t>(m_channels), 0);
    SDL_AudioStreamPut(m_stream.get(), silence.data(),
                       static_cast<int>(silence.size() * sizeof(std::int16_t)));
    SDL_AudioStreamFlush(m_stream.get());
    const std::size_t before = out.size();
    const std::uint64_t out_so_far = m_out_frames;
    take_converted(out);
    const std::uint64_t frames = m_in_frames * static_cast<std::uint64_t>(m_device.rate) /
                                 static_cast<std::uint64_t>(m_rate);
    const auto channels = static_cast<std::size_t>(m_device.channels);
    const std::size_t allowed =
        frames > out_so_far ? static_cast<std::size_t>(frames - out_so_far) * channels : 0;
    out.resize(before + std::min(out.size() - before, allowed));
    m_stream.reset();
    m_rate = 0;
    m_channels = 0;
}

void SpeechDecoder::take_converted(std::vector<std::int16_t>& out) {
    const int available = SDL_AudioStreamAvailable(m_stream.get());
    if (available <= 0) {
        return;
    }
    const std::size_t before = out.size();
    out.resize(before + static_cast<std::size_t>(available) / sizeof(std::int16_t));
    const int got = SDL_AudioStreamGet(m_stream.get(), out.data() + before, available);
    out.resize(before + static_cast<std::size_t>(std::max(got, 0)) / sizeof(std::int16_t));
    m_out_frames += (out.size() - before) / static_cast<std::size_t>(m_device.channels);
}

}  // namespace tovrin
