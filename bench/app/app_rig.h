#pragma once

// What the in-process benchmarks of the whole program share: the real App (offscreen, SDL's
// dummy driver, the services faked on loopback), a microphone that hears a recorded phrase
// with no real-time pacing, and clocks on what the program already shows: its console lines,
// the window's timing log (tovrin.timing) and, where asked, the speech file and the mixer.

#include "common/console.h"
#include "main/app.h"
#include "voice/frame_source.h"

#include <QPushButton>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovrin::bench {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to);
// The median of `values` (0 when empty).
double median(std::vector<double> values);
// Prints "RESULT <key> <value>" on stdout, the line bench/run collects.
void result(std::string_view key, double value);
// The process's resident set size in MB (from /proc/self/statm).
double resident_mb();
// Ends the program with one line on stderr.
[[noreturn]] void fail(const std::string& why);
// An offscreen window and SDL's dummy audio driver, unless the environment chose otherwise;
// call before the QApplication is made.
void headless_by_default();
// argv[index] as a number, or `fallback` when it is not given.
long number_argument(int argc, char** argv, int index, long fallback);

// Time-stamped happenings, noted from any thread.
class Timeline {
public:
    Timeline() { m_events.reserve(1 << 14); }
    void note(std::string kind, Clock::time_point at = Clock::now());
    std::vector<Clock::time_point> times(std::string_view kind) const;
    std::size_t count(std::string_view kind) const;
    // The resident set size (MB) when each kind was first noted, in the order they came
    // (the window's timing log left out).
    std::vector<std::pair<std::string, double>> first_rss() const;

private:
    struct Event {
        std::string kind;
        Clock::time_point at;
    };
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::vector<std::pair<std::string, double>> m_first_rss;
};

// The console: notes "YOU" and "Kalvex" lines; any other line but START's is a failure
// message, kept for the report.
class TimedConsole final : public Console {
public:
    explicit TimedConsole(Timeline& timeline) : m_timeline(timeline) {}
    void line(std::string_view text) override;
    std::vector<std::string> failures() const;

private:
    Timeline& m_timeline;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_failures;
};

// Turns on the window's timing log and notes each of its messages in `timeline` as
// "timing:<message>". One at a time per process.
void capture_timing_log(Timeline& timeline);

// 16 kHz mono s16 samples from $TOVRIN_TEST_AUDIO_DIR/<name>.
std::vector<std::int16_t> test_audio(const char* name);

// A microphone that, at every opening, hears `audio` from its start and then silence, each
// chunk there as soon as it is asked for. Notes "mic open" and "mic closed".
MicrophoneOpener scripted_microphone(std::vector<std::int16_t> audio, Timeline& timeline);

// Runs the GUI event loop until `done` holds (checked every millisecond) or `limit` passes.
// True when it held.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
void pump_for(std::chrono::milliseconds duration);

// The GUI thread's responsiveness: a 1 ms timer; a gap between two of its ticks is how long
// the GUI thread could not answer. Only gaps over 2 ms are kept (with where they began), so
// that the meter itself adds nothing to the memory being measured.
class GapMeter {
public:
    static constexpr double k_kept_over_ms = 2.0;
    struct Gap {
        Clock::time_point from;
        double ms;
    };

    GapMeter();
    ~GapMeter();
    void start();
    void stop();
    // The largest gap that overlaps [from, to], in ms; k_kept_over_ms when none over it did.
    double largest_gap_ms(Clock::time_point from, Clock::time_point to) const;
    double largest_gap_ms() const;
    // The gaps longer than `ms` (at least k_kept_over_ms).
    std::vector<Gap> gaps_over(double ms) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Notes what happens to one file of the working directory (inotify): "file written" (renamed
// into place), "file opened", "file closed" (after reading), "file deleted".
class FileWatch {
public:
    FileWatch(std::string name, Timeline& timeline);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

private:
    int m_fd;
    int m_wake;
    std::thread m_reader;
};

// Notes "music finished" whenever the mixer's music ends or is halted.
void note_music_finished(Timeline& timeline);

// The program as main() builds it, with the settings from the environment, the scripted
// microphone hearing `heard`, speaking's pauses scaled by `pause_scale` and go home's START
// lockout `lockout` long.
struct Rig {
    Timeline timeline;
    TimedConsole console{timeline};
    std::unique_ptr<App> app;

    Rig(std::vector<std::int16_t> heard, double pause_scale, std::chrono::milliseconds lockout);
    // The same with a microphone of the caller's.
    Rig(MicrophoneOpener microphone, double pause_scale, std::chrono::milliseconds lockout);
    MainWindow& window() { return app->window(); }
    // A button of the window by its widget name ("btn", "btn4", "btn5").
    QPushButton& button(const char* name);
    // Shows the window and waits for its first frame.
    void show_home();
};

}  // namespace tovrin::bench
