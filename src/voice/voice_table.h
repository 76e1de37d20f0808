#pragma once

#include "conversation/persona.h"

#include <string_view>

namespace tovrin {

// How a persona sounds: the speech service's neural voice, a signed rate change in percent and
// a signed pitch change in hertz, written the way the service expects them.
struct Voice {
    std::string_view name;   // e.g. "en-US-ChristopherNeural"
    std::string_view rate;   // e.g. "+25%"
    std::string_view pitch;  // e.g. "-5Hz"
    bool operator==(const Voice&) const = default;
};

// The voice of the current persona `chosen`. Any thread; never fails.
const Voice& voice_for(Persona chosen);

}  // namespace tovrin
