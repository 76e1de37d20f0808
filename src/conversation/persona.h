#pragma once

#include <array>
#include <atomic>
#include <string_view>

namespace tovrin {

enum class Persona {
    normal,
    meanie,
    zesty,
    ass,
    hungry,
    stupid,
    depressed,
    fasttalker,
    philosophical,
    tung_tung,
};

inline constexpr std::array<Persona, 10> k_all_personas = {
    Persona::normal,        Persona::meanie,    Persona::zesty,     Persona::ass,
    Persona::hungry,        Persona::stupid,    Persona::depressed, Persona::fasttalker,
    Persona::philosophical, Persona::tung_tung,
};

// The persona's lower-case key, e.g. "tung_tung".
std::string_view persona_key(Persona p);

// The current persona: `normal` at start-up, changed only by a switch command, kept across
// conversations for the whole run. Written by the worker; read by the worker and speaking.
using Chosen = std::atomic<Persona>;

}  // namespace tovrin
