#pragma once

#include "voice/voice_table.h"

#include <filesystem>
#include <string>

namespace tovrin {

// Turns text into speech in a file.
class Synthesiser {
public:
    virtual ~Synthesiser() = default;
    // Worker thread; blocks until `file` holds the whole speech of `text` in `voice`. On any
    // failure throws std::runtime_error with a console line, and `file` is left as it was.
    virtual void smth(const std::string& text, const Voice& voice,
                      const std::filesystem::path& file) = 0;
};

}  // namespace tovrin
