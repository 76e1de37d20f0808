#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct mpg123_handle_struct;
struct _SDL_AudioStream;

namespace tovrin {

// The audio device's sample format: signed 16-bit, native byte order, interleaved.
struct PcmFormat {
    int rate = 44100;
    int channels = 2;
    bool operator==(const PcmFormat&) const = default;
};

// Decodes the MP3 of one synthesis while it arrives (libmpg123's feed reader) and converts it
// to the device's format (SDL's audio stream), so that speech can play before it is whole.
// Bytes may be cut anywhere, also inside a frame. Whatever thread feeds it, one at a time;
// it knows no device.
class SpeechDecoder {
public:
    // Throws std::runtime_error when the decoder cannot be made.
    explicit SpeechDecoder(PcmFormat device);
    ~SpeechDecoder();
    SpeechDecoder(const SpeechDecoder&) = delete;
    SpeechDecoder& operator=(const SpeechDecoder&) = delete;

    // Takes the next MP3 bytes; returns the samples they complete, in the device's format.
    // Bytes that are no MP3 are skipped, as a player skips them. Throws std::runtime_error
    // when the MP3 asks for a format that cannot be converted.
    std::vector<std::int16_t> feed(std::span<const unsigned char> mp3);

    // The MP3 has ended: the samples still held for conversion.
    std::vector<std::int16_t> finish();

private:
    struct FreeMpg {
        void operator()(mpg123_handle_struct* h) const;
    };
    struct FreeStream {
        void operator()(_SDL_AudioStream* s) const;
    };

    void take_converted(std::vector<std::int16_t>& out);
    // Ends the MP3's current format: its last samples converted, no more and no fewer.
    void end_segment(std::vector<std::int16_t>& out);

    PcmFormat m_device;
    std::unique_ptr<mpg123_handle_struct, FreeMpg> m_mpg;
    std::unique_ptr<_SDL_AudioStream, FreeStream> m_stream;  // made once the MP3's format is known
    long m_rate = 0;
    int m_channels = 0;
    std::uint64_t m_in_frames = 0;   // of the current format, into the conversion
    std::uint64_t m_out_frames = 0;  // of the current format, out of it
};

}  // namespace tovrin
