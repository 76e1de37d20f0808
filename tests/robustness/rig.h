#pragma once

// The whole program in this process, as main() builds it (App), with the three services faked
// on loopback by the fake_services program, a microphone that plays the test phrase once per
// listening attempt, SDL's dummy audio output, speaking's pauses cut to nothing and the START
// lockout at 0. Every robustness test drives the real worker pass through it.

#include "common/console.h"
#include "common/settings.h"
#include "main/app.h"
#include "support/recording_console.h"
#include "voice/frame_source.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTextEdit;

namespace tovrin::test {

inline constexpr const char* k_phrase = "what is the capital of france";
inline constexpr const char* k_reply = "Paris, obviously.";
// Keys that look like the real ones, so that any copy of them is easy to find.
inline constexpr const char* k_chat_key =
    "gsk_RobustnessChatKey0123456789abcdefghijklmnopqrstuvwxy";
inline constexpr const char* k_speech_key = "AIzaRobustnessSpeechKey0123456789abcdef";

// The fake_services program ($FAKE_SERVICES) playing a scenario, with its request log.
class FakeServices {
public:
    // `scenario` is the scenario's JSON. `trusted`: the test CA's certificate, else the one
    // from the CA nobody trusts.
    explicit FakeServices(const QJsonObject& scenario, bool trusted = true);
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    // The service's address as the program's settings want it: "chat", "speech" or "tts"
    // (chat in http:// when the scenario serves it so).
    QUrl url(const char* service) const;
    // The log entries of one service ("chat", "speech", "tts"), in order.
    std::vector<QJsonObject> log(const char* service) const;
    QString log_path() const { return m_dir.filePath(QStringLiteral("requests.jsonl")); }
    // What the fake printed on stdout and stderr so far.
    QByteArray output() const;

private:
    QTemporaryDir m_dir;
    // Started with fork() and exec(), not QProcess: Qt starts a child in the parent's memory
    // (clone with CLONE_VM), unseen by ThreadSanitizer, whose bookkeeping of the parent's main
    // thread the child then upsets.
    int m_pid = -1;
    int m_stdin = -1;  // the fake ends when this closes
    QJsonObject m_ports;
    bool m_plain_chat = false;  // the scenario serves chat over plain http
};

// The scenario every test starts from: the test phrase understood, the usual reply, and a
// speech of a few hundredths of a second ($TOVRIN_BLIP_MP3) so that playback is quick.
QJsonObject base_scenario();
// `base` with `failures` (a JSON list) planned for `service`.
QJsonObject with_failures(QJsonObject base, const char* service, const char* failures_json);

// What the microphone does in one listening attempt.
enum class Attempt {
    phrase,     // 2 s of silence, the spoken phrase, then silence
    silence,    // nothing but silence: the wait for speech times out
    no_device,  // opening fails as with no capture device
    fails,      // the device fails in the middle of the phrase
    hold,       // waits until released, then ends the attempt with nothing heard
};

// Opens the test microphone; `script` says what each attempt (counted from 1) does.
class ScriptedMicrophone {
public:
    using Script = std::function<Attempt(int attempt)>;
    explicit ScriptedMicrophone(Script script);

    MicrophoneOpener opener();

    int attempts() const { return m_attempts.load(); }
    int most_open_at_once() const { return m_most_open.load(); }
    // Waits until attempt `attempt` is holding (every earlier pass has ended); false on time-out.
    bool wait_holding(int attempt, std::chrono::milliseconds limit);
    // Lets every holding attempt, present and future, end.
    void release();
    // Lets the attempt holding now end; later ones hold again.
    void release_current();

private:
    friend class ScriptedSource;
    Script m_script;
    std::atomic<int> m_attempts{0};
    std::atomic<int> m_open{0};
    std::atomic<int> m_most_open{0};
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    int m_holding = 0;  // the attempt holding now, or 0
    int m_released_up_to = 0;
    bool m_released_all = false;
};

// The audio of the attempt `phrase`, at 16 kHz: phrase16k.raw from $TOVRIN_TEST_AUDIO_DIR.
const std::vector<std::int16_t>& phrase_samples();

// Settings for the program: the fakes' addresses, the test CA, both keys, and time-outs short
// enough for tests (1 s to connect, 1.5 s in all).
Settings settings_for(const FakeServices& services);

// An address nothing listens on.
QUrl refused_url(const char* scheme);

// The program in a working directory of its own (the icon and the picture copied in), the
// console recorded, and (unless it runs as main() builds it) the START lockout and the typing
// delay at 0.
class ProgramRig {
public:
    struct Options {
        std::function<void(const QString& dir)> prepare;  // runs in the directory before start-up
        bool stdout_console = false;        // the program's own console instead of a recording one
        SynthesiserMaker synthesiser = {};  // empty: the online voice (the fake's)
        double pause_scale = 0.0;           // speaking's pauses (1: the real ones)
        // No seams at all: the program exactly as main() builds it (SDL's microphone, the real
        // pauses and START lockout); the scripted microphone then goes unused.
        bool as_main = false;
    };
    ProgramRig(const Settings& settings, ScriptedMicrophone::Script script, Options options);
    ProgramRig(const Settings& settings, ScriptedMicrophone::Script script)
        : ProgramRig(settings, std::move(script), Options{}) {}
    // Ends the conversation (STOP, holding attempts released), waits for its worker, then the
    // program goes and the old working directory is restored.
    ~ProgramRig();
    ProgramRig(const ProgramRig&) = delete;
    ProgramRig& operator=(const ProgramRig&) = delete;

    App& app() { return *m_app; }
    MainWindow& window() { return m_app->window(); }
    ScriptedMicrophone& microphone() { return m_microphone; }
    RecordingConsole& console() { return m_console; }
    const QString& dir() const { return m_dir_path; }
    QTextEdit* reply_area();
    // Clicks a button once it is on screen and enabled, as a user would.
    void click(const char* name);
    // The console lines after start-up's and START's own.
    std::vector<std::string> pass_lines() const;

private:
    QTemporaryDir m_dir;
    QString m_dir_path;
    QString m_old_dir;
    RecordingConsole m_console;
    StdoutConsole m_stdout;
    ScriptedMicrophone m_microphone;
    std::unique_ptr<App> m_app;
};

// Whether a sanitizer instruments this build: it slows every call and adds memory of its own
// (and replaces the allocator), so limits on time and size say nothing then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool k_sanitized = true;
#else
inline constexpr bool k_sanitized = false;
#endif

// Counts of what the process holds now.
struct ProcessState {
    long rss_kib = 0;   // resident, once the allocator has given back what it can
    long heap_kib = 0;  // allocated and not freed
    int fds = 0;
    int threads = 0;
};
ProcessState process_state();
// Resets the peak resident size, then reads it (KiB).
void reset_peak_rss();
long peak_rss_kib();

}  // namespace tovrin::test
