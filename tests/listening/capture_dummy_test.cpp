// Real capture through SDL's dummy driver: a microphone that hears digital silence, paced
// in real time.
#include "support/fake_https_server.h"
#include "support/recording_console.h"
#include "support/test_ca.h"
#include "voice/sdl_microphone.h"
#include "voice/voice_listener.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::FakeRequest;
using test::FakeResponse;

struct Rig {
    test::FakeHttpsServer server{[](const FakeRequest&) { return FakeResponse{}; },
                                 test::server_tls()};
    ConversationFlags flags;
    test::RecordingConsole console;

    ListenConfig config() const {
        Settings settings = Settings::defaults();
        settings.speech_url = server.url(QStringLiteral("/speech-api/v2/recognize"));
        return listen_config(settings, test::client_trust());
    }
};

TEST(DummyCapture, SilenceIsNothingHeardAfterTheWait) {
    Rig rig;
    auto listener = make_listener(rig.config(), rig.flags, rig.console, {});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(listener->listen(), "");
    const auto took = std::chrono::steady_clock::now() - started;
    // 15 chunks of calibration and 31 of waiting: 2.94 s of audio.
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 6s);
    EXPECT_TRUE(rig.console.lines().empty());
    EXPECT_TRUE(rig.server.requests().empty());
}

TEST(DummyCapture, ASupersededConversationStopsListeningPromptly) {
    Rig rig;
    std::stop_source stop;
    auto listener = make_listener(rig.config(), rig.flags, rig.console, stop.get_token());
    std::chrono::steady_clock::time_point requested;
    std::thread newer_start([&] {
        std::this_thread::sleep_for(1500ms);  // past calibration, while waiting for speech
        requested = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    EXPECT_EQ(listener->listen(), "");
    const auto returned = std::chrono::steady_clock::now();
    newer_start.join();
    EXPECT_LT(returned - requested, 200ms);
    EXPECT_TRUE(rig.console.lines().empty());
    EXPECT_TRUE(rig.server.requests().empty());

    // A superseded conversation does not open the microphone again.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(listener->listen(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - again, 50ms);
}

// A device that stops calling back (a lost USB microphone on some systems) must not leave
// the conversation waiting for ever. Holding the devices' locks keeps SDL from calling back.
TEST(DummyCapture, AMicrophoneThatFallsSilentIsReportedAfterFiveSeconds) {
    const auto microphone = open_sdl_microphone(CaptureFormat{}, {});
    ASSERT_EQ(microphone->next_chunk().size(), 1024u);
    std::vector<SDL_AudioDeviceID> held;
    for (SDL_AudioDeviceID id = 1; id <= 16; ++id) {
        if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING) {
            SDL_LockAudioDevice(id);
            held.push_back(id);
        }
    }
    ASSERT_FALSE(held.empty());
    const auto started = std::chrono::steady_clock::now();
    std::string failure;
    try {
        for (int chunk = 0; chunk < 1000; ++chunk) {  // what was captured before, then nothing
            microphone->next_chunk();
        }
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    for (const SDL_AudioDeviceID id : held) {
        SDL_UnlockAudioDevice(id);
    }
    EXPECT_EQ(failure, "the microphone stopped delivering sound");
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 30s);  // only guards against hanging
}

// The microphone setting names the device each attempt opens; a name SDL does not know fails
// the attempt as a missing microphone does, and is never handed to SDL (some drivers would open
// their default device instead).
TEST(DummyCapture, TheNamedMicrophoneIsOpenedAndAnUnknownNameFailsTheAttempt) {
    Rig rig;
    const CaptureFormat format;
    auto named = open_named_sdl_microphone(format, {}, "System audio capture device");
    EXPECT_EQ(named->next_chunk().size(), static_cast<std::size_t>(format.chunk_samples));
    named.reset();

    Settings settings = Settings::defaults();
    settings.speech_url = rig.server.url(QStringLiteral("/speech-api/v2/recognize"));
    settings.microphone = "Nosuch Microphone";
    auto listener =
        make_listener(listen_config(settings, test::client_trust()), rig.flags, rig.console, {});
    try {
        listener->listen();
        ADD_FAILURE() << "an unknown microphone must fail the attempt";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "cannot open the microphone: no capture device is called \"Nosuch "
                     "Microphone\" (tovrinai --list-devices lists them)");
    }
    EXPECT_TRUE(rig.server.requests().empty());
}

}  // namespace
}  // namespace tovrin
