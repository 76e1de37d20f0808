/*
 * Maps each persona to a fixed lower-case key; the returned views refer to string literals, so
 * they stay valid for the whole run.
 */
#include "conversation/persona.h"

namespace tovrin {

std::string_view persona_key(Persona p) {
    switch (p) {
        case Persona::normal:
            return "normal";
        case Persona::meanie:
            return "meanie";
        case Persona::zesty:
            return "zesty";
        case Persona::ass:
            return "ass";
        case Persona::hungry:
            return "hungry";
        case Persona::stupid:
            return "stupid";
        case Persona::depressed:
            return "depressed";
        case Persona::fasttalker:
            return "fasttalker";
        case Persona::philosophical:
            return "philosophical";
        case Persona::tung_tung:
            return "tung_tung";
    }
    // Reached only by a value that matches no enumerator, such as one made by a cast.
    return "normal";
}

}  // namespace tovrin
