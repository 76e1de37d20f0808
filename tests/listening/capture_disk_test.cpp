// Real capture through SDL's disk driver, which plays phrase16k.raw into the microphone in
// real time (2 s of silence, a spoken phrase, 3 s of silence, then silence for ever). The
// audio output is open as in the running program, writing to /dev/null.
#include "listening/flac_decode.h"
#include "support/fake_https_server.h"
#include "support/recording_console.h"
#include "support/test_ca.h"
#include "voice/audio_output.h"
#include "voice/voice_listener.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <cstring>

namespace tovrin {
namespace {

using test::FakeRequest;
using test::FakeResponse;

std::string test_audio(const char* name) {
    return std::string(std::getenv("TOVRIN_TEST_AUDIO_DIR")) + "/" + name;
}

std::vector<std::int16_t> read_raw(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

ListenConfig config_for(const test::FakeHttpsServer& server) {
    Settings settings = Settings::defaults();
    settings.speech_url = server.url(QStringLiteral("/speech-api/v2/recognize"));
    settings.speech_key = "test-key";
    settings.speech_connect_timeout = std::chrono::milliseconds(2000);
    settings.speech_timeout = std::chrono::milliseconds(5000);
    return listen_config(settings, test::client_trust());
}

TEST(DiskCapture, HearsTheSpokenPhraseAndPrintsItsTranscript) {
    auto output = AudioOutput::open();
    test::FakeHttpsServer server(
        [](const FakeRequest&) {
            FakeResponse r;
            r.body =
                "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\"what is the "
                "capital of france\",\"confidence\":0.93}],\"final\":true}],\"result_index\":0}\n";
            return r;
        },
        test::server_tls());
    ConversationFlags flags;
    test::RecordingConsole console;
    auto listener = make_listener(config_for(server), flags, console, {});

    EXPECT_EQ(listener->listen(), "what is the capital of france");
    EXPECT_EQ(console.lines(), std::vector<std::string>{"YOU: what is the capital of france"});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "audio/x-flac; rate=16000");
    const test::DecodedFlac upload = test::decode_flac(requests[0].body);
    ASSERT_TRUE(upload.ok);
    ASSERT_EQ(upload.rate, 16000u);

    // What went up is a run of whole chunks of what the microphone heard, after the
    // calibration second: all of the speech, and the 1.5 s after its last loud chunk (the
    // fading end of the last word is quieter than the threshold by then).
    const auto heard = read_raw(test_audio("phrase16k.raw"));
    std::size_t speech_begin = 0;
    std::size_t speech_end = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (std::abs(heard[i]) > 200) {
            speech_begin = speech_begin == 0 ? i : speech_begin;
            speech_end = i + 1;
        }
    }
    ASSERT_GT(speech_begin, 15u * 1024u);
    const auto at = std::search(heard.begin(), heard.end(), upload.samples.begin(),
                                upload.samples.begin() + 4096);
    ASSERT_NE(at, heard.end());
    const auto start = static_cast<std::size_t>(at - heard.begin());
    EXPECT_EQ(start % 1024, 0u);
    EXPECT_GE(start, 15u * 1024u);
    EXPECT_LE(start, speech_begin);
    ASSERT_LE(start + upload.samples.size(), heard.size());
    EXPECT_TRUE(std::equal(upload.samples.begin(), upload.samples.end(), at));
    EXPECT_EQ(upload.samples.size() % 1024, 0u);
    EXPECT_GE(start + upload.samples.size(), speech_end + 16 * 1024);
    EXPECT_LE(start + upload.samples.size(), speech_end + 26 * 1024);

    // The output was not disturbed by the microphone coming and going.
    output->load(test_audio("reply.mp3"));
    output->play_once();
    EXPECT_TRUE(output->playing());
    output->halt();
    output->free();
}

TEST(DiskCapture, AMissingMicrophoneIsReportedUnlessAReplyIsBeingSpoken) {
    const std::string missing = test_audio("no-such-microphone.raw");
    const std::string previous = std::getenv("SDL_DISKAUDIOFILEIN");
    setenv("SDL_DISKAUDIOFILEIN", missing.c_str(), 1);

    test::FakeHttpsServer server([](const FakeRequest&) { return FakeResponse{}; },
                                 test::server_tls());
    ConversationFlags flags;
    test::RecordingConsole console;
    auto listener = make_listener(config_for(server), flags, console, {});

    // While speaking the microphone is not even opened, so its absence goes unnoticed.
    flags.speaking.set();
    EXPECT_EQ(listener->listen(), "");

    flags.speaking.clear();
    try {
        listener->listen();
        ADD_FAILURE() << "a missing microphone must be reported";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("cannot open the microphone: ", 0), 0u) << message;
        EXPECT_LT(message.size(), 300u);
    }
    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(server.requests().empty());
    setenv("SDL_DISKAUDIOFILEIN", previous.c_str(), 1);
}

}  // namespace
}  // namespace tovrin
