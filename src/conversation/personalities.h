#pragma once

#include "conversation/persona.h"

#include <array>
#include <string_view>

namespace tovrin {

struct PersonaPrompt {
    Persona persona;
    std::string_view prompt;
};

// The persona prompt table, one system prompt per persona, in Persona order.
extern const std::array<PersonaPrompt, 10> personalities;

// The second message of every new history.
inline constexpr std::string_view k_formatting_rule =
    "never use newlines, bullet points, asterisks, dashes, or any markdowN formatting. always "
    "respond in one single line no matter what. dont go down skipping huge lines!";

std::string_view prompt_for(Persona p);

}  // namespace tovrin
