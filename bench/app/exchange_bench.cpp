// The whole program in one process, for N exchanges in a row against zero-latency fakes:
// memory on the home screen and after the exchanges, our own time per exchange, and how long
// the GUI thread could not answer while replies were being synthesised.
//
//   exchange_bench [N=50]
//
// The microphone hears $TOVRIN_TEST_AUDIO_DIR/phrase16k.raw with no real-time pacing, the
// pauses of speaking are 1 ms each (pause scale 0), and the services are the fake_services
// program named by TOVRINAI_CHAT_URL, TOVRINAI_SPEECH_URL and TOVRINAI_TTS_URL, answering a
// transcript, a reply and a short MP3 ($TOVRIN_BENCH_MP3, also loaded here to time a load).
// Runs in a scratch working directory holding TovrinAI.ico and TovrinAI.jpg.
//
// An exchange runs from one opening of the microphone to the next. Its stages, from the
// program's own events:
//   listen      microphone opened -> closed (the detector over ~5.7 s of buffered audio)
//   recognise   closed -> "YOU:" (FLAC, upload, answer)
//   chat        "YOU:" -> "Kalvex:"
//   synthesise  "Kalvex:" -> speech file renamed into place
//   to_load     file in place -> opened by the mixer (includes one 1 ms pause)
//   playback    opened -> the mixer's music finished (MP3 load + the device playing it)
//   tail        music finished -> next opening (<= 1 ms poll, free, two 1 ms pauses, delete)
// Our own time = the exchange - (playback - MP3 load) - the three 1 ms pauses.
#include "app_rig.h"
#include "voice/speak.h"

#include <QApplication>

#include <SDL_mixer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovrin::bench {
namespace {

constexpr double k_pause = 1.0;  // ms: every pause of speaking at pause scale 0
constexpr int k_pauses_per_exchange = 3;

double mp3_load_ms() {
    const char* mp3 = std::getenv("TOVRIN_BENCH_MP3");
    if (mp3 == nullptr) {
        fail("TOVRIN_BENCH_MP3 is not set (bench/run makes it)");
    }
    std::vector<double> loads;
    for (int i = 0; i < 21; ++i) {
        const auto start = Clock::now();
        Mix_Music* music = Mix_LoadMUS(mp3);
        const auto loaded = Clock::now();
        if (music == nullptr) {
            fail(std::string("cannot load ") + mp3 + ": " + Mix_GetError());
        }
        Mix_FreeMusic(music);
        loads.push_back(ms_between(start, loaded));
    }
    return median(loads);
}

struct Stage {
    const char* key;
    const char* from;
    const char* to;
};

// Each exchange's stages, between the events noted for it (see the top of this file).
constexpr Stage k_stages[] = {
    {"stage_listen_ms", "mic open", "mic closed"},
    {"stage_recognise_ms", "mic closed", "YOU"},
    {"stage_chat_ms", "YOU", "Kalvex"},
    {"stage_synthesise_ms", "Kalvex", "file written"},
    {"stage_to_load_ms", "file written", "file opened"},
    {"stage_playback_ms", "file opened", "music finished"},
};

// Says on stderr where in the exchanges a long GUI gap began: after which of the latest
// events.
void describe_gap(const Timeline& t, const GapMeter::Gap& gap) {
    std::string after = "start";
    auto latest = Clock::time_point::min();
    for (const char* kind : {"START clicked", "mic open", "mic closed", "YOU", "Kalvex",
                             "file written", "file opened", "music finished"}) {
        for (const auto at : t.times(kind)) {
            if (at <= gap.from && at > latest) {
                latest = at;
                after = kind;
            }
        }
    }
    const auto opens = t.times("mic open");
    const auto exchange = std::count_if(opens.begin(), opens.end(),
                                        [&](Clock::time_point at) { return at <= gap.from; });
    std::fprintf(stderr, "GUI gap of %.1f ms, %.1f ms after \"%s\" (exchange %ld)\n", gap.ms,
                 ms_between(latest, gap.from), after.c_str(), static_cast<long>(exchange));
}

int run(std::size_t exchanges) {
    Rig rig(test_audio("phrase16k.raw"), 0.0, std::chrono::milliseconds(0));
    note_music_finished(rig.timeline);
    FileWatch watch(k_speech_file, rig.timeline);
    rig.show_home();
    pump_for(std::chrono::milliseconds(500));
    const double rss_home = resident_mb();
    const double load_ms = mp3_load_ms();

    GapMeter gaps;
    rig.timeline.note("START clicked");
    gaps.start();
    rig.button("btn").click();
    const auto opened_at_least = [&](std::size_t n) {
        return [&rig, n] {
            return rig.timeline.count("mic open") >= n || !rig.console.failures().empty();
        };
    };
    pump_until(opened_at_least(2), std::chrono::seconds(30));
    const double rss_first = resident_mb();
    pump_until(opened_at_least(exchanges + 1), std::chrono::seconds(600));
    const double rss_after = resident_mb();
    gaps.stop();
    rig.button("btn5").click();
    pump_until([&] { return rig.app->runner().alive() == false; }, std::chrono::seconds(10));

    for (const std::string& line : rig.console.failures()) {
        fail("the program said: " + line);
    }
    const auto& t = rig.timeline;
    const auto opens = t.times("mic open");
    if (opens.size() < exchanges + 1 || t.count("Kalvex") < exchanges) {
        fail("only " + std::to_string(t.count("Kalvex")) + " exchanges finished");
    }
    for (const char* kind :
         {"mic closed", "YOU", "file written", "file opened", "music finished"}) {
        if (t.count(kind) < exchanges) {
            fail(std::string("too few events: ") + kind);
        }
    }

    std::vector<double> whole;
    std::vector<double> ours;
    std::vector<double> tail;
    const auto opened = t.times("file opened");
    const auto finished = t.times("music finished");
    for (std::size_t i = 0; i < exchanges; ++i) {
        const double w = ms_between(opens[i], opens[i + 1]);
        const double playback = ms_between(opened[i], finished[i]) - load_ms;
        whole.push_back(w);
        ours.push_back(w - playback - k_pause * k_pauses_per_exchange);
        tail.push_back(ms_between(finished[i], opens[i + 1]));
    }
    for (const Stage& s : k_stages) {
        const auto from = t.times(s.from);
        const auto to = t.times(s.to);
        std::vector<double> d;
        for (std::size_t i = 0; i < exchanges; ++i) {
            d.push_back(ms_between(from[i], to[i]));
        }
        result(s.key, median(d));
    }
    result("stage_tail_ms", median(tail));
    result("mp3_load_ms", load_ms);
    result("exchange_ms", median(whole));
    result("ours_ms", median(ours));
    result("ours_first_ms", ours.front());
    result("ours_max_ms", *std::max_element(ours.begin(), ours.end()));

    const auto said = t.times("Kalvex");
    const auto written = t.times("file written");
    double synth_gap = 0.0;
    for (std::size_t i = 0; i < exchanges; ++i) {
        synth_gap = std::max(synth_gap, gaps.largest_gap_ms(said[i], written[i]));
    }
    result("gui_gap_synthesis_ms", synth_gap);
    result("gui_gap_any_ms", gaps.largest_gap_ms());
    const auto long_gaps = gaps.gaps_over(16.0);
    result("gui_gaps_over_16ms", static_cast<double>(long_gaps.size()));
    for (const GapMeter::Gap& g : long_gaps) {
        describe_gap(t, g);
    }

    result("rss_home_mb", rss_home);
    result("rss_after_first_mb", rss_first);
    result("rss_after_mb", rss_after);
    result("rss_growth_mb", rss_after - rss_home);
    result("rss_growth_after_first_mb", rss_after - rss_first);
    // Where the first exchange's growth comes: the memory when each event first happened.
    for (const auto& [kind, mb] : t.first_rss()) {
        std::string key = "rss_at_first_" + kind + "_mb";
        std::replace(key.begin(), key.end(), ' ', '_');
        result(key, mb);
    }
    return 0;
}

}  // namespace
}  // namespace tovrin::bench

int main(int argc, char** argv) {
    tovrin::bench::headless_by_default();
    QApplication qapp(argc, argv);
    const long exchanges = tovrin::bench::number_argument(argc, argv, 1, 50);
    if (exchanges < 1) {
        tovrin::bench::fail("usage: exchange_bench [exchanges >= 1]");
    }
    return tovrin::bench::run(static_cast<std::size_t>(exchanges));
}
