// Fast mode, the whole program in this process (App, as main builds it, through the robustness
// rig) against fake_services, with SDL's disk driver as the speakers: what they played is read
// back from the file. Each synthesis answers with a tone of its own length (make-tones.sh), so
// the file tells which sentence sounded when, and whether it sounded whole.
#include "conversation/personalities.h"
#include "robustness/rig.h"
#include "support/wait_until.h"
#include "voice/speech_decoder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::Attempt;
using test::FakeServices;
using test::ProgramRig;

constexpr int k_rate = 44100;  // the mixer's default device: 44.1 kHz, 16-bit stereo
constexpr int k_channels = 2;

QString tone(int ms) {
    return qEnvironmentVariable("TOVRIN_TONES_DIR") + QStringLiteral("/tone-%1.mp3").arg(ms);
}

// A stretch of sound, in seconds from the start.
struct Stretch {
    double start;
    double length;
};

// Runs of samples louder than about -30 dBFS, split where at least `gap` seconds of quieter
// samples lie between them.
std::vector<Stretch> sound(const std::vector<std::int16_t>& pcm, double gap = 0.15) {
    std::vector<Stretch> out;
    const std::size_t frames = pcm.size() / k_channels;
    const auto gap_frames = static_cast<std::size_t>(gap * k_rate);
    std::size_t first = 0;
    std::size_t last = 0;
    bool in = false;
    for (std::size_t f = 0; f < frames; ++f) {
        const bool loud = std::abs(pcm[f * k_channels]) > 1000;
        if (!loud) {
            continue;
        }
        if (in && f - last > gap_frames) {
            out.push_back({double(first) / k_rate, double(last - first + 1) / k_rate});
            in = false;
        }
        if (!in) {
            first = f;
            in = true;
        }
        last = f;
    }
    if (in) {
        out.push_back({double(first) / k_rate, double(last - first + 1) / k_rate});
    }
    return out;
}

std::vector<std::int16_t> read_pcm(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = f.readAll();
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(pcm.data(), bytes.constData(), pcm.size() * 2);
    return pcm;
}

// A tone as the program decodes it: its silence before and after the sound, in seconds.
struct Shape {
    double before;
    double after;
};
Shape shape_of(int ms) {
    QFile f(tone(ms));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray mp3 = f.readAll();
    SpeechDecoder decoder(PcmFormat{k_rate, k_channels});
    std::vector<std::int16_t> pcm =
        decoder.feed({reinterpret_cast<const unsigned char*>(mp3.constData()),
                      static_cast<std::size_t>(mp3.size())});
    const auto rest = decoder.finish();
    pcm.insert(pcm.end(), rest.begin(), rest.end());
    const auto s = sound(pcm);
    EXPECT_EQ(s.size(), 1u);
    const double total = double(pcm.size() / k_channels) / k_rate;
    return {s.at(0).start, total - s.at(0).start - s.at(0).length};
}

QStringList texts(const std::vector<QJsonObject>& syntheses) {
    QStringList out;
    for (const QJsonObject& s : syntheses) {
        out << s["text"].toString();
    }
    return out;
}

std::vector<QJsonObject> syntheses(const FakeServices& fake) {
    std::vector<QJsonObject> out;
    for (const QJsonObject& e : fake.log("tts")) {
        if (e["event"] == "synthesis") {
            out.push_back(e);
        }
    }
    return out;
}

// The program, fast or classic, its speakers writing into `out` (raw PCM), or nowhere. SDL
// chooses its driver once per process: this test runs with the disk driver throughout.
struct Program {
    FakeServices fake;
    std::unique_ptr<ProgramRig> rig;

    Program(const QJsonObject& scenario, bool fast, const QString& out,
            ProgramRig::Options options = {})
        : fake(scenario) {
        qputenv("SDL_DISKAUDIOFILE",
                out.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(out));
        Settings settings = test::settings_for(fake);
        settings.fast = fast;
        rig = std::make_unique<ProgramRig>(
            settings, [](int attempt) { return attempt <= 4 ? Attempt::phrase : Attempt::hold; },
            std::move(options));
        rig->click("btn");
    }
};

QJsonObject scenario(const QJsonArray& replies, const QJsonArray& transcripts,
                     const QJsonObject& chat_extra = {}, const QJsonObject& tts_extra = {}) {
    QJsonObject chat{{"replies", replies}, {"api_key", QString::fromLatin1(test::k_chat_key)}};
    for (auto it = chat_extra.begin(); it != chat_extra.end(); ++it) {
        chat.insert(it.key(), it.value());
    }
    QJsonObject tts{{"audio", QJsonArray{tone(500), tone(600), tone(700), tone(800), tone(900)}},
                    {"frames", 6}};
    for (auto it = tts_extra.begin(); it != tts_extra.end(); ++it) {
        tts.insert(it.key(), it.value());
    }
    return QJsonObject{
        {"chat", chat}, {"speech", QJsonObject{{"transcripts", transcripts}}}, {"tts", tts}};
}

QJsonArray bodies_without_stream(const FakeServices& fake) {
    QJsonArray out;
    for (QJsonObject e : fake.log("chat")) {
        QJsonObject body = e["body"].toObject();
        body.remove("stream");
        out.append(body);
    }
    return out;
}

TEST(FastMode, AConversationIsSpokenSentenceBySentenceInOrderAndInFull) {
    const QJsonArray replies{"Paris is the capital of France. It is big! \U0001F60E", "Yes.",
                             "BECAUSE KINGS LIVED THERE. EVERYTHING GREW AROUND THEM!"};
    const QJsonArray heard{"what is the capital of france", "is it big",
                           "change personality to fast talker", "why is paris the capital"};
    const QJsonObject plan = scenario(replies, heard);

    // Classic mode, for the lines and the history it gives the same replies.
    std::vector<std::string> classic_lines;
    QJsonArray classic_bodies;
    {
        Program classic(plan, false, {});
        ASSERT_TRUE(classic.rig->microphone().wait_holding(5, 60s))
            << ::testing::PrintToString(classic.rig->pass_lines());
        classic_lines = classic.rig->pass_lines();
        classic_bodies = bodies_without_stream(classic.fake);
    }

    QTemporaryDir dir;
    const QString out = dir.filePath("out.raw");
    std::vector<std::string> lines;
    std::vector<QJsonObject> spoken;
    QJsonArray bodies;
    QString typed;
    {
        Program fast(plan, true, out);
        ASSERT_TRUE(fast.rig->microphone().wait_holding(5, 60s))
            << ::testing::PrintToString(fast.rig->pass_lines());
        lines = fast.rig->pass_lines();
        spoken = syntheses(fast.fake);
        bodies = bodies_without_stream(fast.fake);
        ASSERT_TRUE(test::wait_until([&] {
            return fast.rig->reply_area()->toPlainText() == "TovrinAI: " + replies[2].toString();
        }));
        EXPECT_FALSE(fast.rig->app().flags().speaking.is_set());
        for (const QJsonObject& e : fast.fake.log("chat")) {
            EXPECT_EQ(e["body"]["stream"], true);
            EXPECT_TRUE(e["answer"].toString().startsWith("200 stream of "))
                << e["answer"].toString().toStdString();
        }
    }

    EXPECT_EQ(lines, classic_lines);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "YOU: what is the capital of france",
                         "Kalvex: Paris is the capital of France. It is big! ", "YOU: is it big",
                         "Kalvex: Yes.", "YOU: change personality to fast talker",
                         "YOU: why is paris the capital",
                         "Kalvex: BECAUSE KINGS LIVED THERE. EVERYTHING GREW AROUND THEM!"}));
    EXPECT_EQ(bodies, classic_bodies);

    // Each sentence in the persona's voice; the emoji alone is not sent.
    EXPECT_EQ(texts(spoken),
              (QStringList{"Paris is the capital of France.", "It is big!", "Yes.",
                           "BECAUSE KINGS LIVED THERE.", "EVERYTHING GREW AROUND THEM!"}));
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        SCOPED_TRACE(i);
        const bool fast_talker = i >= 3;
        EXPECT_EQ(spoken[i]["voice"],
                  "Microsoft Server Speech Text to Speech Voice (en-US, ChristopherNeural)");
        EXPECT_EQ(spoken[i]["rate"], fast_talker ? "+200%" : "+25%");
        EXPECT_EQ(spoken[i]["pitch"], fast_talker ? "+100Hz" : "-5Hz");
        EXPECT_TRUE(spoken[i]["problems"].toArray().isEmpty());
    }

    // The speakers played the five sentences in order, each whole.
    const auto played = sound(read_pcm(out));
    ASSERT_EQ(played.size(), 5u);
    const int lengths[] = {500, 600, 700, 800, 900};
    for (std::size_t i = 0; i < played.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(played[i].length, lengths[i] / 1000.0, 0.01);
    }
    // Within a reply, the next sentence follows with at most 50 ms of silence beyond the
    // audio's own. Under a sanitizer, synthesis may not keep ahead of playback.
    if (!test::k_sanitized) {
        for (const std::size_t i : {0u, 3u}) {
            SCOPED_TRACE(i);
            const double gap = played[i + 1].start - played[i].start - played[i].length;
            const double own = shape_of(lengths[i]).after + shape_of(lengths[i + 1]).before;
            EXPECT_LE(gap - own, 0.050 + 0.005);
        }
    }
}

}  // namespace
}  // namespace tovrin
