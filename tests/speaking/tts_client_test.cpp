// The online voice against a loopback stand-in of the service: what goes out on the wire, a
// reply reassembled from uneven pieces, the clock correction after a 403, and every failure
// leaving no speech file behind.
#include "voice/tts_client.h"
#include "speaking/fake_tts_server.h"
#include "speaking/speak_fakes.h"
#include "support/test_ca.h"
#include "support/wait_until.h"
#include "voice/speak.h"
#include "voice/ssml.h"
#include "voice/tts_messages.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Our clock: 2025-12-14 05:18:42 UTC. The service's: 05:30:00, 678 s ahead.
constexpr std::int64_t k_local_ms = 1765689522000;
const QByteArray k_service_date = "Sun, 14 Dec 2025 05:30:00 GMT";
const QString k_token_now = "D5F2AE404776E2D790E4D88F668DEF65AC46E6FF49F221669DFDDBE9E0CA311F";
const QString k_token_service = "F122AC2D1965B66F57F04D4985768DDC83EFB14092A81B58541AC7C5E035C0B7";
constexpr const char* k_version = "1-143.0.3650.75";

QByteArray reply_mp3() {
    QFile f(qEnvironmentVariable("TOVRIN_TEST_AUDIO_DIR") + "/reply.mp3");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

QByteArray read(const fs::path& file) {
    QFile f(QString::fromStdString(file.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

QString token_of(const test::UpgradeRequest& r) {
    return r.query().queryItemValue(QStringLiteral("Sec-MS-GEC"));
}

struct Client {
    TtsConfig config;
    ClockSkew skew;
    std::stop_source stop;

    explicit Client(const test::FakeTtsServer& server) {
        config.url = server.url();
        config.version = k_version;
        config.tls = test::client_tls();
        config.http_trust = test::client_trust();
        config.connect_timeout = 2s;
        config.timeout = 5s;
        config.skew = &skew;
        config.now_ms = [] { return k_local_ms; };
    }

    // Runs smth on a worker thread of its own, as a conversation does. The failure's message,
    // or "" on success.
    std::string smth(const std::string& text, const fs::path& file,
                     const Voice& voice = voice_for(Persona::normal)) {
        std::string failure;
        std::thread worker([&] {
            try {
                TtsClient client(config, stop.get_token());
                client.smth(text, voice, file);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
        worker.join();
        return failure;
    }
};

// The service as it behaves for a correct token: the reply, else 403.
test::FakeTtsServer::Handler service(std::vector<test::ServerMessage> reply,
                                     QString token = k_token_now) {
    return [reply = std::move(reply), token](const test::UpgradeRequest& r) {
        test::Script script;
        if (token_of(r) != token) {
            script.refuse_status = 403;
        } else {
            script.messages = reply;
        }
        return script;
    };
}

TEST(TtsClient, SpeaksAReplyWithTheBrowsersHandshakeAndMessages) {
    const QByteArray mp3 = reply_mp3();
    auto reply = test::spoken_reply(mp3, {1, 700, 333, 2000});
    for (auto& m : reply) {
        if (m.kind == test::ServerMessage::Kind::binary && m.data.size() > 2000) {
            m.fragment = 777;  // one message in WebSocket fragments, pings between them
        }
    }
    test::FakeTtsServer server(service(reply), test::server_tls(), k_service_date);
    Client client(server);
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "voice.mp3";
    const Voice& voice = voice_for(Persona::zesty);

    ASSERT_EQ(client.smth("Tom & Jerry <3 \"cheese\", don't they?", file, voice), "");
    EXPECT_EQ(read(file), mp3);
    EXPECT_EQ(names_in(dir.path().toStdString()), std::vector<std::string>{"voice.mp3"});

    const auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& c = connections[0];
    const auto& up = c.upgrade;
    EXPECT_TRUE(up.target.startsWith("/consumer/speech/synthesize/readaloud/edge/v1?"));
    const QUrlQuery q = up.query();
    EXPECT_EQ(q.queryItemValue("TrustedClientToken"), "6A5AA1D4EAFF4E9FB37E23D68491D6F4");
    const QString connection_id = q.queryItemValue("ConnectionId");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(connection_id).hasMatch());
    EXPECT_EQ(q.queryItemValue("Sec-MS-GEC"), k_token_now);
    EXPECT_EQ(q.queryItemValue("Sec-MS-GEC-Version"), k_version);

    const std::pair<const char*, const char*> headers[] = {
        {"Origin", "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold"},
        {"Pragma", "no-cache"},
        {"Cache-Control", "no-cache"},
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/143.0.0.0 Safari/537.36 Edg/143.0.0.0"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Sec-WebSocket-Version", "13"},
    };
    for (const auto& [name, value] : headers) {
        EXPECT_EQ(up.count(name), 1) << name;
        EXPECT_EQ(up.header(name), value) << name;
    }
    EXPECT_EQ(up.count("Cookie"), 1);
    EXPECT_TRUE(QRegularExpression("^muid=[0-9A-F]{32};$")
                    .match(QString::fromLatin1(up.header("Cookie")))
                    .hasMatch())
        << up.header("Cookie").toStdString();
    EXPECT_EQ(up.count("Sec-WebSocket-Protocol"), 0);

    ASSERT_EQ(c.text_messages.size(), 2u);
    EXPECT_TRUE(c.all_masked);
    const std::string ts = "Sun Dec 14 2025 05:18:42 GMT+0000 (Coordinated Universal Time)";
    EXPECT_EQ(c.text_messages[0], speech_config_message(ts));
    const QByteArray& ssml = c.text_messages[1];
    const QByteArray request_id = ssml.mid(12, 32);
    EXPECT_TRUE(ssml.startsWith("X-RequestId:"));
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{32}$").match(QString::fromLatin1(request_id)).hasMatch());
    EXPECT_NE(QString::fromLatin1(request_id), connection_id);
    EXPECT_EQ(ssml,
              ssml_message(request_id.toStdString(), ts,
                           ssml_document(voice, "Tom &amp; Jerry &lt;3 \"cheese\", don't they?")));
}

TEST(TtsClient, ALongReplyTakesOneConnectionPerPieceAndKeepsTheirOrder) {
    const QByteArray mp3 = reply_mp3();
    const QByteArray halves[] = {mp3.left(mp3.size() / 2), mp3.mid(mp3.size() / 2)};
    std::atomic<int> served{0};
    test::FakeTtsServer server(
        [&](const test::UpgradeRequest&) {
            const int n = served++;
            return test::Script{0, false, test::spoken_reply(halves[n % 2], {100})};
        },
        test::server_tls(), k_service_date);
    Client client(server);
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "voice.mp3";
    std::string text = "FIRSTWORD";
    while (text.size() < 6000) {
        text += " and more";
    }
    text += " LASTWORD";

    ASSERT_EQ(client.smth(text, file), "");
    EXPECT_EQ(read(file), mp3);
    const auto connections = server.connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_TRUE(connections[0].text_messages.at(1).contains("FIRSTWORD"));
    EXPECT_TRUE(connections[1].text_messages.at(1).contains("LASTWORD"));
    EXPECT_NE(connections[0].upgrade.query().queryItemValue("ConnectionId"),
              connections[1].upgrade.query().queryItemValue("ConnectionId"));
}

TEST(TtsClient, A403IsMetByLearningTheServiceClockAndRetryingOnce) {
    const QByteArray mp3 = reply_mp3();
    test::FakeTtsServer server(service(test::spoken_reply(mp3, {500}), k_token_service),
                               test::server_tls(), k_service_date);
    Client client(server);
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "voice.mp3";

    ASSERT_EQ(client.smth("Hello there.", file), "");
    EXPECT_EQ(read(file), mp3);
    EXPECT_EQ(client.skew.ms(), 678'000);
    const auto connections = server.connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].refused, 403);
    EXPECT_EQ(token_of(connections[0].upgrade), k_token_now);
    EXPECT_EQ(token_of(connections[1].upgrade), k_token_service);
    EXPECT_EQ(server.head_targets(),
              std::vector<QByteArray>{"/consumer/speech/synthesize/readaloud/edge/v1"});

    // The correction stays: the next reply goes straight through.
    ASSERT_EQ(client.smth("Again.", file), "");
    EXPECT_EQ(server.connections().size(), 3u);
}

QByteArray overlong_frame() {
    QByteArray frame(200, 'x');
    frame[0] = 0x0F;
    frame[1] = static_cast<char>(0xFF);
    return frame;
}

TEST(TtsClient, EveryFailureSaysWhyAndLeavesNoSpeechFile) {
    using M = test::ServerMessage;
    const QByteArray mp3 = reply_mp3();
    const M turn_start = M::text(test::service_text("turn.start"));
    const M audio = M::binary(test::audio_frame(mp3.left(400)));
    struct Case {
        const char* name;
        std::function<test::Script()> script;
        const char* says;
        std::size_t connections = 1;
        std::size_t heads = 0;
        QByteArray date = k_service_date;
        bool trusted = true;
        std::string text = "Hello there.";
        bool stop_midway = false;
    };
    const Case cases[] = {
        {"403 twice",
         [] {
             return test::Script{403, false, {}};
         },
         "refused the connection twice (HTTP 403)", 2, 1},
        {"403 with no service clock",
         [] {
             return test::Script{403, false, {}};
         },
         "gave no clock", 1, 1, QByteArray()},
        {"another refusal",
         [] {
             return test::Script{429, false, {}};
         },
         "refused the connection (HTTP 429)"},
        {"closed before turn.end",
         [&] {
             return test::Script{0, false, {turn_start, audio, M::close()}};
         },
         "closed the connection before the speech was complete"},
        {"no audio",
         [&] {
             return test::Script{0, false, {turn_start, M::text(test::service_text("turn.end"))}};
         },
         "no audio received"},
        {"malformed frame",
         [&] {
             return test::Script{0, false, {turn_start, audio, M::binary(overlong_frame())}};
         },
         "malformed audio from the service"},
        {"stalled reply",
         [&] {
             return test::Script{0, false, {turn_start, audio, M::stall()}};
         },
         "timed out after 0.3 s"},
        {"stalled upgrade",
         [] {
             return test::Script{0, true, {}};
         },
         "could not connect within 0.2 s"},
        {"untrusted certificate", [] { return test::Script{}; }, "TLS failure", 0, 0,
         k_service_date, false},
        {"nothing to say", [] { return test::Script{}; }, "nothing to say", 0, 0, k_service_date,
         true, " \x01\x02 \t\n "},
        {"superseded",
         [&] {
             return test::Script{0, false, {turn_start, M::stall()}};
         },
         "abandoned", 1, 0, k_service_date, true, "Hello there.", true},
    };
    for (const auto& c : cases) {
        test::FakeTtsServer server([&](const test::UpgradeRequest&) { return c.script(); },
                                   test::server_tls(c.trusted), c.date);
        Client client(server);
        client.config.connect_timeout = 200ms;
        client.config.timeout = c.stop_midway ? 10s : 300ms;
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        std::thread stopper;
        if (c.stop_midway) {
            stopper = std::thread([&] {
                test::wait_until([&] {
                    const auto seen = server.connections();
                    return !seen.empty() && seen[0].text_messages.size() == 2;
                });
                client.stop.request_stop();
            });
        }
        const auto started = std::chrono::steady_clock::now();
        const std::string failure = client.smth(c.text, root / "voice.mp3");
        const auto took = std::chrono::steady_clock::now() - started;
        if (stopper.joinable()) {
            stopper.join();
        }

        EXPECT_TRUE(failure.starts_with("speech synthesis failed: ")) << c.name << ": " << failure;
        EXPECT_NE(failure.find(c.says), std::string::npos) << c.name << ": " << failure;
        EXPECT_EQ(failure.find("127.0.0.1"), std::string::npos) << c.name << ": " << failure;
        EXPECT_TRUE(names_in(root).empty()) << c.name;
        EXPECT_EQ(server.connections().size(), c.connections) << c.name;
        EXPECT_EQ(server.head_targets().size(), c.heads) << c.name;
        EXPECT_LT(took, 3s) << c.name;
    }
}

TEST(TtsClient, AnEmojiReplyFailsBeforeConnectingAndTheOldSpeechFileIsGone) {
    test::FakeTtsServer server(service({}), test::server_tls(), k_service_date);
    Client client(server);
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "voice.mp3";
    std::ofstream(file) << "the previous reply";
    test::Timeline timeline;
    test::FakePlayer player(timeline, 1s);
    ConversationFlags flags;
    Chosen chosen{Persona::normal};

    std::string failure;
    std::thread worker([&] {
        auto speaker = make_speaker(SpeakConfig{client.config, file}, flags, chosen, player,
                                    client.stop.get_token());
        try {
            speaker->speak("\U0001F621\U0001F389");
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker.join();
    EXPECT_EQ(failure, "speech synthesis failed: nothing to say");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(timeline.events.empty());
    EXPECT_TRUE(server.connections().empty());
    EXPECT_FALSE(flags.speaking.is_set());
}

}  // namespace
}  // namespace tovrin
