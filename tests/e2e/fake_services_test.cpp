// The fake services, run as the end-to-end tests run them, spoken to by Qt's own clients
// with the test CA: one exchange per service in the services' own wire format, the failures
// the scenario plans, the request log, and the ways the process ends.
#include "chat/chat_client.h"
#include "e2e/fake_services/tts_service.h"
#include "support/test_ca.h"
#include "support/wait_until.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <variant>
#include <vector>

// Readable failure messages for Qt values.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// It sits in the global namespace, where the Qt types are, because gtest finds PrintTo by
// argument-dependent lookup. The value is wrapped in an array because a QJsonDocument holds only
// an array or an object at its root, so a string prints as ["x"].
inline void PrintTo(const QJsonValue& v, std::ostream* os) {
    *os << QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}

namespace tovrin {
namespace {

// Failures are keyed by request number, counted from 1 and separately for each service: the second
// chat request gets the 429 and the first synthesis connection is refused. Tests that send
// requests with this scenario depend on their order.
constexpr auto k_scenario = R"({
  "chat": {"replies": ["Paris, obviously."],
           "failures": [{"request": 2, "status": 429}]},
  "speech": {"transcripts": ["what is the capital of france"]},
  "tts": {"frames": 3, "failures": [{"request": 1, "action": "refuse"}]}
})";

// The fake_services process with a scenario, its ports once it is listening, and its log.
class FakeServicesProcess {
public:
    // Starts the process and returns without waiting for it, so a test can either call
    // wait_ready() or, for a scenario that is refused, wait for the exit instead.
    explicit FakeServicesProcess(const QByteArray& scenario) {
        QFile file(m_dir.filePath("scenario.json"));
        file.open(QIODevice::WriteOnly);
        file.write(scenario);
        // Closing flushes the buffered JSON to disk before the child starts; without it the child
        // could read an empty or partial scenario.
        file.close();
        // The executable's path comes from the environment. The last flag ties the child to its
        // stdin pipe, whose write end this QProcess holds, so closing that end is enough to stop
        // it.
        m_process.start(qEnvironmentVariable("FAKE_SERVICES"),
                        {"--scenario", file.fileName(), "--log", log_path(), "--ready",
                         m_dir.filePath("ready.json"), "--exit-on-stdin-eof"});
    }
    // Runs before any member is destroyed, so the child has normally gone before QProcess is torn
    // down and the temporary directory with its log is removed. For a child that has already
    // ended, both calls do nothing harmful.
    ~FakeServicesProcess() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Waits for the ready file; false when it did not come.
    bool wait_ready() {
        QFile ready(m_dir.filePath("ready.json"));
        if (!test::wait_until([&] { return ready.exists(); })) {
            return false;
        }
        ready.open(QIODevice::ReadOnly);
        // Text that is not a JSON object parses to an empty one, so the check for the three port
        // names below turns it into false.
        m_ports = QJsonDocument::fromJson(ready.readAll()).object();
        return m_ports.contains("chat") && m_ports.contains("speech") && m_ports.contains("tts");
    }
    // `target` starts with a slash and may carry a query. It is filled in last, so percent escapes
    // in it are not mistaken for place markers. A service missing from the ready file gives port
    // 0, so wait_ready() must have succeeded first.
    QString url(const char* service, const QString& scheme, const QString& target) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(scheme)
            .arg(m_ports.value(QLatin1String(service)).toInt())
            .arg(target);
    }
    QString log_path() const { return m_dir.filePath("requests.jsonl"); }
    // Reads the whole file again on each call, one JSON object per line in the order written, so
    // it can be used while the process is still running.
    std::vector<QJsonObject> log() const {
        std::vector<QJsonObject> entries;
        QFile f(log_path());
        f.open(QIODevice::ReadOnly);
        for (const QByteArray& line : f.readAll().split('\n')) {
            // Splitting after the final newline leaves an empty last piece, which would otherwise
            // count as an entry and upset the size checks.
            if (!line.isEmpty()) {
                entries.push_back(QJsonDocument::fromJson(line).object());
            }
        }
        return entries;
    }
    QProcess& process() { return m_process; }

private:
    // Declared before the process so that it is destroyed after it: the scenario, ready file and
    // log all live in here.
    QTemporaryDir m_dir;
    QProcess m_process;
    QJsonObject m_ports;
};

struct HttpResult {
    // Stays 0 when no HTTP response arrived at all, which tells a failed connection from an error
    // status.
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Names are stored in lower case, so the lookup lowers its argument too and "Retry-After"
    // finds "retry-after". A header that was not sent gives an empty array.
    QByteArray header(const char* name) const { return headers.value(QByteArray(name).toLower()); }
    QMap<QByteArray, QByteArray> headers;
};

// Sends one request and blocks until it is finished. Each call has its own access manager, so no
// connection or cookie carries over between requests. Empty `content_type` or `auth` leaves that
// header out altogether, which is how the test gets its 401.
HttpResult http(const QByteArray& verb, const QString& url, const QByteArray& content_type,
                const QByteArray& body, const QByteArray& auth = {}) {
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(test::client_tls());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (!content_type.isEmpty()) {
        request.setRawHeader("Content-Type", content_type);
    }
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", "TovrinAI-test/1.0");
    if (!auth.isEmpty()) {
        request.setRawHeader("Authorization", auth);
    }
    // Declared after the manager so that it is deleted first. The manager is the reply's parent
    // and would delete it itself, and the unique_ptr would then delete it a second time.
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, verb, body));
    // An EXPECT and not an ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_TRUE(test::wait_until([&] { return reply->isFinished(); }));
    HttpResult r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.error = reply->error();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        r.headers.insert(name.toLower(), value);
    }
    return r;
}

// A FLAC file's marker and STREAMINFO (rate, mono, 16 bits, `samples`), then bytes standing
// in for the frames: all the fake looks at.
QByteArray flac_upload(int rate, quint64 samples) {
    // The result is 554 bytes: 4 of marker, 4 of block header, 34 of STREAMINFO and 512 of filler.
    QByteArray data = "fLaC";
    data += QByteArray::fromHex("80000022");  // last metadata block, STREAMINFO, 34 bytes
    QByteArray info(34, '\0');
    info[0] = info[2] = '\x10';  // 4096-sample blocks
    // From the top: 20 bits of rate, 3 of channels minus one (left 0 for mono), 5 of bits per
    // sample minus one, 36 of sample count. So `rate` must stay below 2^20 and `samples` below
    // 2^36, or they spill into their neighbours. For 16000 and 48000 the value is
    // 0x03E800F00000BB80.
    const quint64 packed = (quint64(rate) << 44) | (quint64(16 - 1) << 36) | samples;
    for (int i = 0; i < 8; ++i) {
        // FLAC numbers are big-endian, so the highest byte goes first: i = 0 shifts by 56 and i =
        // 7 by 0. In the example, bytes 10 to 17 become 03 E8 00 F0 00 00 BB 80.
        info[10 + i] = static_cast<char>(packed >> (56 - 8 * i));
    }
    return data + info + QByteArray(512, '\x42');
}

const QByteArray k_chat_body =
    R"({"model":"llama-3.3-70b-versatile","messages":[{"role":"system","content":"Be brief."},)"
    R"({"role":"user","content":"what is the capital of france"}],"max_tokens":200})";

using Message = std::variant<QString, QByteArray>;

// Takes what stands between the first "Path:" and the next line end. In "A:1\r\nPath:turn.end\r\n"
// the marker is at 5 and the line end at 18, so 18 - 5 - 5 = 8 characters are taken from position
// 10. The message must contain a Path header.
QString text_path(const QString& message) {
    const auto at = message.indexOf(QLatin1String("Path:"));
    return message.mid(at + 5, message.indexOf(QLatin1String("\r\n"), at) - at - 5);
}

// A binary audio frame: its header lines and payload, checked the way clients check them.
struct AudioFrame {
    // Without the two length bytes, but with the line end that closes the last header.
    QByteArray headers;
    QByteArray payload;
};
AudioFrame split_frame(const QByteArray& frame) {
    EXPECT_GE(frame.size(), 2);
    // The first two bytes are the header length, big-endian. The casts matter because char may be
    // signed: bytes 00 80 mean 128, but would give -128 without them. The payload starts at 2 + n
    // and may be empty.
    const int n =
        (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
    EXPECT_LE(n + 2, frame.size());
    EXPECT_TRUE(frame.mid(2, n).endsWith("\r\n"));
    return {frame.mid(2, n), frame.mid(2 + n)};
}

// Builds an upgrade request that the fake should find nothing to note about; the log check at the
// end of the protocol test relies on that. The token is made from the current time, so each
// connection builds its own request. Crossing into the next 5-minute window before the fake checks
// it is within its tolerance.
QNetworkRequest tts_request(const QString& base) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QUrl url(base);
    QUrlQuery query;
    query.addQueryItem("TrustedClientToken", "6A5AA1D4EAFF4E9FB37E23D68491D6F4");
    // Id128 writes the UUID as 32 hex digits without braces or hyphens.
    query.addQueryItem("ConnectionId", QUuid::createUuid().toString(QUuid::Id128));
    // This is the fake's own function, so a handshake that passes shows only that both sides
    // agree. TokenMatchesTheKnownVectors is what pins the value itself.
    query.addQueryItem("Sec-MS-GEC", QString::fromLatin1(fake::sec_ms_gec(now)));
    query.addQueryItem("Sec-MS-GEC-Version", "1-143.0.3650.75");
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Pragma", "no-cache");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Origin", "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold");
    request.setRawHeader("User-Agent",
                         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                         "like Gecko) Chrome/143.0.0.0 Safari/537.36 Edg/143.0.0.0");
    request.setRawHeader("Accept-Language", "en-US,en;q=0.9");
    request.setRawHeader("Cookie", "muid=36825CEC90EFC532E41493E7E2867B8A;");
    return request;
}

TEST(FakeServices, TokenMatchesTheKnownVectors) {
    struct Case {
        qint64 unix_seconds;
        const char* token;
    };
    // The first two times are the first and last second of one window (1735689600 and 299 s later)
    // and must share a token; one second more starts the next window and must change it. The
    // comparison also fixes the upper-case hex.
    for (const Case& c : {
             Case{1735689600, "B0EDD22C7C09868E2F24C10264A8A3EB877773A7B6040B68AFA4FBCBABEA0238"},
             Case{1735689899, "B0EDD22C7C09868E2F24C10264A8A3EB877773A7B6040B68AFA4FBCBABEA0238"},
             Case{1735689900, "8ED9592389D401B833D437B09FB509A78CF65C45D1360B619B153F22EE36D474"},
             Case{1765690200, "F122AC2D1965B66F57F04D4985768DDC83EFB14092A81B58541AC7C5E035C0B7"},
         }) {
        EXPECT_EQ(fake::sec_ms_gec(c.unix_seconds), QByteArray(c.token)) << c.unix_seconds;
    }
}

// One long exchange with a single process. The log is compared entry by entry at the end, so
// adding, dropping or moving a request means changing the expected list and the indexes into
// `log`.
TEST(FakeServices, SpeaksEachServicesProtocol) {
    FakeServicesProcess fake(k_scenario);
    ASSERT_TRUE(fake.wait_ready()) << fake.process().readAllStandardError().toStdString();

    // Chat: the reply, then the planned 429, then the last reply again.
    const QString chat_url = fake.url("chat", "https", "/openai/v1/chat/completions");
    const HttpResult ok = http("POST", chat_url, "application/json", k_chat_body, "Bearer gsk_x");
    EXPECT_EQ(ok.status, 200);
    const QJsonObject answer = QJsonDocument::fromJson(ok.body).object();
    EXPECT_EQ(answer["choices"][0]["message"]["content"].toString(), "Paris, obviously.");
    const HttpResult limited =
        http("POST", chat_url, "application/json", k_chat_body, "Bearer gsk_x");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.header("retry-after"), "1");
    EXPECT_TRUE(QJsonDocument::fromJson(limited.body)["error"]["message"].isString());
    EXPECT_EQ(http("POST", chat_url, "application/json", k_chat_body, "").status, 401);

    // Speech: one transcript, then nothing understood; an upload whose rate is not the
    // audio's is a bad request.
    const QString speech_url =
        fake.url("speech", "https",
                 "/speech-api/v2/recognize?client=chromium&lang=en-US&key=AIzaFakeKey&pFilter=0");
    // 48000 samples at 16000 Hz are 3 seconds, the length expected in the log below.
    const HttpResult heard =
        http("POST", speech_url, "audio/x-flac; rate=16000", flac_upload(16000, 48000));
    EXPECT_EQ(heard.status, 200);
    const QList<QByteArray> lines = heard.body.split('\n');
    // Fatal, because lines[1] is read next. The body is one JSON document per line: an empty
    // result first, then the one with the transcript.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], R"({"result":[]})");
    EXPECT_EQ(QJsonDocument::fromJson(lines[1])["result"][0]["alternative"][0]["transcript"],
              "what is the capital of france");
    // The scenario's only transcript went to the first upload, so the same audio now gets just the
    // empty result.
    EXPECT_EQ(http("POST", speech_url, "audio/x-flac; rate=16000", flac_upload(16000, 48000)).body,
              "{\"result\":[]}\n");
    const HttpResult mismatch =
        http("POST", speech_url, "audio/x-flac; rate=44100", flac_upload(16000, 48000));
    EXPECT_EQ(mismatch.status, 400);

    // Synthesis: the planned refusal (403), the server's clock by HEAD, then a synthesis.
    const QString tts_url = fake.url("tts", "wss", "/consumer/speech/synthesize/readaloud/edge/v1");
    {
        QWebSocket refused;
        refused.setSslConfiguration(test::client_tls());
        bool failed = false;
        // open() returns at once and a refused upgrade is reported through this signal, so the
        // connection is made before opening. The 403 in the error text then tells a refusal from a
        // TLS or network failure.
        QObject::connect(&refused, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [&](QAbstractSocket::SocketError) { failed = true; });
        refused.open(tts_request(tts_url));
        EXPECT_TRUE(test::wait_until([&] { return failed; }));
        EXPECT_TRUE(refused.errorString().contains("403")) << refused.errorString().toStdString();
    }
    const HttpResult head = http("HEAD", fake.url("tts", "https", "/"), {}, {});
    EXPECT_EQ(head.status, 200);
    const QDateTime server_time =
        QDateTime::fromString(QString::fromLatin1(head.header("date")), Qt::RFC2822Date);
    EXPECT_LE(std::abs(server_time.secsTo(QDateTime::currentDateTimeUtc())), 5);

    QWebSocket socket;
    socket.setSslConfiguration(test::client_tls());
    // Text and binary messages share one list in arrival order, so the checks below can see where
    // each frame came among the others.
    std::vector<Message> messages;
    bool turn_end = false;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& m) {
        messages.emplace_back(m);
        // Once true it stays true, whatever text follows.
        turn_end = turn_end || text_path(m) == "turn.end";
    });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                     [&](const QByteArray& m) { messages.emplace_back(m); });
    socket.open(tts_request(tts_url));
    // Messages can only be sent once the handshake is complete, and open() does not wait for it.
    ASSERT_TRUE(test::wait_until([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        << socket.errorString().toStdString();
    const char* request_id = "5f1c2a9e0b7d4c3a8e6f1d2b3c4a5e6f";
    socket.sendTextMessage(
        "X-Timestamp:Sun Dec 14 2025 05:18:42 GMT+0000 (Coordinated Universal Time)\r\n"
        "Content-Type:application/json; charset=utf-8\r\nPath:speech.config\r\n\r\n"
        R"({"context":{"synthesis":{"audio":{"metadataoptions":{"sentenceBoundaryEnabled":"true",)"
        R"("wordBoundaryEnabled":"false"},"outputFormat":"audio-24khz-48kbitrate-mono-mp3"}}}})"
        "\r\n");
    // arg() fills in the header part only and the SSML is appended afterwards, so its percent
    // signs are not scanned for place markers. The text mixes escaped characters with plain quotes
    // and an apostrophe; the log must show it unescaped.
    socket.sendTextMessage(
        QStringLiteral("X-RequestId:%1\r\nContent-Type:application/ssml+xml\r\n"
                       "X-Timestamp:Sun Dec 14 2025 05:18:42 GMT+0000 (Coordinated Universal "
                       "Time)Z\r\nPath:ssml\r\n\r\n")
            .arg(request_id) +
        "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
        "<voice name='Microsoft Server Speech Text to Speech Voice (en-US, ChristopherNeural)'>"
        "<prosody pitch='-5Hz' rate='+25%' volume='+0%'>Tom &amp; Jerry &lt;3 \"cheese\", "
        "don't they?</prosody></voice></speak>");
    ASSERT_TRUE(test::wait_until([&] { return turn_end; }));

    // The scenario names no audio, and the fake is expected to answer with this same clip.
    QFile mp3(qEnvironmentVariable("TOVRIN_TEST_AUDIO_DIR") + "/reply.mp3");
    ASSERT_TRUE(mp3.open(QIODevice::ReadOnly));
    // Fatal, since the front, second and last messages are read below. std::get throws, and so
    // fails the test, if one of them is binary instead of text.
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(text_path(std::get<QString>(messages.front())), "turn.start");
    EXPECT_EQ(text_path(std::get<QString>(messages[1])), "response");
    QByteArray audio;
    int audio_frames = 0;
    bool ended = false;
    for (const Message& m : messages) {
        if (const auto* frame = std::get_if<QByteArray>(&m)) {
            const AudioFrame f = split_frame(*frame);
            EXPECT_TRUE(f.headers.startsWith(QByteArray("X-RequestId:") + request_id));
            EXPECT_TRUE(f.headers.endsWith("Path:audio\r\n"));
            // Checked before the frame's kind is known, so a second end-of-stream frame fails here
            // as well as late audio.
            EXPECT_FALSE(ended) << "audio after the end-of-stream frame";
            // The Content-Type header is what tells the two kinds apart: audio frames have it and
            // must carry data, while the closing frame lacks it and must be empty.
            if (f.headers.contains("Content-Type:audio/mpeg\r\n")) {
                EXPECT_FALSE(f.payload.isEmpty());
                audio += f.payload;
                ++audio_frames;
            } else {
                EXPECT_TRUE(f.payload.isEmpty());
                ended = true;
            }
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(audio_frames, 3);
    // Joined in order, the three payloads must give back the file byte for byte, so nothing was
    // lost, repeated or swapped where it was split.
    EXPECT_EQ(audio, mp3.readAll());
    EXPECT_EQ(text_path(std::get<QString>(messages.back())), "turn.end");
    socket.close();

    // The log: every request, with no departures from what the real clients send.
    const std::vector<QJsonObject> log = fake.log();
    QStringList seen;
    for (const QJsonObject& e : log) {
        // Chat and speech entries have no event, which leaves an empty string between two spaces,
        // as in "chat  200".
        seen << e["service"].toString() + ' ' + e["event"].toString() + ' ' +
                    e["answer"].toString();
    }
    EXPECT_EQ(seen,
              QStringList(
                  {"chat  200", "chat  429", "chat  401", "speech  200", "speech  200",
                   "speech  400", "tts handshake 403", "tts head 200", "tts handshake 101",
                   "tts synthesis audio " + QString::number(audio.size()) + " bytes in 3 frames"}));
    ASSERT_EQ(log.size(), 10u);
    EXPECT_EQ(log[0]["body"]["messages"][1]["content"], "what is the capital of france");
    // The log records only the length of a credential: "gsk_x" has 5 characters, and the speech
    // key in the query has 11.
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer <5 chars>");
    EXPECT_EQ(log[0]["reply"], "Paris, obviously.");
    EXPECT_EQ(log[3]["flac"]["rate"], 16000);
    EXPECT_EQ(log[3]["flac"]["seconds"], 3.0);
    EXPECT_EQ(log[3]["query"]["key"], "<11 chars>");
    EXPECT_EQ(log[3]["transcript"], "what is the capital of france");
    const QJsonObject& synthesis = log[9];
    EXPECT_EQ(synthesis["voice"],
              "Microsoft Server Speech Text to Speech Voice (en-US, ChristopherNeural)");
    EXPECT_EQ(synthesis["rate"], "+25%");
    EXPECT_EQ(synthesis["pitch"], "-5Hz");
    EXPECT_EQ(synthesis["text"], "Tom & Jerry <3 \"cheese\", don't they?");
    // Covers the refused and failed requests too: an error status alone does not count as a
    // problem.
    for (const QJsonObject& e : log) {
        EXPECT_EQ(e["problems"].toArray().size(), 0) << QJsonDocument(e).toJson().toStdString();
    }
}

// The program's own chat client, on a worker thread as in the program: the reply, then the
// planned 429 in the client's words, and a request the fake finds nothing to note about.
TEST(FakeServices, AnswersTheProgramsChatClient) {
    FakeServicesProcess fake(k_scenario);
    ASSERT_TRUE(fake.wait_ready());
    const ChatService service(
        ChatConfig{"gsk_" + std::string(52, 'x'),
                   QUrl(fake.url("chat", "https", "/openai/v1/chat/completions")),
                   test::client_trust(), HttpLimits{}});
    const History history{{"system", "Be brief."}, {"user", "what is the capital of france"}};
    // The worker uses the locals by reference. If the wait below times out, the test returns, but
    // the future from std::async blocks in its destructor until the worker ends. It is declared
    // after those locals and so destroyed before them.
    auto replies = std::async(std::launch::async, [&] {
        std::vector<std::string> out;
        auto session = service.open_session({});
        out.push_back(session->complete(history));
        // Only the second call is expected to throw. An exception from the first would leave the
        // worker and come out of replies.get(), failing the test.
        try {
            session->complete(history);
        } catch (const std::exception& e) {
            out.emplace_back(e.what());
        }
        return out;
    });
    ASSERT_EQ(replies.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::vector<std::string> got = replies.get();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "Paris, obviously.");
    EXPECT_TRUE(got[1].starts_with("chat request failed: HTTP 429: Rate limit reached")) << got[1];
    const std::vector<QJsonObject> log = fake.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["body"]["max_tokens"], 200);
    EXPECT_EQ(log[0]["problems"].toArray().size(), 0)
        << QJsonDocument(log[0]).toJson().toStdString();
}

// A streamed reply as the OpenAI-compatible services stream it, at the model's pace, read by
// the program's own client: whole, cut, and broken off by an error; and a whole answer that
// comes when its last token would.
TEST(FakeServices, StreamsARepliesTokensAtTheModelsPace) {
    FakeServicesProcess fake(R"({
      "chat": {"replies": ["Paris, obviously. It is big."],
               "first_token_ms": 300, "tokens_per_s": 20,
               "failures": [{"request": 2, "action": "cut_stream", "after_tokens": 2},
                            {"request": 3, "action": "error_mid_stream", "after_tokens": 1,
                             "message": "overloaded"}]}
    })");
    ASSERT_TRUE(fake.wait_ready());
    const ChatService service(
        ChatConfig{"gsk_" + std::string(52, 'x'),
                   QUrl(fake.url("chat", "https", "/openai/v1/chat/completions")),
                   test::client_trust(), HttpLimits{}});
    const History history{{"user", "what is the capital of france"}};
    // One turn's outcome: -1 in first_ms means that no piece arrived, and an empty `failure` that
    // nothing was thrown.
    struct Got {
        std::vector<std::string> pieces;
        std::string failure;
        qint64 first_ms = -1;
        qint64 end_ms = -1;
    };
    auto streams = std::async(std::launch::async, [&] {
        std::vector<Got> out;
        auto session = service.open_session({});
        // Turn i is the fake's request i + 1, so i = 1 is cut and i = 2 broken off, while i = 3
        // asks for the whole answer.
        for (int i = 0; i < 4; ++i) {
            Got got;
            QElapsedTimer clock;
            clock.start();
            try {
                if (i < 3) {
                    session->stream_reply(history, [&](std::string_view piece) {
                        if (got.first_ms < 0) {
                            got.first_ms = clock.elapsed();
                        }
                        // The piece is only a view, so it is copied into a string to outlive the
                        // callback.
                        got.pieces.emplace_back(piece);
                    });
                } else {
                    got.pieces.push_back(session->complete(history));
                }
            } catch (const std::exception& e) {
                // Caught inside the loop, so the pieces that came before the failure are kept and
                // the next turn still runs in the same session.
                got.failure = e.what();
            }
            got.end_ms = clock.elapsed();
            out.push_back(got);
        }
        return out;
    });
    ASSERT_EQ(streams.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::vector<Got> got = streams.get();
    ASSERT_EQ(got.size(), 4u);
    // Eight tokens: the first after 300 ms, then one every 50 ms.
    EXPECT_EQ(got[0].pieces, (std::vector<std::string>{"Paris", ",", " obviously", ".", " It",
                                                       " is", " big", "."}));
    EXPECT_EQ(got[0].failure, "");
    // The times are lower bounds only, so a slow machine cannot fail them. The end is due after
    // 300 + 7 * 50 = 650 ms, and the unstreamed answer is held to the same figure.
    EXPECT_GE(got[0].first_ms, 300);
    EXPECT_GE(got[0].end_ms, 300 + 7 * 50);
    EXPECT_EQ(got[1].pieces, (std::vector<std::string>{"Paris", ","}));
    EXPECT_EQ(got[1].failure, "chat request failed: the server closed the connection mid-response");
    EXPECT_EQ(got[2].pieces, std::vector<std::string>{"Paris"});
    EXPECT_EQ(got[2].failure, "chat request failed: the service broke off the reply: overloaded");
    EXPECT_EQ(got[3].pieces, std::vector<std::string>{"Paris, obviously. It is big."});
    EXPECT_GE(got[3].end_ms, 300 + 7 * 50);

    const std::vector<QJsonObject> log = fake.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]["body"]["stream"], true);
    EXPECT_EQ(log[0]["answer"], "200 stream of 8 tokens");
    EXPECT_EQ(log[1]["answer"], "200 stream cut after 2 tokens");
    EXPECT_EQ(log[2]["answer"], "200 stream broken off after 1 tokens");
    EXPECT_EQ(log[3]["answer"], "200");
    for (const QJsonObject& entry : log) {
        EXPECT_EQ(entry["problems"].toArray().size(), 0)
            << QJsonDocument(entry).toJson().toStdString();
    }
}

struct EndCase {
    const char* name;
    // A plain function pointer, so the lambdas given below must not capture anything.
    void (*end)(QProcess&);
};

class FakeServicesEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(FakeServicesEnd, EndsCleanly) {
    FakeServicesProcess fake(k_scenario);
    ASSERT_TRUE(fake.wait_ready());
    GetParam().end(fake.process());
    ASSERT_TRUE(fake.process().waitForFinished(5000));
    // Death by an unhandled signal would be reported as CrashExit, so this shows that the process
    // caught the request to stop and exited by itself.
    EXPECT_EQ(fake.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fake.process().exitCode(), 0);
}

// terminate() sends SIGTERM on Unix; closeWriteChannel() closes the child's stdin. The names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Ways, FakeServicesEnd,
                         ::testing::Values(EndCase{"sigterm", [](QProcess& p) { p.terminate(); }},
                                           EndCase{"stdin_closed",
                                                   [](QProcess& p) { p.closeWriteChannel(); }}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FakeServices, RefusesABadScenario) {
    FakeServicesProcess fake(R"({"chat": {"failures": [{"request": 1, "action": "no_audio"}]}})");
    // There is no wait_ready() here: the process is expected to give up on the scenario and exit.
    ASSERT_TRUE(fake.process().waitForFinished(5000));
    EXPECT_EQ(fake.process().exitCode(), 2);
    // Compares all of stderr, so any extra output fails the test as well as a changed message.
    EXPECT_EQ(fake.process().readAllStandardError(),
              "fake_services: scenario: chat: action no_audio does not apply to this service\n");
}

}  // namespace
}  // namespace tovrin
