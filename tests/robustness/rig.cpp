/*
 * Runs the real program inside a test, against a child process that plays its network services and
 * a microphone that follows a script. A scenario written as JSON drives the child, which reports
 * its ports in a file; those ports become the URLs in the settings the program is built with. The
 * script decides, attempt by attempt, what each opened audio source delivers, and a held attempt
 * blocks the worker until the test releases it, so tests can stop the program at a known point.
 * Teardown has to end the worker before the app goes. The process figures at the end let a test
 * compare memory, descriptors and threads between two moments.
 */
#include "robustness/rig.h"

#include "support/test_ca.h"
#include "support/wait_until.h"
#include "ui/main_window.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrin::test {

using namespace std::chrono_literals;

namespace {

// An unset variable and an empty one both throw, so a test started by hand fails with a hint
// instead of using a wrong path.
QString test_dir(const char* variable) {
    const QString dir = qEnvironmentVariable(variable);
    if (dir.isEmpty()) {
        throw std::runtime_error(std::string(variable) +
                                 " is not set (run the test through ctest)");
    }
    return dir;
}

// QDir::System is needed because many entries of /proc/self/fd are links to sockets and pipes,
// which name no ordinary file and would otherwise be left out of the count.
int entries_in(const char* dir) {
    return static_cast<int>(QDir(QString::fromLatin1(dir))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                .size());
}

}  // namespace

// ---- the fake services ----------------------------------------------------------------------

FakeServices::FakeServices(const QJsonObject& scenario, bool trusted)
    : m_plain_chat(scenario.value("chat").toObject().value("plain_http").toBool()) {
    QFile file(m_dir.filePath(QStringLiteral("scenario.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(scenario).toJson()) < 0) {
        throw std::runtime_error("cannot write the scenario");
    }
    // Closing flushes the scenario to disk before the child is started to read it.
    file.close();
    const QString ready = m_dir.filePath(QStringLiteral("ready.json"));
    // The first element is the program's own path; it serves both as argv[0] and as the file that
    // execv() runs.
    QStringList args{test_dir("FAKE_SERVICES"),
                     "--scenario",
                     file.fileName(),
                     "--log",
                     log_path(),
                     "--ready",
                     ready,
                     "--exit-on-stdin-eof"};
    if (!trusted) {
        args << "--cert" << test_ca_dir() + "/untrusted-server.pem"
             << "--key" << test_ca_dir() + "/untrusted-server.key";
    }

    // Everything the child needs is made before fork(): it only redirects and executes.
    std::vector<QByteArray> storage;
    for (const QString& a : args) {
        storage.push_back(QFile::encodeName(a));
    }
    // These pointers lead into the byte arrays of storage, so storage must stay alive and
    // unchanged until execv() has run.
    std::vector<char*> argv;
    for (QByteArray& a : storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const QByteArray output_path = QFile::encodeName(m_dir.filePath(QStringLiteral("output.txt")));
    int input[2];
    // dup2() clears close-on-exec on the copies, so the child keeps just its three standard
    // streams. Without the flag it would also inherit the write end of its own stdin and never see
    // the end of file that tells it to leave.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe for fake_services");
    }
    const int out_fd =
        ::open(output_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(out_fd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(out_fd);
    // The parent keeps the write end open for as long as the services are wanted; closing it is
    // the signal to exit.
    m_stdin = input[1];
    if (m_pid < 0) {
        throw std::runtime_error("cannot start fake_services");
    }

    QFile ports(ready);
    // The ready file is the sign that the ports are known. A constructor that throws gets no
    // destructor call, so the child is killed, reaped and its pipe closed here, and its output
    // goes into the error message.
    if (!wait_until([&] { return ports.exists(); }, 10s) || !ports.open(QIODevice::ReadOnly)) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_stdin);
        throw std::runtime_error("fake_services did not start: " + output().toStdString());
    }
    m_ports = QJsonDocument::fromJson(ports.readAll()).object();
}

FakeServices::~FakeServices() {
    ::close(m_stdin);  // it ends when its stdin closes
    // Up to 500 looks 10 ms apart give the child about 5 seconds to leave by itself; after that it
    // is killed and reaped, so no zombie outlives the test.
    for (int i = 0; i < 500; ++i) {
        // With WNOHANG, waitpid() returns 0 while the child still runs and its pid once it has
        // been reaped.
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

// A name other than "chat" or "speech" gets the synthesis address, and a name missing from the
// ready file gets port 0. Plain http is possible for chat alone, when the scenario asks for it.
QUrl FakeServices::url(const char* service) const {
    const std::string_view s(service);
    const int port = m_ports.value(QLatin1String(service)).toInt();
    const QString path =
        s == "chat"
            ? (m_plain_chat ? QStringLiteral("http://127.0.0.1:%1/openai/v1/chat/completions")
                            : QStringLiteral("https://127.0.0.1:%1/openai/v1/chat/completions"))
        : s == "speech" ? QStringLiteral("https://127.0.0.1:%1/speech-api/v2/recognize")
                        : QStringLiteral(
                              "wss://127.0.0.1:%1/consumer/speech/synthesize/"
                              "readaloud/edge/v1");
    return QUrl(path.arg(port));
}

// Reads the file afresh on each call, so a test sees the requests logged up to now, in file order.
// The log holds one JSON object per line; a blank or unparsable line gives an empty object, which
// matches no service. A log that can't be opened gives an empty list.
std::vector<QJsonObject> FakeServices::log(const char* service) const {
    std::vector<QJsonObject> entries;
    QFile f(log_path());
    if (!f.open(QIODevice::ReadOnly)) {
        return entries;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("service")).toString() == QLatin1String(service)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

QByteArray FakeServices::output() const {
    QFile f(m_dir.filePath(QStringLiteral("output.txt")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject base_scenario() {
    QJsonArray transcripts;
    // Fifty copies of the phrase let a test go through many passes on one scenario.
    for (int i = 0; i < 50; ++i) {
        transcripts.append(QString::fromLatin1(k_phrase));
    }
    return QJsonObject{
        {"chat", QJsonObject{{"replies", QJsonArray{QString::fromLatin1(k_reply)}},
                             {"api_key", QString::fromLatin1(k_chat_key)}}},
        {"speech", QJsonObject{{"transcripts", transcripts}}},
        {"tts", QJsonObject{{"audio", test_dir("TOVRIN_BLIP_MP3")}, {"frames", 2}}},
    };
}

// Works on its own copy of the scenario and replaces just the "failures" list of one service,
// keeping that service's other settings. Text that is not a JSON array throws, so a typing slip
// can't pass as a scenario without failures.
QJsonObject with_failures(QJsonObject base, const char* service, const char* failures_json) {
    QJsonParseError error{};
    const QJsonDocument failures = QJsonDocument::fromJson(failures_json, &error);
    if (error.error != QJsonParseError::NoError || !failures.isArray()) {
        throw std::runtime_error(std::string("not a JSON list: ") + failures_json);
    }
    QJsonObject part = base.value(QLatin1String(service)).toObject();
    part.insert(QStringLiteral("failures"), failures.array());
    base.insert(QLatin1String(service), part);
    return base;
}

// ---- the microphone -------------------------------------------------------------------------

const std::vector<std::int16_t>& phrase_samples() {
    // Loaded once, on first use; initialisation of a local static is thread-safe, so sources on
    // different threads may share it. If reading throws, the next call tries again.
    static const std::vector<std::int16_t> samples = [] {
        QFile file(test_dir("TOVRIN_TEST_AUDIO_DIR") + "/phrase16k.raw");
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot read phrase16k.raw");
        }
        const QByteArray bytes = file.readAll();
        // Two bytes make one sample and an odd last byte is dropped: 5 bytes give 2 samples. The
        // copy takes the bytes in the machine's own order.
        std::vector<std::int16_t> out(static_cast<std::size_t>(bytes.size()) / 2);
        std::memcpy(out.data(), bytes.constData(), out.size() * 2);
        return out;
    }();
    return samples;
}

// One opened microphone. Its lifetime is counted in the ScriptedMicrophone, which must outlive it,
// so a test can tell how many sources were open at the same time.
class ScriptedSource final : public FrameSource {
public:
    ScriptedSource(ScriptedMicrophone& mic, Attempt what, int attempt, const CaptureFormat& format,
                   std::stop_token stop)
        : m_mic(mic), m_what(what), m_attempt(attempt), m_format(format), m_stop(std::move(stop)) {
        const int now = ++m_mic.m_open;
        int seen = m_mic.m_most_open.load();
        // Raises the recorded maximum without a lock. A failed exchange reloads seen, so the loop
        // ends once this count is stored or another thread has stored one at least as high.
        while (now > seen && !m_mic.m_most_open.compare_exchange_weak(seen, now)) {
        }
    }
    ~ScriptedSource() override { --m_mic.m_open; }

    std::vector<std::int16_t> next_chunk() override {
        if (m_stop.stop_requested()) {
            return {};
        }
        const auto n = static_cast<std::size_t>(m_format.chunk_samples);
        // A held attempt announces its number, then blocks until it is released or a stop is
        // requested; either way it returns an empty chunk. The stop token given to the wait is
        // what wakes it on a stop without any notify from the test.
        if (m_what == Attempt::hold) {
            std::unique_lock lock(m_mic.m_mutex);
            m_mic.m_holding = m_attempt;
            m_mic.m_cv.notify_all();
            m_mic.m_cv.wait(lock, m_stop, [&] {
                return m_mic.m_released_all || m_mic.m_released_up_to >= m_attempt;
            });
            // Cleared under the lock, so wait_holding() can't mistake an attempt that has already
            // left for one still blocked.
            m_mic.m_holding = 0;
            return {};
        }
        // Chunks 0 to 39 are delivered as silence first, so the failure comes in the middle of a
        // recording and not at opening.
        if (m_what == Attempt::fails && m_chunk == 40) {
            throw std::runtime_error("the microphone stopped working");
        }
        // Starts as silence and the phrase is copied over it. With chunks of 1000 samples and a
        // phrase of 2500, the third chunk starts at 2000, gets 500 samples and stays zero after
        // them; later chunks are all silence.
        std::vector<std::int16_t> chunk(n, 0);
        if (m_what == Attempt::phrase) {
            const auto& phrase = phrase_samples();
            const std::size_t from = m_chunk * n;
            for (std::size_t i = 0; i < n && from + i < phrase.size(); ++i) {
                chunk[i] = phrase[from + i];
            }
        }
        ++m_chunk;
        return chunk;
    }

private:
    ScriptedMicrophone& m_mic;
    Attempt m_what;
    int m_attempt;
    CaptureFormat m_format;
    std::stop_token m_stop;
    std::size_t m_chunk = 0;
};

ScriptedMicrophone::ScriptedMicrophone(Script script) : m_script(std::move(script)) {}

// The returned function keeps a pointer to this object, so the microphone must outlive whatever
// holds the opener. Attempts that end in no_device use up a number too, but throw before a source
// exists and so never count as open.
MicrophoneOpener ScriptedMicrophone::opener() {
    return
        [this](const CaptureFormat& format, std::stop_token stop) -> std::unique_ptr<FrameSource> {
            const int attempt = ++m_attempts;
            const Attempt what = m_script(attempt);
            if (what == Attempt::no_device) {
                throw std::runtime_error("cannot open the microphone: no capture device");
            }
            return std::make_unique<ScriptedSource>(*this, what, attempt, format, std::move(stop));
        };
}

bool ScriptedMicrophone::wait_holding(int attempt, std::chrono::milliseconds limit) {
    // Spins the GUI thread's loop meanwhile: replies are typed and posted calls run.
    return wait_until(
        [&] {
            std::lock_guard lock(m_mutex);
            return m_holding == attempt;
        },
        limit);
}

void ScriptedMicrophone::release() {
    {
        std::lock_guard lock(m_mutex);
        // This is lasting: holds that begin later return at once as well, which lets a worker run
        // out during teardown.
        m_released_all = true;
    }
    m_cv.notify_all();
}

void ScriptedMicrophone::release_current() {
    {
        std::lock_guard lock(m_mutex);
        // Frees the attempt held now and those before it, while later ones still block: with 3
        // held, the mark becomes 3 and attempt 4 waits. If nothing is held, m_holding is 0 and the
        // maximum leaves the mark as it was.
        m_released_up_to = std::max(m_released_up_to, m_holding);
    }
    m_cv.notify_all();
}

// ---- the program ----------------------------------------------------------------------------

Settings settings_for(const FakeServices& services) {
    Settings s = Settings::defaults();
    s.groq_api_key = k_chat_key;
    s.chat_url = services.url("chat");
    s.speech_url = services.url("speech");
    s.speech_key = k_speech_key;
    s.tts_url = services.url("tts");
    s.ca_file = test_ca_file();
    // Short limits keep tests of silent or stalled services quick.
    s.chat_connect_timeout = s.speech_connect_timeout = s.tts_connect_timeout = 1000ms;
    s.chat_timeout = s.speech_timeout = s.tts_timeout = 1500ms;
    return s;
}

QUrl refused_url(const char* scheme) {
    quint16 port = 0;
    {
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The probe closes at the end of the block, so
        // nothing listens there when the URL is used and a connection is refused.
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(QLatin1String(scheme)).arg(port));
}

ProgramRig::ProgramRig(const Settings& settings, ScriptedMicrophone::Script script, Options options)
    : m_dir_path(m_dir.path()), m_old_dir(QDir::currentPath()), m_microphone(std::move(script)) {
    const QString assets = test_dir("TOVRINAI_ASSETS");
    for (const char* name : {"TovrinAI.ico", "TovrinAI.jpg"}) {
        QFile::copy(assets + '/' + name, m_dir.filePath(QString::fromLatin1(name)));
    }
    // Runs after the assets are in place and before the app is built, so a test can change the
    // files the program finds at start.
    if (options.prepare) {
        options.prepare(m_dir_path);
    }
    // The program runs inside the temporary directory, so relative paths resolve there; the
    // destructor puts the old directory back.
    QDir::setCurrent(m_dir_path);
    Console& console = options.stdout_console ? static_cast<Console&>(m_stdout) : m_console;
    // Built this way the app gets no seams: the scripted microphone is not connected and the
    // program's own pauses and lockout apply. Otherwise the lockout is zero, so START needn't be
    // waited for after >>BACK.
    if (options.as_main) {
        m_app = std::make_unique<App>(settings, console);
    } else {
        m_app = std::make_unique<App>(settings, console,
                                      AppSeams{.open_microphone = m_microphone.opener(),
                                               .pause_scale = options.pause_scale,
                                               .lockout = std::chrono::milliseconds(0),
                                               .make_synthesiser = options.synthesiser});
    }
    // Replies are typed without delay.
    window().widget().findChild<QLineEdit*>(QStringLiteral("entry"))->setText(QStringLiteral("0"));
    window().gv();
    window().widget().show();
}

// The order matters. The stop comes first, then the release frees a worker blocked in a hold, and
// only when the worker is idle is the app destroyed, while the microphone it refers to still
// exists. A worker that stays is reported, but teardown goes on.
ProgramRig::~ProgramRig() {
    window().stop();
    m_microphone.release();
    EXPECT_TRUE(m_app->runner().wait_idle(20s)) << "the worker did not leave";
    m_app.reset();
    QDir::setCurrent(m_old_dir);
}

QTextEdit* ProgramRig::reply_area() {
    return window().widget().findChild<QTextEdit*>(QStringLiteral("label3"));
}

// Waits up to 5 seconds for the button to be usable, since a hidden or disabled one would not act
// as it does for a user. A failed ASSERT leaves just this function, so the calling test carries
// on. The click's directly connected handlers have run by the time it returns.
void ProgramRig::click(const char* name) {
    auto* b = window().widget().findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(wait_until([&] { return b->isVisible() && b->isEnabled(); }, 5s)) << name;
    b->click();
}

// Reads m_console, so a rig built with stdout_console gets no lines from here. With fewer than two
// lines the erase takes what there is.
std::vector<std::string> ProgramRig::pass_lines() const {
    std::vector<std::string> lines = m_console.lines();
    // "RUNNING UPDATED CODE" and the first START line.
    lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(2, lines.size()));
    return lines;
}

// ---- the process ----------------------------------------------------------------------------

ProcessState process_state() {
    // Hands free heap pages back to the system first, so that the resident size reflects memory in
    // use and not what the allocator keeps in reserve.
    malloc_trim(0);
    ProcessState state;
    const struct mallinfo2 heap = mallinfo2();
    // Adds the blocks in use on the heap to the large ones the allocator maps separately, which
    // the first figure does not include.
    state.heap_kib = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    // The second field of statm counts pages: with 4096-byte pages the factor is 4, so 300 pages
    // are 1200 KiB.
    state.rss_kib = resident * (sysconf(_SC_PAGESIZE) / 1024);
    state.fds = entries_in("/proc/self/fd");
    state.threads = entries_in("/proc/self/task");
    return state;
}

void reset_peak_rss() {
    // Writing 5 makes the kernel set the peak back to the current resident size, so peak_rss_kib()
    // then covers only what follows.
    std::ofstream("/proc/self/clear_refs") << "5";
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    // Goes word by word until the label; the number after it is in KiB. If the label never turns
    // up the result is -1, which can't be a real size.
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
    }
    return -1;
}

}  // namespace tovrin::test
