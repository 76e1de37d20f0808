#pragma once

#include "conversation/persona.h"

#include <array>
#include <initializer_list>
#include <string_view>

namespace tovrin {

// A spoken command that switches persona: any one of its phrases, as a plain substring of
// the lower-cased utterance.
struct SwitchGroup {
    std::initializer_list<std::string_view> phrases;
    Persona persona;
    std::string_view label;   // the state label's text afterwards
    std::string_view colour;  // and its colour
};

// Tried in order; the first group with a matching phrase wins.
extern const std::array<SwitchGroup, 10> k_switch_commands;

// The group the utterance switches to, or nullptr for an ordinary message.
const SwitchGroup* match_switch(std::string_view utterance);

}  // namespace tovrin
