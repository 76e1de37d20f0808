// The whole program in one process while its passes meet a hostile peer: its peak resident
// memory, whatever the peer sends.
//
//   hostile_bench NAME [PASSES=2]
//
// The services are the fake_services program named by TOVRINAI_CHAT_URL, TOVRINAI_SPEECH_URL
// and TOVRINAI_TTS_URL, playing a scenario in which every request of one service meets the
// peer (bench/run makes one per peer). START is clicked; the microphone hears
// $TOVRIN_TEST_AUDIO_DIR/phrase16k.raw at once each time; the benchmark waits until PASSES
// passes have ended (the microphone opened once more), then reports the process's peak
// resident size since it started (VmHWM: the program with everything it holds) and the time a
// pass took. The console's failure lines go to stderr ("LINE <text>"), to check what the
// passes met.
#include "app_rig.h"

#include <QApplication>

#include <cstdio>
#include <fstream>
#include <string>

namespace tovrin::bench {
namespace {

double peak_resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    double kib = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> kib;
            return kib / 1024.0;
        }
    }
    fail("no VmHWM in /proc/self/status");
}

int run(const std::string& name, std::size_t passes) {
    Rig rig(test_audio("phrase16k.raw"), 0.0, std::chrono::milliseconds(0));
    rig.show_home();
    pump_for(std::chrono::milliseconds(500));
    const double rss_home = resident_mb();

    const auto start = Clock::now();
    rig.button("btn").click();
    if (!pump_until([&] { return rig.timeline.count("mic open") >= passes + 1; },
                    std::chrono::minutes(10))) {
        fail("the passes did not end");
    }
    const double pass_s = ms_between(start, Clock::now()) / 1000.0 / static_cast<double>(passes);
    const double peak = peak_resident_mb();
    rig.button("btn5").click();
    pump_until([&] { return rig.app->runner().alive() == false; }, std::chrono::seconds(10));

    for (const std::string& line : rig.console.failures()) {
        std::fprintf(stderr, "LINE %s\n", line.c_str());
    }
    result("hostile_rss_home_mb", rss_home);
    result("hostile_peak_rss_mb_" + name, peak);
    result("hostile_pass_s_" + name, pass_s);
    return 0;
}

}  // namespace
}  // namespace tovrin::bench

int main(int argc, char** argv) {
    tovrin::bench::headless_by_default();
    QApplication qapp(argc, argv);
    if (argc < 2) {
        tovrin::bench::fail("usage: hostile_bench NAME [passes >= 1]");
    }
    const long passes = tovrin::bench::number_argument(argc, argv, 2, 2);
    if (passes < 1) {
        tovrin::bench::fail("usage: hostile_bench NAME [passes >= 1]");
    }
    return tovrin::bench::run(argv[1], static_cast<std::size_t>(passes));
}
