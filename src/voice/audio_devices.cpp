/*
 * Asks SDL for the names of its capture or playback devices, either to list them all or to look
 * one up. The listing brings the audio subsystem up itself; the lookup needs it up already.
 */
#include "voice/audio_devices.h"

#include <SDL.h>

#include <stdexcept>

namespace tovrin {

namespace {

std::vector<std::string> device_names(bool capture) {
    std::vector<std::string> names;
    // SDL gives -1 when it cannot count the devices; the loop then never runs and the list stays
    // empty.
    const int count = SDL_GetNumAudioDevices(capture ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        if (const char* name = SDL_GetAudioDeviceName(i, capture ? 1 : 0)) {
            names.emplace_back(name);
        }
    }
    return names;
}

}  // namespace

AudioDevices list_audio_devices() {
    // SDL would otherwise take SIGINT and SIGTERM for an event queue nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        throw std::runtime_error(std::string("cannot start SDL's audio: ") + SDL_GetError());
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    // The driver name and both lists are copied into strings here, while the subsystem that owns
    // them is still up.
    AudioDevices devices{driver != nullptr ? driver : "", device_names(true), device_names(false)};
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return devices;
}

bool audio_device_exists(const std::string& name, bool capture) {
    for (const std::string& known : device_names(capture)) {
        if (known == name) {
            return true;
        }
    }
    return false;
}

std::string no_such_device(const std::string& name, bool capture) {
    return std::string("no ") + (capture ? "capture" : "playback") + " device is called \"" + name +
           "\" (tovrinai --list-devices lists them)";
}

}  // namespace tovrin
