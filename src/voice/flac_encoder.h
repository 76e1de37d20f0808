#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tovrin {

// Encodes mono 16-bit samples at `rate` as one complete FLAC file in memory. Its STREAMINFO
// holds the rate, the total sample count and the MD5 of the audio. Any thread. Throws
// std::runtime_error ("cannot encode the recording: ...") when the encoder fails.
std::vector<std::uint8_t> encode_flac(std::span<const std::int16_t> samples, int rate);

}  // namespace tovrin
