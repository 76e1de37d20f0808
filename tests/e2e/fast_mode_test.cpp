// Fast mode, the whole program in this process (App, as main builds it, through the robustness
// rig) against fake_services, with SDL's disk driver as the speakers: what they played is read
// back from the file. Each synthesis answers with a tone of its own length (make-tones.sh), so
// the file tells which sentence sounded when, and whether it sounded whole.
#include "conversation/personalities.h"
#include "robustness/rig.h"
#include "support/wait_until.h"
#include "voice/speech_decoder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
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

    // The microphone hears the phrase `phrases` times, then holds.
    Program(const QJsonObject& scenario, bool fast, const QString& out, int phrases = 4)
        : fake(scenario) {
        qputenv("SDL_DISKAUDIOFILE",
                out.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(out));
        Settings settings = test::settings_for(fake);
        settings.fast = fast;
        // Some replies here come at a model's pace, over seconds.
        settings.chat_timeout = settings.tts_timeout = 15s;
        rig = std::make_unique<ProgramRig>(settings, [phrases](int attempt) {
            return attempt <= phrases ? Attempt::phrase : Attempt::hold;
        });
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

// What STOP leaves at each stage of a fast reply: the reply is still read to its end, typed
// and printed (the pass in progress finishes), but from the moment of STOP nothing more
// sounds and nothing more is synthesised than the sentence already on its way.
struct StopCase {
    const char* name;
    QJsonObject chat;  // the model's pace
    QJsonObject tts;   // the voice's pace
    // STOP is pressed `then_ms` after this first holds.
    std::function<bool(const FakeServices&, ProgramRig&)> moment;
    int then_ms;
    bool sound_before;  // something has sounded by then
};

const char* const k_four_sentences =
    "Paris is the capital of France. It is big. It is old. It is lovely.";

bool request_sent(const FakeServices& fake, ProgramRig&) {
    return fake.log("chat").size() == 1;
}
// The reply is being typed and its first sentence spoken; the rest is still to come.
bool typing(const FakeServices& fake, ProgramRig& rig) {
    return rig.reply_area()->toPlainText().startsWith("TovrinAI: P") &&
           rig.pass_lines().size() == 1 && !syntheses(fake).empty();
}
bool first_synthesis(const FakeServices& fake, ProgramRig&) {
    return !syntheses(fake).empty();
}
bool second_synthesis(const FakeServices& fake, ProgramRig&) {
    return syntheses(fake).size() == 2;
}

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, SilencesAtOnceAndSynthesisesNoMore) {
    const StopCase& c = GetParam();
    QJsonObject tts = c.tts;
    tts.insert("audio", QJsonArray{tone(1000)});
    tts.insert("frame_ms", 100);
    const QJsonObject plan = scenario(QJsonArray{k_four_sentences},
                                      QJsonArray{"what is the capital of france"}, c.chat, tts);
    QTemporaryDir dir;
    const QString out = dir.filePath("out.raw");
    qint64 stopped_at = 0;
    std::size_t syntheses_at_stop = 0;
    {
        Program p(plan, true, out, 1);
        ASSERT_TRUE(test::wait_until([&] { return c.moment(p.fake, *p.rig); }, 30s));
        QTest::qWait(c.then_ms);
        syntheses_at_stop = syntheses(p.fake).size();
        stopped_at = QFileInfo(out).size();
        p.rig->click("btn5");
        ASSERT_TRUE(p.rig->app().runner().wait_idle(30s));

        EXPECT_EQ(p.rig->pass_lines(),
                  (std::vector<std::string>{"YOU: what is the capital of france",
                                            std::string("Kalvex: ") + k_four_sentences}));
        ASSERT_TRUE(test::wait_until([&] {
            return p.rig->reply_area()->toPlainText() == QString("TovrinAI: ") + k_four_sentences;
        }));
        EXPECT_FALSE(p.rig->app().flags().speaking.is_set());
        EXPECT_LE(syntheses(p.fake).size(), syntheses_at_stop + 1);
        EXPECT_LT(syntheses(p.fake).size(), 4u);
    }
    // Nothing sounds after STOP but what the device already held: one buffer being played and
    // one being written, with the file's own write buffer on top; 32 KiB is 0.19 s.
    const std::vector<std::int16_t> pcm = read_pcm(out);
    const auto after = static_cast<std::size_t>(stopped_at + (32 << 10)) / 2;
    std::size_t loud_after = 0;
    for (std::size_t i = after; i < pcm.size(); ++i) {
        loud_after += std::abs(pcm[i]) > 1000 ? 1 : 0;
    }
    EXPECT_EQ(loud_after, 0u);
    EXPECT_EQ(!sound(pcm).empty(), c.sound_before);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, Stop,
    ::testing::Values(
        StopCase{
            "FirstTokenPending", QJsonObject{{"first_token_ms", 1500}}, {}, request_sent, 0, false},
        StopCase{"Typing", QJsonObject{{"tokens_per_s", 8}}, {}, typing, 300, true},
        StopCase{"FirstSentenceArriving",
                 {},
                 QJsonObject{{"first_audio_ms", 100}, {"speed", 0.5}},
                 first_synthesis,
                 600,
                 true},
        StopCase{"PlayingWithSentencesQueued",
                 {},
                 QJsonObject{{"speed", 1.5}},
                 second_synthesis,
                 0,
                 true}),
    [](const auto& p) { return std::string(p.param.name); });

// A stream that breaks off mid-reply: what arrived is typed, spoken and printed, and kept as
// the assistant's message; then one line says what went wrong, and the conversation goes on.
struct BreakCase {
    const char* name;
    const char* action;
    const char* line;
};

class BrokenStream : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BrokenStream, WhatArrivedIsTheReply) {
    QJsonObject chat{
        {"failures", QJsonArray{QJsonObject{
                         {"request", 1}, {"action", GetParam().action}, {"after_tokens", 9}}}}};
    const QJsonObject plan =
        scenario(QJsonArray{"Paris is the capital of France. It is big.", "Yes."},
                 QJsonArray{"what is the capital of france", "is it big"}, chat);
    QTemporaryDir dir;
    const QString out = dir.filePath("out.raw");
    {
        Program p(plan, true, out, 2);
        ASSERT_TRUE(p.rig->microphone().wait_holding(3, 60s))
            << ::testing::PrintToString(p.rig->pass_lines());
        EXPECT_EQ(p.rig->pass_lines(),
                  (std::vector<std::string>{"YOU: what is the capital of france",
                                            "Kalvex: Paris is the capital of France. It is",
                                            GetParam().line, "YOU: is it big", "Kalvex: Yes."}));
        const auto chats = p.fake.log("chat");
        ASSERT_EQ(chats.size(), 2u);
        const QJsonArray messages = chats[1]["body"]["messages"].toArray();
        ASSERT_GE(messages.size(), 2);
        EXPECT_EQ(messages[messages.size() - 2],
                  (QJsonObject{{"role", "assistant"},
                               {"content", "Paris is the capital of France. It is"}}));
        EXPECT_EQ(texts(syntheses(p.fake)),
                  (QStringList{"Paris is the capital of France.", "It is", "Yes."}));
    }
    EXPECT_EQ(sound(read_pcm(out)).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BrokenStream,
    ::testing::Values(
        BreakCase{"Cut", "cut_stream",
                  "chat request failed: the server closed the connection mid-response"},
        BreakCase{"ErrorObject", "error_mid_stream",
                  "chat request failed: the service broke off the reply: Service Unavailable"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tovrin
