#include "voice/voice_table.h"

#include <array>
#include <utility>

namespace tovrin {

namespace {

constexpr Voice k_default_voice{"en-US-ChristopherNeural", "+25%", "-5Hz"};

// Personas with a voice of their own; every other persona speaks with the default voice.
constexpr std::array<std::pair<Persona, Voice>, 5> k_voices{{
    {Persona::depressed, {"en-US-EricNeural", "+1%", "-20Hz"}},
    {Persona::fasttalker, {"en-US-ChristopherNeural", "+200%", "+100Hz"}},
    {Persona::philosophical, {"en-US-EricNeural", "-5%", "-5Hz"}},
    {Persona::zesty, {"en-US-AriaNeural", "+30%", "-10Hz"}},
    {Persona::tung_tung, {"en-US-GuyNeural", "+20%", "+40Hz"}},
}};

}  // namespace

const Voice& voice_for(Persona chosen) {
    for (const auto& [persona, voice] : k_voices) {
        if (persona == chosen) {
            return voice;
        }
    }
    return k_default_voice;
}

}  // namespace tovrin
