// Real capture through SDL's dummy driver: a microphone that hears digital silence, paced
// in real time.
#include "support/fake_https_server.h"
#include "support/recording_console.h"
#include "support/test_ca.h"
#include "voice/voice_listener.h"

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

}  // namespace
}  // namespace tovrin
