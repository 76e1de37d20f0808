#pragma once

// Hand-written stand-ins for what `speak` drives: a music player that plays in virtual time, a
// sleeper that records each pause and moves that clock on, and a synthesiser that writes a
// file. All of them log into one timeline, so a test reads the exact order of events.

#include "conversation/flags.h"
#include "voice/music_player.h"
#include "voice/sleeper.h"
#include "voice/synthesiser.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::test {

struct Timeline {
    std::chrono::milliseconds now{0};
    std::vector<std::string> events;
};

class FakePlayer final : public MusicPlayer {
public:
    FakePlayer(Timeline& t, std::chrono::milliseconds length) : m_t(t), m_length(length) {}

    void load(const std::string& path) override {
        m_t.events.push_back("load");
        if (during_load) {
            during_load();
        }
        if (fail_load) {
            throw std::runtime_error("cannot load the speech file: broken");
        }
        std::ifstream in(path);
        loaded_text.assign(std::istreambuf_iterator<char>(in), {});
    }
    void play_once() override {
        m_t.events.push_back("play");
        if (fail_play) {
            throw std::runtime_error("cannot play the speech file: broken");
        }
        m_started = m_t.now;
        m_playing = true;
    }
    bool playing() const override { return m_playing && m_t.now - m_started < m_length; }
    void halt() override {
        m_t.events.push_back("halt");
        m_playing = false;
    }
    void free() override {
        m_t.events.push_back("free");
        m_playing = false;
    }

    bool fail_load = false;
    bool fail_play = false;
    std::function<void()> during_load;  // runs while the file loads, as another thread would
    std::string loaded_text;

private:
    Timeline& m_t;
    std::chrono::milliseconds m_length;
    std::chrono::milliseconds m_started{0};
    bool m_playing = false;
};

// Each pause is logged as "sleep <ms>"; `during` runs in the middle of the pause, as another
// thread would (STOP from the GUI).
class RecordingSleeper final : public Sleeper {
public:
    struct Pause {
        std::chrono::milliseconds length;
        bool speaking;     // `speaking` while pausing
        bool file_exists;  // the speech file while pausing
    };
    RecordingSleeper(Timeline& t, const ConversationFlags& flags, std::filesystem::path file)
        : m_t(t), m_flags(flags), m_file(std::move(file)) {}

    void sleep(std::chrono::milliseconds length) override {
        m_t.events.push_back("sleep " + std::to_string(length.count()));
        pauses.push_back({length, m_flags.speaking.is_set(), std::filesystem::exists(m_file)});
        if (during) {
            during(pauses.size());
        }
        m_t.now += length;
    }

    std::vector<Pause> pauses;
    std::function<void(std::size_t)> during;  // given the pause's number, counting from 1

private:
    Timeline& m_t;
    const ConversationFlags& m_flags;
    std::filesystem::path m_file;
};

class FakeSynthesiser final : public Synthesiser {
public:
    FakeSynthesiser(Timeline& t, const ConversationFlags& flags) : m_t(t), m_flags(flags) {}

    void smth(const std::string& text, const Voice& voice,
              const std::filesystem::path& file) override {
        m_t.events.push_back("smth");
        texts.push_back(text);
        voices.push_back(voice);
        speaking_during = m_flags.speaking.is_set();
        if (during) {
            during();
        }
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
        if (writes) {
            std::ofstream(file) << "speech of " << text;
        }
    }

    std::vector<std::string> texts;
    std::vector<Voice> voices;
    bool speaking_during = false;
    bool writes = true;
    std::string failure;
    std::function<void()> during;

private:
    Timeline& m_t;
    const ConversationFlags& m_flags;
};

}  // namespace tovrin::test
