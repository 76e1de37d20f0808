#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace tovrin {

// What the microphone hears: signed 16-bit mono at 16 kHz, handed over in chunks of 1024
// samples (64 ms). 16 kHz is what the recognition service is built for; a 64 ms chunk keeps
// the reader's wake-ups rare while a superseded conversation still stops within one chunk.
struct CaptureFormat {
    int rate = 16000;
    int chunk_samples = 1024;
};

// An open microphone for one listening attempt; closed when destroyed.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Blocks until the next chunk of exactly chunk_samples samples is captured. Returns an
    // empty chunk as soon as the attempt's stop token is requested. Throws
    // std::runtime_error when the device fails.
    virtual std::vector<std::int16_t> next_chunk() = 0;
};

// Opens the microphone for one attempt, in the given format; `stop` ends its reads.
// Throws std::runtime_error when there is no microphone or it cannot be opened.
using MicrophoneOpener =
    std::function<std::unique_ptr<FrameSource>(const CaptureFormat&, std::stop_token)>;

}  // namespace tovrin
