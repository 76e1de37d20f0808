#pragma once

#include "voice/voice_table.h"

#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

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

// Where speech goes as it arrives.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // The next MP3 bytes, in order. Throws std::runtime_error to end the synthesis; its message
    // then says why the synthesis failed.
    virtual void append(std::string_view mp3) = 0;
    // The bytes taken so far.
    virtual qint64 size() const = 0;
};

// Turns text into speech that is handed over while it arrives, nothing on disk.
class StreamingSynthesiser {
public:
    virtual ~StreamingSynthesiser() = default;
    // The thread that made it; blocks until the whole speech of `text` in `voice` has gone to
    // `sink`, or `deadline` has passed. On any failure throws std::runtime_error with a
    // console line; what went to `sink` before stays there.
    virtual void speak_into(const std::string& text, const Voice& voice, AudioSink& sink,
                            std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace tovrin
