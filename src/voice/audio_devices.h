#pragma once

#include <string>
#include <vector>

namespace tovrin {

// The audio devices SDL can open by name, as the microphone and speaker settings name them.
struct AudioDevices {
    std::string driver;                 // SDL's audio driver that was asked ("pulseaudio", ...)
    std::vector<std::string> capture;   // microphones
    std::vector<std::string> playback;  // speakers
};

// Asks SDL's current audio driver for its devices. Any thread; brings SDL's audio subsystem up
// for the time of the call. Throws std::runtime_error with SDL's reason when the audio
// subsystem cannot start.
AudioDevices list_audio_devices();

// Whether SDL's audio driver has a device called exactly `name`. SDL's audio subsystem must be
// up. An unknown name is not passed to SDL: some drivers open their default device instead.
bool audio_device_exists(const std::string& name, bool capture);

// Why a device name that does not exist cannot be opened.
std::string no_such_device(const std::string& name, bool capture);

}  // namespace tovrin
