/*
 * Gathers what a benchmark needs to drive the real App inside its own process and to time it.
 * Console lines, Qt log messages, inotify events, the mixer's hook and the scripted microphone all
 * put time stamps into one Timeline, which the benchmarks read back by kind. Waiting runs a nested
 * Qt event loop on the calling thread, so the program goes on working meanwhile. Rig ties this
 * together: it turns on the log capture first and builds the App after, and a setup that cannot
 * work ends the process through fail().
 */
#include "app_rig.h"

#include "common/settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <SDL_mixer.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tovrin::bench {

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes a copy, so sorting leaves the caller's order alone. For {4, 1, 3, 2}, mid is 2 and the
// answer is (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

void result(std::string_view key, double value) {
    std::printf("RESULT %.*s %.4f\n", static_cast<int>(key.size()), key.data(), value);
    // Flushed line by line because fail() leaves through _Exit, which need not write out buffered
    // output.
    std::fflush(stdout);
}

void headless_by_default() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) {
        qputenv("SDL_AUDIODRIVER", "dummy");  // never a real sound card
    }
}

// The fallback stands in only for a missing argument: text without leading digits gives 0, which
// callers must check for themselves.
long number_argument(int argc, char** argv, int index, long fallback) {
    return argc > index ? std::strtol(argv[index], nullptr, 10) : fallback;
}

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    // The first two fields count pages, not bytes: with 4096-byte pages, 25600 resident pages make
    // 100 MB. An unreadable file leaves 0.
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    // Skips destructors and exit handlers, which could otherwise wait for, or pull objects from
    // under, threads that are still running.
    std::_Exit(1);
}

// The default `at` is taken at the call, before the lock, so waiting here does not shift the
// stamp. Events are kept in locking order, which can differ slightly from stamp order when threads
// collide.
void Timeline::note(std::string kind, Clock::time_point at) {
    std::lock_guard lock(m_mutex);
    if (!kind.starts_with("timing:") &&
        std::none_of(m_first_rss.begin(), m_first_rss.end(),
                     [&](const auto& first) { return first.first == kind; })) {
        // Must come before the push below, which moves `kind` away.
        m_first_rss.emplace_back(kind, resident_mb());
    }
    m_events.push_back({std::move(kind), at});
}

std::vector<std::pair<std::string, double>> Timeline::first_rss() const {
    std::lock_guard lock(m_mutex);
    return m_first_rss;
}

std::vector<Clock::time_point> Timeline::times(std::string_view kind) const {
    std::lock_guard lock(m_mutex);
    std::vector<Clock::time_point> out;
    for (const Event& e : m_events) {
        if (e.kind == kind) {
            out.push_back(e.at);
        }
    }
    return out;
}

std::size_t Timeline::count(std::string_view kind) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                  [&](const Event& e) { return e.kind == kind; }));
}

void TimedConsole::line(std::string_view text) {
    // Stamped before the text is examined and before any lock is taken.
    const auto at = Clock::now();
    if (text.starts_with("YOU: ")) {
        m_timeline.note("YOU", at);
    } else if (text.starts_with("Kalvex: ")) {
        m_timeline.note("Kalvex", at);
    } else if (!text.starts_with("started: ") && text != "RUNNING UPDATED CODE") {
        std::lock_guard lock(m_mutex);
        m_failures.emplace_back(text);
    }
}

std::vector<std::string> TimedConsole::failures() const {
    std::lock_guard lock(m_mutex);
    return m_failures;
}

namespace {

// Qt's message handler and the mixer's hook are plain functions without a user argument, so they
// find their timeline here. Nothing resets these pointers: a timeline must live as long as
// messages or music ends can still arrive.
std::atomic<Timeline*> g_timing_timeline{nullptr};
std::atomic<Timeline*> g_music_timeline{nullptr};

void timing_handler(QtMsgType, const QMessageLogContext& context, const QString& message) {
    const auto at = Clock::now();
    Timeline* timeline = g_timing_timeline.load();
    if (timeline != nullptr && context.category != nullptr &&
        std::string_view(context.category) == "tovrin.timing") {
        timeline->note("timing:" + message.toStdString(), at);
        return;
    }
    // An installed handler replaces Qt's own output, so other messages have to be printed here to
    // be seen.
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void music_finished() {
    if (Timeline* timeline = g_music_timeline.load()) {
        timeline->note("music finished");
    }
}

// The object's lifetime is the microphone's: construction notes the opening, destruction the
// closing. The samples are shared and read-only, while the position belongs to one source, so a
// new opening starts from the beginning.
class ScriptedSource final : public FrameSource {
public:
    ScriptedSource(std::shared_ptr<const std::vector<std::int16_t>> audio, int chunk,
                   std::stop_token stop, Timeline& timeline)
        : m_audio(std::move(audio)),
          m_chunk(static_cast<std::size_t>(chunk)),
          m_stop(std::move(stop)),
          m_timeline(timeline) {
        m_timeline.note("mic open");
    }
    ~ScriptedSource() override { m_timeline.note("mic closed"); }

    std::vector<std::int16_t> next_chunk() override {
        if (m_stop.stop_requested()) {
            return {};
        }
        // Zeroed first, so a short last piece is padded with silence. With chunks of 1024 and 2500
        // samples, the third chunk holds 452 samples and 572 zeros, and later ones are all zeros.
        std::vector<std::int16_t> chunk(m_chunk, 0);
        if (m_at < m_audio->size()) {
            const std::size_t n = std::min(m_chunk, m_audio->size() - m_at);
            std::copy_n(m_audio->begin() + static_cast<std::ptrdiff_t>(m_at), n, chunk.begin());
            m_at += n;
        }
        return chunk;
    }

private:
    std::shared_ptr<const std::vector<std::int16_t>> m_audio;
    std::size_t m_chunk;
    std::stop_token m_stop;
    Timeline& m_timeline;
    std::size_t m_at = 0;
};

}  // namespace

void capture_timing_log(Timeline& timeline) {
    // Set before the handler is installed; the other way round, early timing messages would go to
    // stderr instead of the timeline.
    g_timing_timeline = &timeline;
    QLoggingCategory::setFilterRules(QStringLiteral("tovrin.timing.debug=true"));
    qInstallMessageHandler(timing_handler);
}

std::vector<std::int16_t> test_audio(const char* name) {
    const char* dir = std::getenv("TOVRIN_TEST_AUDIO_DIR");
    if (dir == nullptr) {
        fail("TOVRIN_TEST_AUDIO_DIR is not set (bench/run makes the test audio)");
    }
    std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Covers a missing file as well as an empty one. An odd last byte is dropped below: 5 bytes
    // give 2 samples.
    if (bytes.size() < 2) {
        fail(std::string("cannot read the test audio ") + name);
    }
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

MicrophoneOpener scripted_microphone(std::vector<std::int16_t> audio, Timeline& timeline) {
    auto shared = std::make_shared<const std::vector<std::int16_t>>(std::move(audio));
    // Only the reference to the timeline is taken here; it is first used when a microphone opens.
    return [shared, &timeline](const CaptureFormat& format, std::stop_token stop) {
        return std::make_unique<ScriptedSource>(shared, format.chunk_samples, std::move(stop),
                                                timeline);
    };
}

// `done` runs on the calling thread, possibly many times, so it should only look at state and be
// quick.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    // With the loop as context, Qt drops this shot if the function returns early; otherwise it
    // would quit a loop that no longer exists.
    QTimer::singleShot(limit, &loop, [&] { loop.quit(); });
    check.start(1);
    loop.exec();
    // Asked once more, so a condition that came true just as the limit passed still counts.
    return done();
}

void pump_for(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, [&] { loop.quit(); });
    loop.exec();
}

struct GapMeter::Impl {
    QTimer timer;
    Clock::time_point last;
    std::vector<Gap> gaps;

    // Ticks at 0, 1, 2 and 9 ms keep one gap, from 2 and 7 ms long. Only a tick records, so the
    // stretch between the last tick and stop() is left out.
    void tick() {
        const auto now = Clock::now();
        if (const double gap = ms_between(last, now); gap > k_kept_over_ms) {
            gaps.push_back({last, gap});
        }
        last = now;
    }
};

GapMeter::GapMeter() : m_impl(std::make_unique<Impl>()) {
    m_impl->timer.setTimerType(Qt::PreciseTimer);
    // Room for 16384 gaps up front, so that recording does not reallocate in the middle of a
    // measurement.
    m_impl->gaps.reserve(1 << 14);
    QObject::connect(&m_impl->timer, &QTimer::timeout, [impl = m_impl.get()] { impl->tick(); });
}

GapMeter::~GapMeter() = default;

void GapMeter::start() {
    // Without this the first tick would measure from the clock's epoch, or from an earlier run,
    // and record a huge gap.
    m_impl->last = Clock::now();
    m_impl->timer.start(1);
}

void GapMeter::stop() {
    m_impl->timer.stop();
}

// An overlapping gap counts in full: one from 10 to 17 ms gives 7 for the range 15 to 30, though
// only 2 ms of it lie inside.
double GapMeter::largest_gap_ms(Clock::time_point from, Clock::time_point to) const {
    double largest = k_kept_over_ms;
    for (const Gap& g : m_impl->gaps) {
        const auto end = g.from + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double, std::milli>(g.ms));
        if (end >= from && g.from <= to) {
            largest = std::max(largest, g.ms);
        }
    }
    return largest;
}

double GapMeter::largest_gap_ms() const {
    return largest_gap_ms(Clock::time_point::min(), Clock::time_point::max());
}

std::vector<GapMeter::Gap> GapMeter::gaps_over(double ms) const {
    std::vector<Gap> out;
    for (const Gap& g : m_impl->gaps) {
        if (g.ms > ms) {
            out.push_back(g);
        }
    }
    return out;
}

FileWatch::FileWatch(std::string name, Timeline& timeline)
    : m_fd(inotify_init1(IN_CLOEXEC)), m_wake(eventfd(0, EFD_CLOEXEC)) {
    if (m_fd < 0 || m_wake < 0 ||
        inotify_add_watch(m_fd, ".", IN_MOVED_TO | IN_OPEN | IN_CLOSE_NOWRITE | IN_DELETE) < 0) {
        fail("cannot watch the working directory");
    }
    m_reader = std::thread([this, name = std::move(name), &timeline] {
        alignas(inotify_event) char buffer[4096];
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Blocks until either descriptor is readable. A wake-up ends the loop before the read, so
        // read() is reached only with inotify events waiting.
        while (poll(fds, 2, -1) >= 0 && (fds[1].revents & POLLIN) == 0) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            const auto at = Clock::now();
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                // One read can return several records of varying length, where `len` counts the
                // padded name: a 16-byte header with a 16-byte name puts the next record at 32.
                // All records of one read share a stamp.
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if (ev->len == 0 || name != ev->name) {
                    continue;
                }
                if ((ev->mask & IN_MOVED_TO) != 0) {
                    timeline.note("file written", at);
                } else if ((ev->mask & IN_OPEN) != 0) {
                    timeline.note("file opened", at);
                } else if ((ev->mask & IN_CLOSE_NOWRITE) != 0) {
                    timeline.note("file closed", at);
                } else if ((ev->mask & IN_DELETE) != 0) {
                    timeline.note("file deleted", at);
                }
            }
        }
    });
}

// The order matters: wake the thread, join it, and only then close the descriptors it polls.
FileWatch::~FileWatch() {
    const std::uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) < 0) {
        std::perror("eventfd");
    }
    m_reader.join();
    close(m_fd);
    close(m_wake);
}

void note_music_finished(Timeline& timeline) {
    g_music_timeline = &timeline;
    Mix_HookMusicFinished(music_finished);
}

Rig::Rig(std::vector<std::int16_t> heard, double pause_scale, std::chrono::milliseconds lockout)
    // The microphone notes into `timeline`, which it uses only once the program runs.
    : Rig(scripted_microphone(std::move(heard), timeline), pause_scale, lockout) {}

Rig::Rig(MicrophoneOpener microphone, double pause_scale, std::chrono::milliseconds lockout) {
    // Before the App is built, so that timing messages from its construction are caught too.
    capture_timing_log(timeline);
    if (!microphone) {
        fail("no microphone");
    }
    try {
        // `app` is the last member and so is destroyed first, while the console and the timeline
        // still exist.
        app = std::make_unique<App>(Settings::from_environment(), console,
                                    AppSeams{std::move(microphone), pause_scale, lockout});
    } catch (const std::exception& e) {
        fail(std::string("the program did not start: ") + e.what());
    }
}

// Never returns null: a wrong name ends the benchmark at once. The button belongs to the window,
// so the reference is good only as long as that is.
QPushButton& Rig::button(const char* name) {
    auto* b = window().widget().findChild<QPushButton*>(QString::fromLatin1(name));
    if (b == nullptr) {
        fail(std::string("no button ") + name);
    }
    return *b;
}

void Rig::show_home() {
    window().widget().show();
    // Relies on the log capture set up by the constructor. The event stays in the timeline, so a
    // later call returns without waiting.
    if (!pump_until([&] { return timeline.count("timing:first frame shown") > 0; },
                    std::chrono::seconds(10))) {
        fail("the window never showed its first frame");
    }
}

}  // namespace tovrin::bench
