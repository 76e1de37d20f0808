// The audio output opened on SDL's dummy driver: a real MP3 through the mixer's music stream,
// halted from another thread as STOP does from the GUI thread.
#include "voice/audio_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

std::string test_audio(const char* name) {
    return std::string(std::getenv("TOVRIN_TEST_AUDIO_DIR")) + "/" + name;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The speaker setting names the device by the name SDL lists it under.
TEST(AudioOutput, OpensTheSpeakerTheSettingNames) {
    auto output = AudioOutput::open("System audio output device");
    output->load(test_audio("reply.mp3"));
    output->play_once();
    EXPECT_TRUE(output->playing());
    output->halt();
}

TEST(AudioOutput, PlaysAnMp3OnceAndHaltsFromAnotherThread) {
    auto output = AudioOutput::open();
    output->load(test_audio("reply.mp3"));
    output->play_once();
    EXPECT_TRUE(output->playing());

    std::thread gui([&] { output->halt(); });
    gui.join();
    EXPECT_TRUE(eventually([&] { return !output->playing(); }, 200ms));
    output->free();

    // A second piece after a halt plays too, and ends on its own (1.5 s of speech).
    output->load(test_audio("reply.mp3"));
    output->play_once();
    EXPECT_TRUE(output->playing());
    EXPECT_TRUE(eventually([&] { return !output->playing(); }, 5s));
    output->free();
}

TEST(AudioOutput, HaltAndFreeRaceWithoutHarm) {
    auto output = AudioOutput::open();
    std::atomic<bool> done{false};
    std::thread gui([&] {
        while (!done) {
            output->halt();
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 20; ++i) {
        output->load(test_audio("reply.mp3"));
        output->play_once();
        (void)output->playing();
        output->free();
    }
    done = true;
    gui.join();
    EXPECT_FALSE(output->playing());
}

TEST(AudioOutput, FailuresNameTheirCause) {
    auto output = AudioOutput::open();
    try {
        output->load(test_audio("no-such-file.mp3"));
        FAIL() << "loading a missing file must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot load the speech file"), std::string::npos);
    }
    EXPECT_THROW(output->play_once(), std::runtime_error);
    output->halt();  // nothing plays: still no failure
}

}  // namespace
}  // namespace tovrin
