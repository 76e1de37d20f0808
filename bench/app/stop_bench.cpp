// STOP and >>BACK, clicked while a reply is playing, to the mixer making no more music: the
// whole window path (the button's click, the action, the halt) in the real program with its
// real pauses, on SDL's dummy driver. What the device already holds still sounds after that:
// one device buffer, reported as device_buffer_ms.
//
//   stop_bench [clicks of each button = 10]
//
// The services are fake_services (TOVRINAI_*_URL) answering with a reply about a second long;
// the microphone hears $TOVRIN_TEST_AUDIO_DIR/phrase16k.raw with no real-time pacing. Runs in
// a scratch working directory holding TovrinAI.ico and TovrinAI.jpg.
#include "app_rig.h"

#include <QApplication>

#include <SDL_mixer.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace tovrin::bench {
namespace {

std::atomic<int> g_buffer_bytes{0};

void note_buffer(void*, Uint8*, int len) {
    g_buffer_bytes = len;
}

double device_buffer_ms() {
    int rate = 0;
    int channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&rate, &format, &channels);
    const double frames = static_cast<double>(g_buffer_bytes.load()) /
                          (channels * static_cast<int>(SDL_AUDIO_BITSIZE(format)) / 8);
    return rate > 0 ? 1000.0 * frames / rate : 0.0;
}

// START, then waits until the reply has been playing for a while; then clicks `button` and
// times the click up to the music having stopped.
double click_during_playback(Rig& rig, const char* button) {
    if (!pump_until([&] { return rig.button("btn").isEnabled(); }, std::chrono::seconds(10))) {
        fail("START stayed disabled");
    }
    rig.button("btn").click();
    if (!pump_until([] { return Mix_PlayingMusic() != 0; }, std::chrono::seconds(20))) {
        for (const std::string& line : rig.console.failures()) {
            fail("the program said: " + line);
        }
        fail("the reply never played");
    }
    pump_for(std::chrono::milliseconds(200));
    if (Mix_PlayingMusic() == 0) {
        fail("the reply is too short to be stopped in mid-play");
    }
    const auto start = Clock::now();
    rig.button(button).click();
    while (Mix_PlayingMusic() != 0) {
    }
    const double ms = ms_between(start, Clock::now());
    if (!pump_until([&] { return rig.app->runner().alive() == false; }, std::chrono::seconds(10))) {
        fail("the conversation did not end after the click");
    }
    return ms;
}

int run(int clicks) {
    Rig rig(test_audio("phrase16k.raw"), 1.0, std::chrono::milliseconds(0));
    Mix_SetPostMix(note_buffer, nullptr);
    rig.show_home();
    for (int i = 0; i < clicks; ++i) {
        result("stop_to_silence_ms", click_during_playback(rig, "btn5"));
        result("back_to_silence_ms", click_during_playback(rig, "btn4"));
    }
    result("device_buffer_ms", device_buffer_ms());
    return 0;
}

}  // namespace
}  // namespace tovrin::bench

int main(int argc, char** argv) {
    tovrin::bench::headless_by_default();
    QApplication qapp(argc, argv);
    const long clicks = tovrin::bench::number_argument(argc, argv, 1, 10);
    if (clicks < 1) {
        tovrin::bench::fail("usage: stop_bench [clicks of each button >= 1]");
    }
    return tovrin::bench::run(static_cast<int>(clicks));
}
