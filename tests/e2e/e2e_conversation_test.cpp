// The whole program in this process, wired as main wires it (App from the environment, the
// real chat, recognition and speech clients, SDL's disk driver as microphone and speakers, the
// offscreen window), against the fake services in their own process: START clicked, four
// utterances heard in real time (two questions, a switch to the fast talker, a question), three
// replies printed, typed and spoken, then STOP and >>BACK with the START lockout.
#include "conversation/flags.h"
#include "conversation/persona.h"
#include "conversation/personalities.h"
#include "main/app.h"
#include "support/recording_console.h"
#include "support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Readable failure messages for Qt values.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QJsonValue& v, std::ostream* os) {
    *os << QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonArray& a, std::ostream* os) {
    *os << QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Every bound below is stretched by TOVRIN_E2E_TIME_SCALE (at least 1), for builds that run
// slower (sanitizers). Only how long a wait may take changes, never what is expected.
milliseconds bound(milliseconds base) {
    bool ok = false;
    const double scale = qEnvironmentVariable("TOVRIN_E2E_TIME_SCALE").toDouble(&ok);
    return ok && scale > 1.0
               ? milliseconds(static_cast<std::int64_t>(static_cast<double>(base.count()) * scale))
               : base;
}

// A listening attempt takes about 6 s of real time (the microphone file is paced); one that
// hears a question is followed by the chat request and the start of speaking.
constexpr milliseconds k_exchange{40'000};
constexpr milliseconds k_short{10'000};
constexpr milliseconds k_lockout{500};

QJsonObject read_json(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The fake_services program, started with a scenario; ends when the test lets go of it.
class FakeServices {
public:
    FakeServices(const QString& scenario, const QTemporaryDir& dir)
        : m_log(dir.filePath("requests.jsonl")), m_ready(dir.filePath("ready.json")) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(
            qEnvironmentVariable("FAKE_SERVICES"),
            {"--scenario", scenario, "--log", m_log, "--ready", m_ready, "--exit-on-stdin-eof"});
    }
    ~FakeServices() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits for the ports; false when they did not come.
    bool wait_ready() {
        if (!test::wait_until([&] { return QFileInfo::exists(m_ready); }, bound(k_short))) {
            return false;
        }
        m_ports = read_json(m_ready);
        return m_ports.contains("chat") && m_ports.contains("speech") && m_ports.contains("tts");
    }
    QByteArray url(const char* service, const char* scheme, const char* target) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(QLatin1String(scheme))
            .arg(m_ports.value(QLatin1String(service)).toInt())
            .arg(QLatin1String(target))
            .toUtf8();
    }

    // The logged requests of `service` (and, for tts, of `event`), in order.
    std::vector<QJsonObject> requests(const QString& service, const QString& event = {}) const {
        std::vector<QJsonObject> found;
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly)) {
            return found;
        }
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.value("service") == service &&
                (event.isEmpty() || entry.value("event") == event)) {
                found.push_back(entry);
            }
        }
        return found;
    }
    std::vector<QJsonObject> all_requests() const {
        std::vector<QJsonObject> all;
        for (const char* service : {"chat", "speech", "tts"}) {
            const auto some = requests(QLatin1String(service));
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    }

private:
    QString m_log;
    QString m_ready;
    QProcess m_process;
    QJsonObject m_ports;
};

// What comes and goes while the conversation runs, sampled on the GUI thread: the speech
// file in the working directory and every text the reply area held.
class Watch {
public:
    explicit Watch(QTextEdit* reply_area) : m_area(reply_area) {
        QObject::connect(m_area->document(), &QTextDocument::contentsChanged, &m_timer, [this] {
            const QString text = m_area->toPlainText();
            if (!m_shown.contains(text)) {
                m_shown.append(text);
                m_visible_when_shown.append(m_area->isVisible());
            }
        });
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const bool there = QFileInfo::exists(QStringLiteral("voice.mp3"));
            m_speech_files += there && !m_speech_file_there ? 1 : 0;
            m_speech_file_there = there;
        });
        m_timer.start(5);
    }

    // How many times a speech file appeared.
    int speech_files() const { return m_speech_files; }
    // Whether the reply area held exactly `text` at some moment, while it was on screen.
    bool shown_on_screen(const QString& text) const {
        const qsizetype i = m_shown.indexOf(text);
        return i >= 0 && m_visible_when_shown[i];
    }

private:
    QTextEdit* m_area;
    QTimer m_timer;
    QStringList m_shown;
    QList<bool> m_visible_when_shown;
    int m_speech_files = 0;
    bool m_speech_file_there = false;
};

bool printed(const test::RecordingConsole& console, const std::string& line, milliseconds limit) {
    return test::wait_until(
        [&] {
            const auto lines = console.lines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        bound(limit));
}

// Whether `widget` shows at least one pixel of exactly `rgb`.
bool shows_colour(QWidget* widget, QRgb rgb) {
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xffffffu) == rgb) {
                return true;
            }
        }
    }
    return false;
}

// Stretches of sound in 16-bit little-endian PCM, in seconds: runs of frames with a sample
// louder than about -30 dBFS, split where at least half a second of quieter frames lies
// between them.
std::vector<double> sounding_stretches(const QByteArray& pcm, int channels, int rate) {
    constexpr int k_loud = 1000;
    const qsizetype frames = pcm.size() / (2 * channels);
    const qsizetype gap = rate / 2;
    std::vector<double> stretches;
    qsizetype first = -1;
    qsizetype last = -1;
    const auto* samples = reinterpret_cast<const unsigned char*>(pcm.constData());
    for (qsizetype f = 0; f < frames; ++f) {
        bool loud = false;
        for (int c = 0; c < channels; ++c) {
            const qsizetype at = (f * channels + c) * 2;
            const auto s = static_cast<std::int16_t>(samples[at] | (samples[at + 1] << 8));
            loud = loud || std::abs(s) > k_loud;
        }
        if (!loud) {
            continue;
        }
        if (first >= 0 && f - last > gap) {
            stretches.push_back(static_cast<double>(last - first + 1) / rate);
            first = -1;
        }
        if (first < 0) {
            first = f;
        }
        last = f;
    }
    if (first >= 0) {
        stretches.push_back(static_cast<double>(last - first + 1) / rate);
    }
    return stretches;
}

// The samples of a canonical 16-bit PCM WAV file, with its channel count and rate.
struct Wav {
    QByteArray pcm;
    int channels = 0;
    int rate = 0;
};
Wav read_wav(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray data = f.readAll();
    const auto u16 = [&](qsizetype at) {
        return static_cast<int>(static_cast<unsigned char>(data[at]) |
                                static_cast<unsigned char>(data[at + 1]) << 8);
    };
    const auto u32 = [&](qsizetype at) {
        return static_cast<qsizetype>(u16(at)) | static_cast<qsizetype>(u16(at + 2)) << 16;
    };
    Wav wav;
    for (qsizetype at = 12; at + 8 <= data.size(); at += 8 + u32(at + 4)) {
        const QByteArray id = data.mid(at, 4);
        if (id == "fmt ") {
            wav.channels = u16(at + 10);
            wav.rate = static_cast<int>(u32(at + 12));
        } else if (id == "data") {
            wav.pcm = data.mid(at + 8, u32(at + 4));
            break;
        }
    }
    return wav;
}

QJsonObject message(const char* role, const QString& content) {
    return QJsonObject{{"role", QLatin1String(role)}, {"content", content}};
}
QJsonObject chat_body(const QJsonArray& messages) {
    return QJsonObject{
        {"model", "llama-3.3-70b-versatile"}, {"messages", messages}, {"max_tokens", 200}};
}
QString prompt(Persona p) {
    const std::string_view text = prompt_for(p);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TEST(Conversation, HeardAnsweredTypedSpokenSwitchedStoppedAndLockedOut) {
    const QJsonObject scenario = read_json(qEnvironmentVariable("TOVRIN_E2E_SCENARIO"));
    const QString q1 = "what is the capital of france";
    const QString q2 = "how many people live there";
    const QString to_fast_talker = "change personality to fast talker";
    const QString q3 = "why is paris the capital";
    const QString emoji = "\U0001F60E";
    const QString r1 = "Paris, obviously " + emoji + "!";
    const QString r1_ascii = "Paris, obviously !";
    const QString r2 = "About two million people live there.";
    const QString r3 = "BECAUSE THE KINGS LIVED THERE AND EVERYTHING GREW AROUND THEM!";
    ASSERT_EQ(scenario["speech"]["transcripts"], (QJsonArray{q1, q2, to_fast_talker, q3}));
    ASSERT_EQ(scenario["chat"]["replies"], (QJsonArray{r1, r2, r3}));

    // The working directory, as the README's run command lays it out.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    for (const char* name : {"TovrinAI.ico", "TovrinAI.jpg"}) {
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("TOVRINAI_ASSETS") + '/' + name,
                                work.filePath(QLatin1String(name))));
    }
    const QString previous_dir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    struct BackHome {
        QString dir;
        ~BackHome() { QDir::setCurrent(dir); }
    } back_home{previous_dir};

    FakeServices fake(qEnvironmentVariable("TOVRIN_E2E_SCENARIO"), work);
    ASSERT_TRUE(fake.wait_ready());

    // The environment main reads: every service on loopback, trusted through the test CA.
    qputenv("TOVRINAI_CHAT_URL", fake.url("chat", "https", "/openai/v1/chat/completions"));
    qputenv("TOVRINAI_SPEECH_URL", fake.url("speech", "https", "/speech-api/v2/recognize"));
    qputenv("TOVRINAI_TTS_URL",
            fake.url("tts", "wss", "/consumer/speech/synthesize/readaloud/edge/v1"));
    qputenv("TOVRINAI_CA_FILE", qgetenv("TOVRIN_TEST_CA_DIR") + "/ca.pem");
    qputenv("GROQ_API_KEY", scenario["chat"]["api_key"].toString().toUtf8());
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILEIN", qgetenv("TOVRIN_TEST_AUDIO_DIR") + "/phrase16k.raw");
    qputenv("SDL_DISKAUDIOFILE", work.filePath("out.raw").toUtf8());

    test::RecordingConsole console;
    AppSeams seams;
    seams.lockout = k_lockout;
    auto app = std::make_unique<App>(Settings::from_environment(), console, std::move(seams));
    // However the test ends, the worker must be gone before the App it uses: a failed check
    // then reports itself rather than a crash.
    struct WorkerGone {
        std::unique_ptr<App>& app;
        ~WorkerGone() {
            if (app) {
                app->flags().speaking.set();
                app->flags().stop_flag.set();
                if (!app->runner().wait_idle(bound(k_exchange))) {
                    [[maybe_unused]] App* abandoned = app.release();
                }
            }
        }
    } worker_gone{app};
    QWidget& window = app->window().widget();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const ConversationFlags& flags = app->flags();
    auto* start = window.findChild<QPushButton*>("btn");
    auto* stop = window.findChild<QPushButton*>("btn5");
    auto* back = window.findChild<QPushButton*>("btn4");
    auto* reply_area = window.findChild<QTextEdit*>("label3");
    auto* state = window.findChild<QLabel*>("label11");
    ASSERT_TRUE(start && stop && back && reply_area && state);
    Watch watch(reply_area);

    QTest::mouseClick(start, Qt::LeftButton);

    // Two questions; the first reply has an emoji.
    ASSERT_TRUE(printed(console, "Kalvex: " + r1_ascii.toStdString(), k_exchange));
    ASSERT_TRUE(printed(console, "Kalvex: " + r2.toStdString(), k_exchange));
    EXPECT_TRUE(watch.shown_on_screen("TovrinAI: " + r1));

    // The switch: no reply, the state label changes.
    ASSERT_TRUE(printed(console, "YOU: " + to_fast_talker.toStdString(), k_exchange));
    EXPECT_TRUE(test::wait_until([&] { return state->text() == "FAST TALKER"; }, bound(k_short)));
    EXPECT_TRUE(shows_colour(state, 0xffff00u));

    // A question to the fast talker, answered and spoken to the end.
    ASSERT_TRUE(printed(console, "Kalvex: " + r3.toStdString(), k_exchange));
    ASSERT_TRUE(test::wait_until([&] { return fake.requests("tts", "synthesis").size() == 3; },
                                 bound(k_short)));
    ASSERT_TRUE(test::wait_until([&] { return !flags.speaking.is_set(); }, bound(k_short)));
    EXPECT_TRUE(watch.shown_on_screen("TovrinAI: " + r3));
    EXPECT_EQ(watch.speech_files(), 3);
    EXPECT_FALSE(QFileInfo::exists("voice.mp3"));

    // STOP ends the conversation and leaves the running screen up.
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_FALSE(flags.started.is_set());
    EXPECT_TRUE(flags.stop_flag.is_set());
    EXPECT_TRUE(stop->isVisible());
    EXPECT_TRUE(back->isVisible());
    EXPECT_TRUE(reply_area->isVisible());
    EXPECT_FALSE(start->isVisible());

    // >>BACK: home, START locked for the lockout, then back.
    QElapsedTimer since_back;
    since_back.start();
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_TRUE(flags.speaking.is_set());
    EXPECT_TRUE(flags.stop_flag.is_set());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->text(), "DISABLED: WAIT 4 SEC");
    ASSERT_TRUE(test::wait_until([&] { return start->isEnabled(); }, bound(k_short)));
    EXPECT_GE(since_back.elapsed(), k_lockout.count());
    EXPECT_EQ(start->text(), "START TOVRINAI");
    EXPECT_TRUE(start->isVisible());
    EXPECT_FALSE(stop->isVisible());
    // The persona outlives the conversation.
    EXPECT_EQ(app->chosen(), Persona::fasttalker);
    EXPECT_EQ(state->text(), "FAST TALKER");

    // The worker leaves once the attempt it was in has ended.
    ASSERT_TRUE(app->runner().wait_idle(bound(k_exchange)));

    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "RUNNING UPDATED CODE",
                                   "started: False thread alive: None",
                                   "YOU: " + q1.toStdString(),
                                   "Kalvex: " + r1_ascii.toStdString(),
                                   "YOU: " + q2.toStdString(),
                                   "Kalvex: " + r2.toStdString(),
                                   "YOU: " + to_fast_talker.toStdString(),
                                   "YOU: " + q3.toStdString(),
                                   "Kalvex: " + r3.toStdString(),
                               }));

    // Each request carried the whole history: the preamble, its growth, and the one-message
    // preamble after the switch. The history keeps the emoji.
    const QJsonObject normal = message("system", prompt(Persona::normal));
    const QJsonObject rule =
        message("system", QString::fromUtf8(k_formatting_rule.data(),
                                            static_cast<qsizetype>(k_formatting_rule.size())));
    const auto chats = fake.requests("chat");
    ASSERT_EQ(chats.size(), 3u);
    EXPECT_EQ(chats[0]["body"], chat_body({normal, rule, message("user", q1)}));
    EXPECT_EQ(chats[1]["body"], chat_body({normal, rule, message("user", q1),
                                           message("assistant", r1), message("user", q2)}));
    EXPECT_EQ(chats[2]["body"],
              chat_body({message("system", prompt(Persona::fasttalker)), message("user", q3)}));
    for (const QJsonObject& chat : chats) {
        EXPECT_EQ(chat["answer"], "200");
    }

    // Spoken in the persona's voice (en-US-ChristopherNeural, as the wire names it), without
    // the emoji.
    struct Spoken {
        QString text;
        const char* rate;
        const char* pitch;
    };
    const Spoken spoken[] = {
        {r1_ascii, "+25%", "-5Hz"}, {r2, "+25%", "-5Hz"}, {r3, "+200%", "+100Hz"}};
    const auto syntheses = fake.requests("tts", "synthesis");
    ASSERT_EQ(syntheses.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(syntheses[i]["text"], spoken[i].text);
        EXPECT_EQ(syntheses[i]["voice"],
                  "Microsoft Server Speech Text to Speech Voice (en-US, ChristopherNeural)");
        EXPECT_EQ(syntheses[i]["rate"], spoken[i].rate);
        EXPECT_EQ(syntheses[i]["pitch"], spoken[i].pitch);
        EXPECT_FALSE(syntheses[i]["ssml"].toString().contains(emoji));
        EXPECT_TRUE(syntheses[i]["answer"].toString().startsWith("audio "));
    }

    // Every request looked like the real clients'.
    for (const QJsonObject& entry : fake.all_requests()) {
        EXPECT_TRUE(entry["problems"].toArray().isEmpty())
            << QJsonDocument(entry).toJson().toStdString();
    }

    // The speakers' file is complete once the audio output is closed: one stretch of sound
    // per reply, each as long as the reply itself (44.1 kHz, 16-bit stereo).
    app.reset();
    QFile out(work.filePath("out.raw"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray played = out.readAll();
    EXPECT_EQ(played.size() % 4, 0);
    const Wav reply = read_wav(qEnvironmentVariable("TOVRIN_TEST_AUDIO_DIR") + "/reply.wav");
    const auto reply_stretches = sounding_stretches(reply.pcm, reply.channels, reply.rate);
    ASSERT_EQ(reply_stretches.size(), 1u);
    const auto played_stretches = sounding_stretches(played, 2, 44100);
    ASSERT_EQ(played_stretches.size(), 3u);
    for (const double seconds : played_stretches) {
        EXPECT_NEAR(seconds, reply_stretches.front(), 0.02);
    }
}

}  // namespace
}  // namespace tovrin
