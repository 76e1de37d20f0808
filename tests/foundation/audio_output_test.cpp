// The audio output opened on SDL's dummy driver: a real MP3 through the mixer's music stream,
// halted from another thread as STOP does from the GUI thread, and the speech file read
// without ever waiting on what stands at its name.
#include "voice/audio_output.h"
#include "voice/speech_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Whatever stands at the speech file's name, loading returns at once: a FIFO with no writer,
// a device, a folder, a file past the cap, an empty one. Should a load ever wait on the FIFO,
// the watchdog opens it for writing so that the test ends, failed.
TEST(AudioOutput, LoadsOnlyARegularFileWithinTheCapAndNeverWaitsOnOne) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    struct Case {
        const char* name;
        std::function<std::string()> plant;  // returns the path
        std::string failure;                 // what follows "cannot load the speech file: "
    };
    const Case cases[] = {
        {"a FIFO",
         [&] {
             const std::string p = base + "/fifo.mp3";
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
             return p;
         },
         base + "/fifo.mp3 is not a regular file"},
        {"a device", [] { return std::string("/dev/zero"); }, "/dev/zero is not a regular file"},
        {"a folder", [&] { return base; }, base + " is not a regular file"},
        {"past the cap",
         [&] {
             const std::string p = base + "/huge.mp3";
             std::ofstream{p};
             std::filesystem::resize_file(p, static_cast<std::uintmax_t>(k_max_speech_bytes) + 1);
             return p;
         },
         base + "/huge.mp3 is larger than 16 MiB"},
        {"empty",
         [&] {
             const std::string p = base + "/empty.mp3";
             std::ofstream{p};
             return p;
         },
         base + "/empty.mp3 is empty"},
        {"missing", [&] { return base + "/missing.mp3"; }, "No such file or directory"},
    };
    auto output = AudioOutput::open();
    for (const auto& c : cases) {
        const std::string path = c.plant();
        auto loading = std::async(std::launch::async, [&] {
            try {
                output->load(path);
                return std::string("loaded");
            } catch (const std::runtime_error& e) {
                return std::string(e.what());
            }
        });
        if (loading.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the load waits on the file";
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
            }
        }
        EXPECT_EQ(loading.get(), "cannot load the speech file: " + c.failure) << c.name;
        output->halt();
    }
}

// The music plays from memory: the file may go as soon as it is loaded.
TEST(AudioOutput, PlaysFromMemoryOnceLoaded) {
    QTemporaryDir dir;
    const std::string copy = dir.path().toStdString() + "/voice.mp3";
    std::filesystem::copy_file(test_audio("reply.mp3"), copy);
    auto output = AudioOutput::open();
    output->load(copy);
    std::filesystem::remove(copy);
    output->play_once();
    EXPECT_TRUE(output->playing());
    output->halt();
    output->free();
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
