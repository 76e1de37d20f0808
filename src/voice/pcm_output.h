#pragma once

#include "voice/speech_decoder.h"

#include <cstdint>
#include <span>

namespace tovrin {

// The audio output's way of playing speech that is still arriving: samples in the device's
// format, queued one after another and mixed as soon as they are there, in the music stream's
// place. MusicPlayer::halt() silences it too: the queue is emptied, and what is queued after
// it is dropped until the next stream begins.
class PcmOutput {
public:
    virtual ~PcmOutput() = default;

    // Worker thread. Begins a stream with an empty queue; from now until end_stream() the
    // stream takes the music stream's place. Returns the device's format.
    virtual PcmFormat begin_stream() = 0;
    // Any thread; never waits for the device. Queues samples (whole frames, in the device's
    // format) behind what is queued. Dropped when no stream is on or it has been halted.
    virtual void queue(std::span<const std::int16_t> samples) = 0;

    struct Progress {
        std::uint64_t queued = 0;  // frames queued since the stream began
        std::uint64_t played = 0;  // frames of them handed to the device
        bool halted = false;       // halted since the stream began
    };
    // Any thread.
    virtual Progress progress() const = 0;
    // Worker thread. Ends the stream: what is still queued is dropped, and the music stream is
    // the music player's again.
    virtual void end_stream() = 0;
};

}  // namespace tovrin
