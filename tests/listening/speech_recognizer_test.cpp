// The recognition client against a loopback service that answers like the real one: it
// refuses audio that is not FLAC at the rate the content type names, and otherwise gives
// the answer each case sets.
#include "voice/speech_recognizer.h"
#include "listening/flac_decode.h"
#include "support/fake_https_server.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include <optional>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::FakeRequest;
using test::FakeResponse;

// A key with characters that must be percent-encoded in a query.
constexpr const char* k_key = "AIza-test&key=1 +/?#";
// k_key as it must appear in the query. Left bare, the ampersand would begin another parameter,
// the hash would end the query and the plus could be read as a space; the hyphen needs no
// encoding.
constexpr const char* k_encoded_key = "AIza-test%26key%3D1%20%2B%2F%3F%23";
constexpr const char* k_path = "/speech-api/v2/recognize";

// The answer is one JSON object per line. The first line has an empty result list and has to be
// passed over to reach the transcript on the second.
const QByteArray k_example =
    R"({"result":[]})"
    "\n"
    R"({"result":[{"alternative":[{"transcript":"change your personality to zesty","confidence":0.91823},{"transcript":"change your personality to testy"},{"transcript":"change your personality to a zesty"}],"final":true}],"result_index":0})"
    "\n";
// The second alternative has the higher confidence, 0.52 against 0.41, yet the first is the one
// expected: order decides, not confidence. The last line also has no newline after it.
const QByteArray k_low_confidence_first =
    R"({"result":[]})"
    "\n"
    R"({"result":[{"alternative":[{"transcript":"go back to normal","confidence":0.41},{"transcript":"go back to nominal","confidence":0.52}],"final":true}],"result_index":0})";

TEST(RecognitionTranscript, PicksTheFirstAlternativeOfTheFirstNonEmptyResult) {
    struct Row {
        QByteArray body;
        std::string transcript;
    };
    // An empty transcript means nothing was recognised and is not an error. That covers a body
    // with no lines, blank lines, and a result that lacks alternatives or whose first alternative
    // lacks a transcript.
    const Row rows[] = {
        {k_example, "change your personality to zesty"},
        {k_low_confidence_first, "go back to normal"},
        {"{\"result\":[]}\n", ""},
        {"", ""},
        {"\n\n", ""},
        {R"({"result":[{"foo":"bar"}]})", ""},
        {R"({"result":[{"alternative":[]}]})", ""},
        {R"({"result":[{"alternative":[{"confidence":0.5}]}]})", ""},
        // The first non-empty result wins even when a later line says something else.
        {"{\"result\":[{\"alternative\":[]}]}\n{\"result\":[{\"alternative\":[{\"transcript\":"
         "\"later\"}]}]}",
         ""},
        {R"({"result":[{"alternative":[{"transcript":"  Mixed Case, kept as is "}]}]})",
         "  Mixed Case, kept as is "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body.toStdString());
        EXPECT_EQ(recognition_transcript(row.body), row.transcript);
    }
}

TEST(RecognitionTranscript, RefusesWhatIsNotLinesOfResults) {
    // Four ways to be malformed: not JSON at all, JSON that is not an object, a good line followed
    // by one cut short, and an object without a result. The third shows that a valid first line
    // does not excuse a broken one after it.
    for (const QByteArray& body :
         {QByteArray("<html>Bad Gateway</html>"), QByteArray("[1,2]"),
          QByteArray("{\"result\":[]}\n{\"result\":"), QByteArray("{\"other\":1}")}) {
        SCOPED_TRACE(body.toStdString());
        EXPECT_THROW(recognition_transcript(body), RecognitionError);
    }
}

TEST(RecognitionUrl, PutsTheQueryInOrderAndEncodesTheKey) {
    RecognizerConfig config;
    config.url = QUrl(QStringLiteral("https://speech.example/speech-api/v2/recognize"));
    config.key = k_key;
    // The encoded bytes are compared, since a decoded form of the URL would hide whether the key's
    // special characters were escaped.
    EXPECT_EQ(recognition_url(config).toEncoded(),
              QByteArray("https://speech.example/speech-api/v2/recognize?client=chromium&lang=en-US"
                         "&key=") +
                  k_encoded_key + "&pFilter=0");
}

// Two seconds of a tone at 16 kHz: what a phrase might hold.
std::vector<std::int16_t> phrase_audio() {
    std::vector<std::int16_t> samples(32'000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A sawtooth that repeats every 40 samples, 400 Hz at 16 kHz. It climbs from -10000 to 39
        // * 500 - 10000 = 9500, well inside 16 bits.
        samples[i] = static_cast<std::int16_t>((i % 40) * 500 - 10'000);
    }
    return samples;
}

FakeResponse replying(QByteArray body, int status = 200, QByteArray reason = "OK") {
    FakeResponse r;
    r.status = status;
    r.reason = std::move(reason);
    r.body = std::move(body);
    return r;
}

FakeResponse acting(FakeResponse::Action action) {
    FakeResponse r;
    r.action = action;
    return r;
}

// The service: a request whose audio is not FLAC at the announced rate gets 400, like the
// real one; anything else gets `answer`.
FakeResponse service(const FakeRequest& request, const FakeResponse& answer) {
    // The upload is checked before the answer is chosen, so a bad recording gets a 400 even in the
    // cases meant to stall or close, and their expected failure text then does not match.
    const test::DecodedFlac audio = test::decode_flac(request.body);
    const QByteArray type = request.header("Content-Type");
    if (request.method != "POST" || !audio.ok || audio.channels != 1 ||
        type != "audio/x-flac; rate=" + QByteArray::number(audio.rate)) {
        return replying("", 400, "Bad Request");
    }
    return answer;
}

// The total timeout is a parameter so that a case whose server never answers can give up early.
RecognizerConfig config_for(const QUrl& url, std::chrono::milliseconds total_timeout = 10'000ms) {
    RecognizerConfig config;
    config.url = url;
    config.key = k_key;
    config.trust = test::client_trust();
    config.limits = HttpLimits{10'000ms, total_timeout, 1 << 20};
    return config;
}

TEST(WebSpeechRecognizer, AnswersLikeTheService) {
    struct Case {
        std::string name;
        FakeResponse answer;
        std::optional<std::string> transcript;  // nullopt: the recognition fails
        std::string failure = {};               // part of the failure's message
    };
    const Case cases[] = {
        {"a transcript", replying(k_example), "change your personality to zesty"},
        {"the first alternative", replying(k_low_confidence_first), "go back to normal"},
        {"only empty results", replying("{\"result\":[]}\n"), ""},
        {"an empty body", replying(""), ""},
        {"bad request", replying("", 400, "Bad Request"), std::nullopt,
         "recognition request failed: HTTP 400 Bad Request"},
        {"forbidden", replying("<html>403</html>", 403, "Forbidden"), std::nullopt,
         "recognition request failed: HTTP 403 Forbidden"},
        {"server error", replying("", 500, "Internal Server Error"), std::nullopt,
         "HTTP 500 Internal Server Error"},
        {"garbage", replying("<html>Bad Gateway</html>"), std::nullopt, "malformed"},
        {"a stalled server", acting(FakeResponse::Action::stall), std::nullopt,
         "recognition connection failed: timed out"},
        {"a closed connection", acting(FakeResponse::Action::close), std::nullopt,
         "recognition connection failed"},
    };
    const auto samples = phrase_audio();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps the count of requests below limited to that case.
        test::FakeHttpsServer server(
            [&](const FakeRequest& request) { return service(request, c.answer); },
            test::server_tls());
        // Only the stalled case has to run into its timeout, so it gets one second; the others
        // keep ten, so that a slow machine does not fail them.
        const bool stalls = c.answer.action == FakeResponse::Action::stall;
        WebSpeechRecognizer recognizer(
            config_for(server.url(QString::fromLatin1(k_path)), stalls ? 1000ms : 10'000ms), {});
        std::optional<std::string> got;
        std::string failure;
        try {
            got = recognizer.recognize(samples, 16000);
        } catch (const RecognitionError& e) {
            failure = e.what();
        }
        // got stays nullopt when recognize throws, which keeps a failure distinct from an empty
        // transcript.
        EXPECT_EQ(got, c.transcript);
        // Cases that succeed leave both strings empty, and finding an empty string in an empty
        // string gives position 0, so this check holds for them too.
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        // Failure messages must reveal neither the key, recognised here by its first letters, nor
        // the address of the server.
        EXPECT_EQ(failure.find("AIza"), std::string::npos) << failure;
        EXPECT_EQ(failure.find("127.0.0.1"), std::string::npos) << failure;

        // Never sent twice, even when the connection closed before any answer.
        const auto requests = server.requests();
        // An ASSERT, because the lines below index the first request and must not run without one.
        ASSERT_EQ(requests.size(), 1u);
        const FakeRequest& r = requests[0];
        EXPECT_EQ(r.target, QByteArray(k_path) +
                                "?client=chromium&lang=en-US&key=" + k_encoded_key + "&pFilter=0");
        // Decoding the query has to give back the original key, which shows that the escaping lost
        // nothing and that no character split the parameter.
        EXPECT_EQ(QUrlQuery(QUrl::fromEncoded(r.target))
                      .queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded),
                  QString::fromLatin1(k_key));
        EXPECT_EQ(r.header("Content-Type"), "audio/x-flac; rate=16000");
        // FLAC is lossless, so the decoded upload must equal the captured samples exactly. This is
        // checked for the failing answers as well, since the whole recording is sent before any of
        // them.
        const test::DecodedFlac audio = test::decode_flac(r.body);
        EXPECT_EQ(audio.rate, 16000u);
        EXPECT_EQ(audio.total_samples, samples.size());
        EXPECT_TRUE(audio.samples == samples);
    }
}

TEST(WebSpeechRecognizer, RefusesAServerItCannotVerify) {
    test::FakeHttpsServer server([](const FakeRequest&) { return replying(k_example); },
                                 test::server_tls(/*trusted=*/false));
    WebSpeechRecognizer recognizer(config_for(server.url(QString::fromLatin1(k_path))), {});
    try {
        recognizer.recognize(phrase_audio(), 16000);
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot mistake it for the expected error.
        FAIL() << "an untrusted certificate must not be accepted";
    } catch (const RecognitionError& e) {
        EXPECT_NE(std::string(e.what()).find("recognition connection failed: TLS failure"),
                  std::string::npos)
            << e.what();
    }
    // The TLS handshake comes before any HTTP, so a refused certificate means that neither the key
    // in the URL nor the recording was sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST(WebSpeechRecognizer, ARedirectFailsAndTheRecordingGoesNowhereElse) {
    test::FakeHttpsServer elsewhere([](const FakeRequest&) { return replying(k_example); },
                                    test::server_tls());
    // Declared before the redirecting server because that server's handler holds it by reference
    // and runs on requests until the server is destroyed.
    const QByteArray location = elsewhere.url(QString::fromLatin1(k_path)).toEncoded();
    test::FakeHttpsServer server(
        [&](const FakeRequest&) {
            FakeResponse r = replying("", 302, "Found");
            r.headers = {{"Location", location}};
            return r;
        },
        test::server_tls());
    WebSpeechRecognizer recognizer(config_for(server.url(QString::fromLatin1(k_path))), {});
    try {
        recognizer.recognize(phrase_audio(), 16000);
        FAIL() << "a redirect is no transcript";
    } catch (const RecognitionError& e) {
        // The whole message is compared: it names the host of the redirect's target but leaves out
        // its port, path and query.
        EXPECT_STREQ(e.what(),
                     "recognition request failed: HTTP 302: redirected to 127.0.0.1, not followed");
        EXPECT_EQ(e.kind(), RecognitionError::Kind::other);
    }
    EXPECT_EQ(server.requests().size(), 1u);
    // Connections are counted here, not requests, so even a connection opened to the target and
    // then dropped would fail the test.
    EXPECT_EQ(elsewhere.connections(), 0);
}

// The server never answers and the client's own timeout is ten seconds, so a return within half a
// second can only come from the stop.
TEST(WebSpeechRecognizer, AStopAbandonsTheRequest) {
    test::FakeHttpsServer server(
        [](const FakeRequest&) { return acting(FakeResponse::Action::stall); }, test::server_tls());
    std::stop_source stop;
    WebSpeechRecognizer recognizer(config_for(server.url(QString::fromLatin1(k_path))),
                                   stop.get_token());
    // Once the request is in, the conversation is superseded (from the GUI thread).
    std::chrono::steady_clock::time_point requested;
    std::thread gui([&] {
        // Waiting for the server to record the request makes the stop land while the client is
        // waiting for an answer, not before it has sent anything.
        while (server.requests().empty()) {
            std::this_thread::sleep_for(2ms);
        }
        // Taken before the stop is requested, so the measured time includes all of the client's
        // reaction.
        requested = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    // EXPECT and not ASSERT: returning from the test here would destroy a thread that has not been
    // joined, which terminates the program.
    EXPECT_THROW(recognizer.recognize(phrase_audio(), 16000), RecognitionError);
    // The join also makes it sound to read requested below, which the other thread writes without
    // a lock.
    gui.join();
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_LT(std::chrono::steady_clock::now() - requested, 500ms);
}

}  // namespace
}  // namespace tovrin
