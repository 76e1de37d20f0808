#pragma once

#include "voice/frame_source.h"

#include <memory>
#include <stop_token>
#include <string>

namespace tovrin {

// Opens the capture device SDL calls `device` (empty: the default one) through SDL, asking for
// exactly `format` (SDL converts whatever the device delivers). Any thread; the audio output
// may be open at the same time. Throws std::runtime_error ("cannot open the microphone: <SDL's
// reason>") on failure, a `device` SDL does not know included. The device is closed when the
// returned source is destroyed.
std::unique_ptr<FrameSource> open_named_sdl_microphone(const CaptureFormat& format,
                                                       std::stop_token stop,
                                                       const std::string& device);

// The same, for the default capture device.
std::unique_ptr<FrameSource> open_sdl_microphone(const CaptureFormat& format, std::stop_token stop);

}  // namespace tovrin
