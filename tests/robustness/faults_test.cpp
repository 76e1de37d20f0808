// Every fault of a service, a device, a file or a text, met by the whole program's worker pass:
// the console says what went wrong in one line (recognition failures say nothing), the screen,
// the history and "voice.mp3" end up as stated, nothing waits beyond its time-out, and the next
// pass runs (the microphone is opened again).
#include "robustness/rig.h"
#include "speaking/fake_tts_server.h"
#include "support/fake_https_server.h"
#include "support/test_ca.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::Attempt;
namespace fs = std::filesystem;

// Q and A are the two console lines of a pass that goes well: what was heard, then what was
// answered. The window shows the same reply under another prefix, hence the separate text below.
const std::string Q = std::string("YOU: ") + test::k_phrase;
const std::string A = std::string("Kalvex: ") + test::k_reply;
const std::string k_shown = std::string("TovrinAI: ") + test::k_reply;

// Peers that stand in for a service instead of the scenario's fake, kept for the case.
struct Peers {
    // The peers step changes these settings before the program is built from them. The owned
    // servers are destroyed after the program, because the test declares the peers first, so a
    // worker still running never loses its service.
    Settings& settings;
    test::FakeServices& services;
    std::unique_ptr<test::FakeServices> untrusted;
    std::unique_ptr<test::FakeHttpsServer> http;
    std::unique_ptr<test::FakeTtsServer> tts;
    // Where a redirect points ($TOVRIN_ELSEWHERE in the scenario): it records what reaches it.
    std::unique_ptr<test::FakeHttpsServer> elsewhere;
    // Plays the voice service whose first upgrade answer is a redirect; the server it points to is
    // then the one in `tts`.
    std::unique_ptr<test::FakeServices> redirecting;
};

// The tables below fill this aggregate by position, so a new field belongs at the end: one put in
// the middle would shift the values of the long rows. Rows with few values rely on the defaults,
// which describe a fault in the first pass and a good second one.
struct Case {
    const char* name;
    QJsonObject scenario;
    // The console lines of the passes; a line ending in '*' stands for any line that begins so.
    std::vector<std::string> lines;
    // The roles of each chat request's messages ('s'ystem, 'u'ser, 'a'ssistant), space apart.
    std::string roles;
    // The reply area when the conversation rests; nullopt: not looked at.
    std::optional<std::string> screen = k_shown;
    // Whether "voice.mp3" is still in the working folder after the last pass. It stays when the
    // mixer cannot load it, or when something that is not a speech file holds its name.
    bool speech_file_left = false;
    // Counts the passes that run to their end, the failing one included. The test waits for one
    // more to open the microphone, which shows that the worker survived the last of them.
    int passes = 2;
    // The hooks run at different moments: `peers` before the program exists, `before_start`
    // between its construction and the click on START, `check` after the common expectations.
    // `microphone` is asked once for each attempt.
    std::function<void(Peers&)> peers = {};
    std::function<Attempt(int attempt)> microphone = {};
    std::function<void(const QString& dir)> prepare = {};
    std::function<void(test::ProgramRig&)> before_start = {};
    std::function<void(test::ProgramRig&, Peers&)> check = {};
    bool bounded_memory = false;
    bool elsewhere = false;  // a second server for a redirect to point to
};

// GoogleTest prints a parameter through this operator when a case fails; without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

QJsonObject failing(const char* service, const char* failures) {
    return test::with_failures(test::base_scenario(), service, failures);
}

// Qt hands out JSON objects by value, so the changed part has to be inserted back into the
// scenario. A service that the scenario lacks starts as an empty object.
QJsonObject with(QJsonObject scenario, const char* service, const char* key, QJsonValue value) {
    QJsonObject part = scenario.value(QLatin1String(service)).toObject();
    part.insert(QLatin1String(key), value);
    scenario.insert(QLatin1String(service), part);
    return scenario;
}

// The replies are served in order: with {too long, k_reply} the first pass meets the long one and
// the second pass the usual one.
QJsonObject replying(std::initializer_list<QString> replies) {
    QJsonArray list;
    for (const QString& r : replies) {
        list.append(r);
    }
    return with(test::base_scenario(), "chat", "replies", list);
}

// "chat request failed: TLS failure: *" accepts that prefix with whatever follows, or with
// nothing, since the wording after it belongs to the TLS library. Without the star the whole line
// must be equal.
bool line_matches(const std::string& actual, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*') {
        return actual.starts_with(std::string_view(expected).substr(0, expected.size() - 1));
    }
    return actual == expected;
}

// Lines are cut at 200 bytes because some cases print replies of 20000 characters, which would
// bury the failure message.
std::string shown(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += "\n    " + (l.size() > 200 ? l.substr(0, 200) + "..." : l);
    }
    return out;
}

// For example, "ssu ssuau" means two requests: the first holds two system messages and the
// question; the second adds the earlier reply and the new question. In "ssu ssuu" the first
// question stayed in the history without an answer. No request at all gives an empty string.
std::string roles_of(const std::vector<QJsonObject>& chat_log) {
    std::string out;
    for (const QJsonObject& entry : chat_log) {
        if (!out.empty()) {
            out += ' ';
        }
        for (const QJsonValue& m : entry.value("body").toObject().value("messages").toArray()) {
            out += m.toObject().value("role").toString().toStdString().substr(0, 1);
        }
    }
    return out;
}

// The last word is cut to reach the exact length: repeated("abc", 7) gives "abcabca". The word
// must not be empty, or the loop would not end.
std::string repeated(std::string_view word, std::size_t length) {
    std::string out;
    while (out.size() < length) {
        out += word;
    }
    out.resize(length);
    return out;
}

// Written in the order in which `names_in` sorts, since the two lists are compared element by
// element.
const std::vector<std::string> k_assets{"TovrinAI.ico", "TovrinAI.jpg"};

// Hidden and system entries are listed too, so a partial file with a leading dot or a dangling
// link cannot go unnoticed. The byte order of the sort puts capitals before small letters:
// "TovrinAI.jpg" comes before "precious.txt".
std::vector<std::string> names_in(const QString& dir) {
    std::vector<std::string> names;
    for (const QString& n : QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                QDir::Hidden | QDir::System)) {
        names.push_back(n.toStdString());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// There may be more than one label of this name, so one visible label is enough. Qt reports a
// widget as visible only if its parents are shown as well.
bool picture_shown(test::ProgramRig& rig) {
    for (QLabel* l : rig.window().widget().findChildren<QLabel*>(QStringLiteral("label5"))) {
        if (l->isVisible()) {
            return true;
        }
    }
    return false;
}

class Fault : public ::testing::TestWithParam<Case> {};

// The steps depend on their order: first the servers, then the settings that point to them, then
// the program, then the click. Nothing is compared until the microphone is held in the pass after
// the last, because only then has the worker finished writing its lines, its requests and its
// speech file.
TEST_P(Fault, OneClearLineThenTheNextPass) {
    const Case& c = GetParam();
    std::unique_ptr<test::FakeHttpsServer> elsewhere;
    if (c.elsewhere) {
        // This server answers 200 with an empty object, so a redirect that was followed would
        // succeed in reaching it and be recorded. Its address goes into the environment before the
        // fake services are created, because their scenario names it as ${TOVRIN_ELSEWHERE}.
        elsewhere = std::make_unique<test::FakeHttpsServer>(
            [](const test::FakeRequest&) {
                return test::FakeResponse{200, "OK", {}, "{}"};
            },
            test::server_tls());
        qputenv("TOVRIN_ELSEWHERE", elsewhere->url(QString()).toEncoded());
    }
    test::FakeServices services(c.scenario);
    Settings settings = test::settings_for(services);
    // Filled by position: untrusted, http and tts start empty, then comes the second server, then
    // the redirecting one. Ownership of the second server moves here, so the local pointer is null
    // from now on.
    Peers peers{settings, services, nullptr, nullptr, nullptr, std::move(elsewhere), nullptr};
    if (c.peers) {
        c.peers(peers);
    }
    const int passes = c.passes;
    auto microphone = c.microphone;
    test::ProgramRig rig(settings,
                         [passes, microphone](int attempt) {
                             // Attempts count from 1. With two passes, attempts 1 and 2 play what
                             // the case wants and attempt 3 holds the microphone open, which stops
                             // the conversation at a known point for the checks.
                             if (attempt > passes) {
                                 return Attempt::hold;
                             }
                             return microphone ? microphone(attempt) : Attempt::phrase;
                         },
                         {c.prepare});
    if (c.before_start) {
        c.before_start(rig);
    }

    // The resting size is taken before the peak is reset, so what start-up used for a moment does
    // not count against the conversation.
    const long rss_before = test::process_state().rss_kib;
    test::reset_peak_rss();
    QElapsedTimer clock;
    clock.start();
    rig.click("btn");
    // Each pass waits at most for its three services' time-outs. A sanitizer slows the work
    // around them (a 50 MB answer read under TSan takes seconds), so there the bound is only a
    // guard against hanging.
    const auto limit = std::chrono::milliseconds(passes * 3 * 1500 + 3000);
    // The watchdog waits twice the bound, so that a pass that overruns is reported as such.
    ASSERT_TRUE(
        rig.microphone().wait_holding(passes + 1, test::k_sanitized ? 4 * limit : 2 * limit))
        << "the next pass did not begin; console:" << shown(rig.pass_lines());
    // Two passes may take 2 * 3 * 1500 + 3000 = 12000 ms, one pass 7500 ms. The bound does not
    // grow when a case lengthens its time-outs, so a flood must be ended by its cap well before
    // those run out. The watchdog above allows twice that, or four times in a sanitized build.
    if (!test::k_sanitized) {
        EXPECT_LT(clock.elapsed(), limit.count());
    }

    const auto lines = rig.pass_lines();
    // The counts are compared first, which keeps the loop within both lists; it stops at the first
    // line that differs.
    bool same = lines.size() == c.lines.size();
    for (std::size_t i = 0; same && i < lines.size(); ++i) {
        same = line_matches(lines[i], c.lines[i]);
    }
    EXPECT_TRUE(same) << "console:" << shown(lines) << "\nexpected:" << shown(c.lines);
    // This is the log of the scenario's own chat service. When a case sends the program to another
    // peer, or the connection is refused, nothing arrives here and the expected roles are empty.
    EXPECT_EQ(roles_of(services.log("chat")), c.roles);
    // The status is taken without following links, so a dangling link left under this name still
    // counts as a file. A plain exists() would follow it and report nothing there.
    EXPECT_EQ(fs::exists(fs::symlink_status(fs::path(rig.dir().toStdString()) / "voice.mp3")),
              c.speech_file_left);
    // A flag left set after a failed synthesis would make the listener return at once without
    // opening the microphone, and the conversation would go deaf.
    EXPECT_FALSE(rig.app().flags().speaking.is_set());
    if (c.screen) {
        // The window types the reply one character after another and can lag behind the worker, so
        // its text is waited for and not read once.
        EXPECT_TRUE(test::wait_until(
            [&] { return rig.reply_area()->toPlainText().toStdString() == *c.screen; }, 5s))
            << rig.reply_area()->toPlainText().left(200).toStdString();
    }
    // Both sizes are in KiB, so the allowance is 24 MiB above the resting size. That leaves room
    // for the 16 MiB of speech the program may hold, but not for a 50 MiB answer.
    if (c.bounded_memory && !test::k_sanitized) {
        // Far less than the 50 MB the peer sent: the answer was given up at the cap.
        EXPECT_LT(test::peak_rss_kib() - rss_before, 24 * 1024);
    }
    if (c.check) {
        c.check(rig, peers);
    }
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, and they must be unique within a suite.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// ---- services -------------------------------------------------------------------------------

void chat_refused(Peers& p) {
    // The address stays refused for the whole conversation, so both passes fail, unlike the faults
    // that a scenario gives to request 1 only.
    p.settings.chat_url = test::refused_url("https");
}
void speech_refused(Peers& p) {
    p.settings.speech_url = test::refused_url("https");
}
void tts_refused(Peers& p) {
    p.settings.tts_url = test::refused_url("wss");
}
// The peer takes a while to put 50 MB on the wire: time enough that only the cap can end it.
void patient(Peers& p) {
    p.settings.chat_timeout = p.settings.speech_timeout = p.settings.tts_timeout = 10s;
    p.settings.chat_connect_timeout = p.settings.speech_connect_timeout =
        p.settings.tts_connect_timeout = 5s;
}

// The untrusted server plays the same scenario as the usual one, so only its certificate can make
// the case fail. Returning the peers lets a case take the new server's address in the same
// expression.
Peers& with_untrusted(Peers& p) {
    p.untrusted = std::make_unique<test::FakeServices>(test::base_scenario(), false);
    return p;
}

// A redirect to the second server: nothing reaches it, not even a connection (so neither a key,
// the history nor the recording).
Case redirected(Case c) {
    // Setting the flag makes the test start the second server; without it the check would
    // dereference a null pointer. A check the case already had is replaced.
    c.elsewhere = true;
    c.check = [](test::ProgramRig&, Peers& p) {
        EXPECT_EQ(p.elsewhere->connections(), 0);
        EXPECT_TRUE(p.elsewhere->requests().empty());
    };
    return c;
}

// A peer that sends without end: only a bound on what is held ends it, the time-out being far.
Case hostile(Case c) {
    // Replaces the case's peers step, so a case that needs other settings has to call `patient`
    // itself and set them afterwards.
    c.peers = patient;
    c.bounded_memory = true;
    return c;
}

// A peer that sends without end what is read and dropped: only the time-out ends it, long
// enough for the memory it would cost, if it were held, to show.
Case lingering(Case c) {
    // The 4 s appear in the expected console line. Only the first request lingers, so the pass
    // after it still fits into the 12 s allowed for two.
    c.peers = [](Peers& p) { p.settings.chat_timeout = p.settings.speech_timeout = 4s; };
    c.bounded_memory = true;
    return c;
}

// What a chat failure at the first request looks like, then the next pass answered.
Case chat_case(const char* name, const char* failures, const std::string& line) {
    // The failed question is printed and stays in the history, so the second request carries both
    // questions without a reply between them: "ssuu". The window shows only the second pass's
    // reply.
    return Case{name, failing("chat", failures), {Q, line, Q, A}, "ssu ssuu"};
}
// A recognition failure says nothing; the next pass is heard.
Case speech_case(const char* name, const char* failures) {
    // The first pass ends before the chat service is asked, so just one request with one question
    // is logged.
    return Case{name, failing("speech", failures), {Q, A}, "ssu"};
}
Case tts_case(const char* name, const char* failures, const std::string& line) {
    // The reply was printed and kept before the voice failed, so the second request holds it:
    // "ssuau". A fault of the voice must cost neither the text on the screen nor the history.
    return Case{name, failing("tts", failures), {Q, A, line, Q, A}, "ssu ssuau"};
}

// The closing "(retry after 7 s)" comes from the header that the case sets, while "try again in
// 1s" belongs to the service's own message. The two differ, so the test shows that the header is
// what gets added.
const std::string k_rate_limited =
    "chat request failed: HTTP 429: Rate limit reached for model `llama-3.3-70b-versatile` in "
    "organization `org_fake` service tier `on_demand` on tokens per minute (TPM): Limit 12000, "
    "Used 11390, Requested 4351. Please try again in 1s. (retry after 7 s)";
const std::string k_too_large =
    "chat request failed: HTTP 413: Request too large for model `llama-3.3-70b-versatile` in "
    "organization `org_fake` service tier `on_demand` on tokens per minute (TPM): Limit 12000, "
    "Requested 14137, please reduce your message size and try again.";
// Shared by the cases in which the connection ends before the upgrade is answered, at a close in
// mid-stream and at an abrupt drop: the program reports the three alike.
const std::string k_tts_closed =
    "speech synthesis failed: the service closed the connection before the speech was complete";

// Where the service cannot be reached or is not trusted, both passes print the same failure, no
// request is logged and the reply area stays empty. The other rows break request 1 only, so their
// second pass must be answered as usual.
INSTANTIATE_TEST_SUITE_P(
    Chat, Fault,
    ::testing::Values(
        Case{"Refused",
             test::base_scenario(),
             {Q, "chat request failed: connection refused", Q,
              "chat request failed: connection refused"},
             "",
             "",
             false,
             2,
             chat_refused},
        Case{"UntrustedCertificate",
             test::base_scenario(),
             {Q, "chat request failed: TLS failure: *", Q, "chat request failed: TLS failure: *"},
             "",
             "",
             false,
             2,
             [](Peers& p) { p.settings.chat_url = with_untrusted(p).untrusted->url("chat"); },
             {},
             {},
             {},
             [](test::ProgramRig&, Peers& p) {
                 EXPECT_TRUE(p.untrusted->log("chat").empty());  // no fallback, nothing sent
             }},
        chat_case("Unauthorized", R"([{"request":1,"status":401}])",
                  "chat request failed: HTTP 401: Invalid API Key"),
        chat_case("ForbiddenByTheFrontEnd",
                  R"([{"request":1,"status":403,)"
                  R"("body":"<html><title>Attention Required! | Cloudflare</title></html>"}])",
                  "chat request failed: HTTP 403: Forbidden"),
        chat_case("TooLarge", R"([{"request":1,"status":413}])", k_too_large),
        chat_case("RateLimited", R"([{"request":1,"status":429,"headers":{"retry-after":"7"}}])",
                  k_rate_limited),
        chat_case("ServerError", R"([{"request":1,"status":500}])",
                  "chat request failed: HTTP 500: Internal Server Error"),
        chat_case("Unavailable", R"([{"request":1,"status":503}])",
                  "chat request failed: HTTP 503: Service Unavailable"),
        chat_case("MalformedBody", R"([{"request":1,"status":200,"body":"{\"choices\": ["}])",
                  "chat request failed: malformed response"),
        chat_case("ClosedMidBody", R"([{"request":1,"action":"close_mid_body"}])",
                  "chat request failed: the server closed the connection mid-response"),
        [] {
            // 52428800 bytes are 50 MiB against a cap of 1024 KiB, so the program has to give up
            // after about a fiftieth of the answer. The longer time-outs keep a slow transfer from
            // ending the request first and changing the message.
            Case c = chat_case("FiftyMegabytes",
                               R"([{"request":1,"action":"huge_body","size":52428800}])",
                               "chat request failed: the response is larger than 1024 KiB");
            c.peers = patient;
            c.bounded_memory = true;
            return c;
        }(),
        chat_case("NeverAnswers", R"([{"request":1,"action":"stall"}])",
                  "chat request failed: timed out after 1.5 s"),
        // Sent once: a request is never sent again on a connection of its own.
        chat_case("ClosesWithoutAnswering", R"([{"request":1,"action":"close"}])",
                  "chat request failed: the server closed the connection"),
        redirected(
            chat_case("RedirectedElsewhere",
                      R"([{"request":1,"action":"redirect",)"
                      R"("location":"${TOVRIN_ELSEWHERE}/openai/v1/chat/completions"}])",
                      "chat request failed: HTTP 307: redirected to 127.0.0.1, not followed")),
        hostile(chat_case("EndlessHeader", R"([{"request":1,"action":"endless_header"}])",
                          "chat request failed: the response head is larger than 64 KiB")),
        lingering(chat_case("EndlessChunkLine", R"([{"request":1,"action":"endless_chunk_line"}])",
                            "chat request failed: timed out after 4 s")),
        hostile(chat_case("FiftyMegabytesInChunks",
                          R"([{"request":1,"action":"huge_body","size":52428800,"chunked":true}])",
                          "chat request failed: the response is larger than 1024 KiB"))),
    case_name);

// In the first two rows recognition fails in both passes, so there are no lines, no chat requests
// and no reply. What shows that the passes ran is the third opening of the microphone, which the
// test waits for.
INSTANTIATE_TEST_SUITE_P(
    Speech, Fault,
    ::testing::Values(
        Case{"Refused", test::base_scenario(), {}, "", "", false, 2, speech_refused},
        Case{"UntrustedCertificate",
             test::base_scenario(),
             {},
             "",
             "",
             false,
             2,
             [](Peers& p) { p.settings.speech_url = with_untrusted(p).untrusted->url("speech"); },
             {},
             {},
             {},
             [](test::ProgramRig&, Peers& p) { EXPECT_TRUE(p.untrusted->log("speech").empty()); }},
        speech_case("Unauthorized", R"([{"request":1,"status":401}])"),
        speech_case("Forbidden", R"([{"request":1,"status":403}])"),
        speech_case("TooLarge", R"([{"request":1,"status":413}])"),
        speech_case("RateLimited", R"([{"request":1,"status":429,"headers":{"retry-after":"7"}}])"),
        speech_case("ServerError", R"([{"request":1,"status":500}])"),
        speech_case("Unavailable", R"([{"request":1,"status":503}])"),
        speech_case("MalformedBody",
                    R"([{"request":1,"status":200,"body":"<html>Bad Gateway</html>"}])"),
        speech_case("ClosedMidBody", R"([{"request":1,"action":"close_mid_body"}])"),
        [] {
            // The cap leaves no trace on the console here, since recognition failures are silent.
            // The time bound and the memory bound are what show that the answer was cut short.
            Case c = speech_case("FiftyMegabytes",
                                 R"([{"request":1,"action":"huge_body","size":52428800}])");
            c.peers = patient;
            c.bounded_memory = true;
            return c;
        }(),
        speech_case("NeverAnswers", R"([{"request":1,"action":"stall"}])"),
        speech_case("ClosesWithoutAnswering", R"([{"request":1,"action":"close"}])"),
        redirected(speech_case("RedirectedElsewhere",
                               R"([{"request":1,"action":"redirect","status":308,)"
                               R"("location":"${TOVRIN_ELSEWHERE}/speech-api/v2/recognize"}])")),
        hostile(speech_case("EndlessHeader", R"([{"request":1,"action":"endless_header"}])")),
        lingering(speech_case("EndlessChunkLine",
                              R"([{"request":1,"action":"endless_chunk_line"}])")),
        hostile(speech_case("FiftyMegabytesInChunks",
                            R"([{"request":1,"action":"huge_body","size":52428800,)"
                            R"("chunked":true}])"))),
    case_name);

// A binary message of 50 MB on the first synthesis, speech after. In a sanitized build this
// fake, instrumented too, takes longer to send 50 MB than any time-out; 4 MB are past the cap
// just the same.
void tts_fifty_megabytes(Peers& p) {
    QFile blip(qEnvironmentVariable("TOVRIN_BLIP_MP3"));
    blip.open(QIODevice::ReadOnly);
    const QByteArray mp3 = blip.readAll();
    // The handler is stored as a copyable function and an atomic cannot be copied, so the counter
    // is shared: copies of the handler then count the same connections.
    auto served = std::make_shared<std::atomic<int>>(0);
    p.tts = std::make_unique<test::FakeTtsServer>(
        [mp3, served](const test::UpgradeRequest&) {
            test::Script script;
            if ((*served)++ == 0) {
                // The stall after the big message keeps the server from closing, so the program
                // has to end the connection itself. 50 << 20 is 50 MiB and 4 << 20 is 4 MiB, both
                // beyond the cap of 1024 KiB.
                script.messages = {test::ServerMessage::text(test::service_text("turn.start")),
                                   test::ServerMessage::binary(test::audio_frame(
                                       QByteArray(test::k_sanitized ? 4 << 20 : 50 << 20, '\xff'))),
                                   test::ServerMessage::stall()};
            } else {
                script.messages = test::spoken_reply(mp3, {static_cast<int>(mp3.size())});
            }
            return script;
        },
        test::server_tls());
    p.settings.tts_url = p.tts->url();
    patient(p);
}

// The voice's address answers the upgrade with a redirect to another server, which records
// whatever reaches it; the next synthesis is answered where it was asked.
std::function<void(Peers&)> tts_redirected(int status) {
    // The status is captured by value because the returned function runs long after this call has
    // ended.
    return [status](Peers& p) {
        // The target server is started first, since its address goes into the Location header of
        // the failure built next. Its script is empty because no connection should get that far.
        p.tts = std::make_unique<test::FakeTtsServer>(
            [](const test::UpgradeRequest&) { return test::Script{}; }, test::server_tls());
        // Only request 1 is redirected. The second pass asks the original address again and is
        // answered there, which shows that the redirect was not remembered either.
        const QJsonArray failures{
            QJsonObject{{"request", 1},
                        {"status", status},
                        {"headers", QJsonObject{{"Location", p.tts->url().toString()}}}}};
        p.redirecting = std::make_unique<test::FakeServices>(test::with_failures(
            test::base_scenario(), "tts", QJsonDocument(failures).toJson().constData()));
        p.settings.tts_url = p.redirecting->url("tts");
    };
}

// Two handshakes at the redirecting service are the redirected one and that of the next pass. A
// third would mean that the program had tried again after the redirect, and a single one that the
// second pass had gone elsewhere.
void nothing_reached_the_other_server(test::ProgramRig&, Peers& p) {
    EXPECT_TRUE(p.tts->connections().empty());
    EXPECT_TRUE(p.tts->head_targets().empty());
    int handshakes = 0;
    for (const QJsonObject& entry : p.redirecting->log("tts")) {
        handshakes += entry.value("event").toString() == QLatin1String("handshake") ? 1 : 0;
    }
    EXPECT_EQ(handshakes, 2);
}

// Nothing but the assets is left in the working folder: no speech file, no partial one.
void nothing_left_on_disk(test::ProgramRig& rig, Peers&) {
    // The second pass did speak, so this also shows that its finished speech file was removed
    // after use.
    EXPECT_EQ(names_in(rig.dir()), k_assets);
}

// Sets the peers step, the memory bound and the disk check together. A case that replaces the
// peers step afterwards keeps the other two but has to call `patient` again.
Case tts_flood_case(const char* name, const char* failures, const std::string& line) {
    Case c = tts_case(name, failures, line);
    c.peers = patient;
    c.bounded_memory = true;
    c.check = nothing_left_on_disk;
    return c;
}

// Each printed reply stays on the screen and in the history whatever the voice does. A refusal
// with HTTP 403 is tried once more within the same pass: refused once, it leaves no line at all;
// with requests 1 and 2 refused, the first pass fails and request 3 serves the second.
INSTANTIATE_TEST_SUITE_P(
    Synthesis, Fault,
    ::testing::Values(
        Case{"Refused",
             test::base_scenario(),
             {Q, A, "speech synthesis failed: connection refused", Q, A,
              "speech synthesis failed: connection refused"},
             "ssu ssuau",
             k_shown,
             false,
             2,
             tts_refused},
        Case{"UntrustedCertificate",
             test::base_scenario(),
             {Q, A, "speech synthesis failed: TLS failure: *", Q, A,
              "speech synthesis failed: TLS failure: *"},
             "ssu ssuau",
             k_shown,
             false,
             2,
             [](Peers& p) { p.settings.tts_url = with_untrusted(p).untrusted->url("tts"); },
             {},
             {},
             {},
             [](test::ProgramRig&, Peers& p) { EXPECT_TRUE(p.untrusted->log("tts").empty()); }},
        tts_case("Unauthorized", R"([{"request":1,"status":401}])",
                 "speech synthesis failed: the service refused the connection (HTTP 401)"),
        tts_case("TooLarge", R"([{"request":1,"status":413}])",
                 "speech synthesis failed: the service refused the connection (HTTP 413)"),
        tts_case("RateLimited", R"([{"request":1,"status":429,"headers":{"retry-after":"7"}}])",
                 "speech synthesis failed: the service refused the connection (HTTP 429)"),
        tts_case("ServerError", R"([{"request":1,"status":500}])",
                 "speech synthesis failed: the service refused the connection (HTTP 500)"),
        tts_case("Unavailable", R"([{"request":1,"status":503}])",
                 "speech synthesis failed: the service refused the connection (HTTP 503)"),
        Case{"ForbiddenOnceThenOnItsClock",
             failing("tts", R"([{"request":1,"action":"refuse"}])"),
             {Q, A, Q, A},
             "ssu ssuau"},
        tts_case("ForbiddenTwice", R"([{"request":[1,2],"action":"refuse"}])",
                 "speech synthesis failed: the service refused the connection twice (HTTP 403), "
                 "even on its own clock; the TOVRINAI_TTS_VERSION setting may be out of date"),
        tts_case("NoAudio", R"([{"request":1,"action":"no_audio"}])",
                 "speech synthesis failed: no audio received"),
        tts_case("ShortFrame", R"([{"request":1,"action":"malformed_frame","frame":"short"}])",
                 "speech synthesis failed: malformed audio from the service: *"),
        tts_case("FrameShorterThanItsHeader",
                 R"([{"request":1,"action":"malformed_frame","frame":"bad_length"}])",
                 "speech synthesis failed: malformed audio from the service: *"),
        tts_case("FrameOfAnotherPath",
                 R"([{"request":1,"action":"malformed_frame","frame":"wrong_path"}])",
                 "speech synthesis failed: malformed audio from the service: *"),
        tts_case("EmptyAudioFrame",
                 R"([{"request":1,"action":"malformed_frame","frame":"empty_audio"}])",
                 "speech synthesis failed: malformed audio from the service: *"),
        tts_case("NoTurnEnd", R"([{"request":1,"action":"no_turn_end"}])",
                 "speech synthesis failed: timed out after 1.5 s"),
        tts_case("NeverAnswersTheUpgrade", R"([{"request":1,"action":"stall"}])",
                 "speech synthesis failed: could not connect within 1 s"),
        tts_case("ClosesWithoutAnswering", R"([{"request":1,"action":"close"}])", k_tts_closed),
        tts_case("ClosesMidStream", R"([{"request":1,"action":"close_mid_stream"}])", k_tts_closed),
        tts_case("DropsTheConnectionMidStream", R"([{"request":1,"action":"abort_mid_stream"}])",
                 k_tts_closed),
        Case{"FiftyMegabyteMessage",
             test::base_scenario(),
             {Q, A, "speech synthesis failed: the service sent a message larger than 1024 KiB", Q,
              A},
             "ssu ssuau",
             k_shown,
             false,
             2,
             tts_fifty_megabytes},
        Case{"MovedPermanently",
             test::base_scenario(),
             {Q, A,
              "speech synthesis failed: the service redirected the connection (HTTP 301); the "
              "redirect was not followed",
              Q, A},
             "ssu ssuau",
             k_shown,
             false,
             2,
             tts_redirected(301),
             {},
             {},
             {},
             nothing_reached_the_other_server},
        Case{"RedirectedElsewhere",
             test::base_scenario(),
             {Q, A,
              "speech synthesis failed: the service redirected the connection (HTTP 307); the "
              "redirect was not followed",
              Q, A},
             "ssu ssuau",
             k_shown,
             false,
             2,
             tts_redirected(307),
             {},
             {},
             {},
             nothing_reached_the_other_server},
        [] {
            Case c = tts_flood_case("EndlessUpgradeHeader",
                                    R"([{"request":1,"action":"endless_header"}])",
                                    "speech synthesis failed: the service answered the "
                                    "connection with a header too large to read");
            // Qt reads the header in a busy stretch that, under a sanitizer, may outlast the
            // usual connection time-out; only the header's size must end the connection.
            c.peers = [](Peers& p) {
                // `patient` also sets the connection time-out, to 5 s, so the longer one has to be
                // assigned after it.
                patient(p);
                p.settings.tts_connect_timeout = 10s;
            };
            return c;
        }(),
        tts_flood_case("EndlessUpgradeStatusLine",
                       R"([{"request":1,"action":"endless_status_line"}])",
                       "speech synthesis failed: could not connect within 5 s"),
        [] {
            Case c = tts_flood_case("AudioFlood", R"([{"request":1,"action":"audio_flood"}])",
                                    "speech synthesis failed: the speech is larger than 16 MiB");
            // 16 MiB through an instrumented fake and client take a while under a sanitizer.
            c.peers = [](Peers& p) {
                patient(p);
                // In an ordinary build this repeats the 10 s of `patient`. The 30 s of a sanitized
                // build still fit into its watchdog, which is four times 12 s.
                p.settings.tts_timeout = test::k_sanitized ? 30s : 10s;
            };
            return c;
        }()),
    case_name);

// ---- devices --------------------------------------------------------------------------------

std::function<Attempt(int)> first_attempt(Attempt what) {
    // Gives the first pass the faulty microphone and the later ones a spoken phrase. The test asks
    // it only for attempts within the case's passes, so it never has to hold the microphone
    // itself.
    return [what](int attempt) { return attempt == 1 ? what : Attempt::phrase; };
}

// An attempt without a phrase is a pass as well: of two passes only the second reaches the chat
// service, so there is one question, one answer and "ssu". The unplayable speech is set for the
// service as a whole, so it fails in both passes and its file stays in the folder.
INSTANTIATE_TEST_SUITE_P(
    Devices, Fault,
    ::testing::Values(Case{"NoMicrophone",
                           test::base_scenario(),
                           {"cannot open the microphone: no capture device", Q, A},
                           "ssu",
                           k_shown,
                           false,
                           2,
                           {},
                           first_attempt(Attempt::no_device)},
                      Case{"MicrophoneFailsMidPhrase",
                           test::base_scenario(),
                           {"the microphone stopped working", Q, A},
                           "ssu",
                           k_shown,
                           false,
                           2,
                           {},
                           first_attempt(Attempt::fails)},
                      Case{"NothingSaid",
                           test::base_scenario(),
                           {Q, A},
                           "ssu",
                           k_shown,
                           false,
                           2,
                           {},
                           first_attempt(Attempt::silence)},
                      // The voice sends something that is no MP3 (a JPEG) for every reply.
                      Case{"SpeechTheMixerCannotPlay",
                           with(test::base_scenario(), "tts", "audio",
                                qEnvironmentVariable("TOVRINAI_ASSETS") + "/TovrinAI.jpg"),
                           {Q, A, "cannot load the speech file: *", Q, A,
                            "cannot load the speech file: *"},
                           "ssu ssuau",
                           k_shown,
                           true}),
    case_name);

// ---- files ----------------------------------------------------------------------------------

void write_file(const QString& path, const QByteArray& content) {
    // The assertion marks the test as failed but returns from this helper only; the hook that
    // called it goes on.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// The marker makes a vanished file fail the comparison with a readable text, where an empty result
// could be taken for an empty file.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// The speech file is put in place under its final name, so these cases occupy that name, take the
// folder away or spoil the picture beside it. The conversation goes on in each of them: at worst
// the speech is lost, while the reply is still printed and shown.
INSTANTIATE_TEST_SUITE_P(
    Files, Fault,
    ::testing::Values(
        Case{"SpeechFileIsAFolder",
             test::base_scenario(),
             {Q, A, "speech synthesis failed: cannot put the speech file in place: Is a directory",
              Q, A, "speech synthesis failed: cannot put the speech file in place: Is a directory"},
             "ssu ssuau",
             k_shown,
             true,
             2,
             {},
             {},
             [](const QString& dir) {
                 // The file inside makes the folder worth keeping: a program that cleared the name
                 // by deleting what it found there would lose it, and the check below would show
                 // that.
                 QDir(dir).mkdir("voice.mp3");
                 write_file(dir + "/voice.mp3/notes.txt", "mine");
             },
             {},
             [](test::ProgramRig& rig, Peers&) {
                 // The folder and what it holds stay; no partial speech file is left beside it.
                 EXPECT_EQ(read_file(rig.dir() + "/voice.mp3/notes.txt"), "mine");
                 EXPECT_EQ(names_in(rig.dir()),
                           (std::vector<std::string>{"TovrinAI.ico", "TovrinAI.jpg", "voice.mp3"}));
             }},
        Case{"SpeechFileIsALink",
             test::base_scenario(),
             {Q, A, Q, A},
             "ssu ssuau",
             k_shown,
             false,
             2,
             {},
             {},
             [](const QString& dir) {
                 write_file(dir + "/precious.txt", "keep me");
                 // The target is written first, with known content. If the program opened
                 // "voice.mp3" for writing through the link, the speech would land in precious.txt
                 // and overwrite it.
                 QFile::link(dir + "/precious.txt", dir + "/voice.mp3");
             },
             {},
             [](test::ProgramRig& rig, Peers&) {
                 // The link was replaced, never written through; the file it named is untouched.
                 EXPECT_EQ(read_file(rig.dir() + "/precious.txt"), "keep me");
                 // After two spoken passes neither the link nor a speech file is left, and the
                 // file the link named is still there under its own name.
                 EXPECT_EQ(
                     names_in(rig.dir()),
                     (std::vector<std::string>{"TovrinAI.ico", "TovrinAI.jpg", "precious.txt"}));
             }},
        // Nothing can be written where the program runs: the working folder was removed after
        // start-up. The picture cannot be read at START either.
        Case{"WorkingFolderGone",
             test::base_scenario(),
             {Q, A, "speech synthesis failed: cannot write the speech file: *", Q, A,
              "speech synthesis failed: cannot write the speech file: *"},
             "ssu ssuau",
             k_shown,
             false,
             2,
             {},
             {},
             {},
             [](test::ProgramRig& rig) { ASSERT_TRUE(QDir(rig.dir()).removeRecursively()); },
             [](test::ProgramRig& rig, Peers&) { EXPECT_FALSE(picture_shown(rig)); }},
        // Start-up does not read the picture; START does, and goes on without it.
        Case{"PictureMissing",
             test::base_scenario(),
             {Q, A, Q, A},
             "ssu ssuau",
             k_shown,
             false,
             2,
             {},
             {},
             [](const QString& dir) { ASSERT_TRUE(QFile::remove(dir + "/TovrinAI.jpg")); },
             {},
             [](test::ProgramRig& rig, Peers&) { EXPECT_FALSE(picture_shown(rig)); }},
        Case{"PictureCorruptAtStart",
             test::base_scenario(),
             {Q, A, Q, A},
             "ssu ssuau",
             k_shown,
             false,
             2,
             {},
             {},
             {},
             [](test::ProgramRig& rig) {
                 // Written after start-up and before START, so the good picture was still there
                 // when the program was built. The file exists and can be opened, which makes this
                 // a failure to decode, unlike the missing picture above.
                 write_file(rig.dir() + "/TovrinAI.jpg", "\xff\xd8 this is not a picture");
             },
             [](test::ProgramRig& rig, Peers&) { EXPECT_FALSE(picture_shown(rig)); }}),
    case_name);

// ---- texts ----------------------------------------------------------------------------------

// A reply with a terminal escape, a bell, a line break, a tab, a NUL and a DEL.
const std::string k_controls = std::string("red\x1b[31malert\x07\r\nnext\tline") + '\0' + "end\x7f";
// What the voice reads of it: the control characters other than tab and line breaks become
// spaces (and XML reads the line break CR LF as LF).
const std::string k_controls_spoken = std::string("red [31malert \nnext\tline end\x7f");

// Pasted unescaped into the speech document, this would close its elements and open a second one.
// The "&amp;" must come through as those five characters and not turn into a bare ampersand, so
// escaping has to happen exactly once.
const std::string k_hostile = "Tom & Jerry <3 </prosody></voice></speak><speak> &amp; 'x' \"y\"";
const std::string k_long_transcript = repeated("what is the capital of france ", 10'000);

// The conversion takes the string's length and not a terminator, so the NUL inside k_controls and
// the text after it survive.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// What typing one more character costs the GUI thread (layout and paint) when the reply area
// already holds a reply as long as the cap allows; the median of 21.
double typing_cost_at_the_cap_ms(QTextEdit* area) {
    // The first layout of the 20000 characters is done by the events processed next, outside the
    // measurement, so only the cost of the added characters is counted.
    area->setPlainText(q(repeated("just long enough ", 20'000)));
    QCoreApplication::processEvents();
    std::vector<double> costs;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer clock;
        clock.start();
        // A cursor of its own writes at the end of the document without moving the one the user
        // sees. Processing the events within the timed part brings the layout and the pending
        // paint into the figure.
        QTextCursor cursor(area->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringLiteral("x"));
        QCoreApplication::processEvents();
        costs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    // Element 10 of 21 has ten values on either side, so a few slow rounds on a busy machine do
    // not move the result. nth_element puts just that one in place, which is cheaper than a full
    // sort.
    std::nth_element(costs.begin(), costs.begin() + 10, costs.end());
    return costs[10];
}

// The log of the voice service holds other events too, such as handshakes; counting entries
// without this filter would count more than the spoken pieces.
std::vector<QJsonObject> syntheses(const std::vector<QJsonObject>& tts_log) {
    std::vector<QJsonObject> out;
    for (const QJsonObject& e : tts_log) {
        if (e.value("event").toString() == QLatin1String("synthesis")) {
            out.push_back(e);
        }
    }
    return out;
}

// A chat service whose reply is not valid UTF-8.
void chat_invalid_utf8(Peers& p) {
    // The bytes FF and FE occur in no valid UTF-8 text, while the JSON around them is well formed,
    // so the encoding alone must make the response malformed. The scenario's own chat service is
    // never asked, hence the empty roles.
    p.http = std::make_unique<test::FakeHttpsServer>(
        [](const test::FakeRequest&) {
            return test::FakeResponse{
                200,
                "OK",
                {{"Content-Type", "application/json"}},
                "{\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\","
                "\"content\":\"caf\xff\xfe au lait\"}}]}"};
        },
        test::server_tls());
    p.settings.chat_url = p.http->url(QStringLiteral("/openai/v1/chat/completions"));
}

// A recognition service whose transcript is not valid UTF-8.
void speech_invalid_utf8(Peers& p) {
    // The answer has two JSON lines, an empty result and then the transcript. The bad bytes are in
    // the second, so the program must neither stop at the first nor accept a damaged transcript.
    p.http = std::make_unique<test::FakeHttpsServer>(
        [](const test::FakeRequest&) {
            return test::FakeResponse{
                200,
                "OK",
                {{"Content-Type", "application/json; charset=utf-8"}},
                "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":"
                "\"caf\xff\xfe\"}],\"final\":true}],\"result_index\":0}\n"};
        },
        test::server_tls());
    p.settings.speech_url = p.http->url(QStringLiteral("/speech-api/v2/recognize"));
}

// A voice whose text message is not valid UTF-8.
void tts_invalid_utf8(Peers& p) {
    p.tts = std::make_unique<test::FakeTtsServer>(
        [](const test::UpgradeRequest&) {
            test::Script script;
            // After the bad message the server stays silent with the connection open. A program
            // that ignored the message would print a time-out instead of the line the case
            // expects.
            script.messages = {
                test::ServerMessage::text(test::service_text("turn.start", "{\"x\":\"\xff\xfe\"}")),
                test::ServerMessage::stall()};
            return script;
        },
        test::server_tls());
    p.settings.tts_url = p.tts->url();
}

// A reply of 100000 characters is refused and leaves no trace in the history, "ssuu"; one of
// exactly 20000 is accepted and kept, "ssuau". For the emoji the console and the window differ on
// purpose in the expectations: the console line ends after the prefix, while the window shows
// them.
INSTANTIATE_TEST_SUITE_P(
    Texts, Fault,
    ::testing::Values(
        Case{"ReplyBeyondTheCap",
             replying({q(repeated("far too long ", 100'000)), test::k_reply}),
             {Q, "chat request failed: the reply is longer than 20000 characters", Q, A},
             "ssu ssuu"},
        Case{"ReplyAtTheCap",
             replying({q(repeated("just long enough ", 20'000)), test::k_reply}),
             {Q, "Kalvex: " + repeated("just long enough ", 20'000), Q, A},
             "ssu ssuau",
             k_shown,
             false,
             2,
             {},
             {},
             {},
             {},
             [](test::ProgramRig& rig, Peers& p) {
                 // Five pieces of at most 4096 bytes for the voice, then the next reply.
                 const auto said = syntheses(p.services.log("tts"));
                 // 20000 bytes in pieces of at most 4096 need five, as four hold only 16384; the
                 // usual reply of the second pass is the sixth synthesis.
                 ASSERT_EQ(said.size(), 6u);
                 EXPECT_TRUE(said[0].value("text").toString().startsWith("just long enough"));
                 // Typed to its end, the longest reply still leaves the window free between
                 // two characters. The 16 ms target is typing_bench's to measure; on a loaded
                 // machine this only guards, with a wide margin, against a stall.
                 if (!test::k_sanitized) {
                     // The measurement replaces the text of the reply area, so it has to come
                     // after the screen was compared, as it does here.
                     EXPECT_LT(typing_cost_at_the_cap_ms(rig.reply_area()), 100.0);
                 }
             }},
        Case{"ControlCharacters",
             replying({q(k_controls)}),
             {Q, "Kalvex: " + k_controls},
             "ssu",
             std::nullopt,
             false,
             1,
             {},
             {},
             {},
             {},
             [](test::ProgramRig& rig, Peers& p) {
                 const auto said = syntheses(p.services.log("tts"));
                 ASSERT_EQ(said.size(), 1u);
                 // The escape, the bell and the NUL each become one space and CR LF becomes LF, so
                 // "alert", bell, CR LF, "next" is read as "alert", space, LF, "next". The tab
                 // stays, and so does the DEL at the end.
                 EXPECT_EQ(said[0].value("text").toString(), q(k_controls_spoken));
                 // The fake records how it answered each synthesis; "audio" here means that it
                 // accepted the document and sent speech.
                 EXPECT_TRUE(said[0].value("answer").toString().startsWith("audio"));
                 // Typed in the window as it came, one character after another.
                 EXPECT_TRUE(test::wait_until(
                     [&] { return rig.reply_area()->toPlainText().startsWith("TovrinAI: red"); },
                     5s))
                     << rig.reply_area()->toPlainText().left(200).toStdString();
             }},
        Case{"InvalidUtf8FromTheChatService",
             test::base_scenario(),
             {Q, "chat request failed: malformed response"},
             "",
             "",
             false,
             1,
             chat_invalid_utf8},
        Case{"InvalidUtf8FromTheSpeechService",
             test::base_scenario(),
             {},
             "",
             "",
             false,
             2,
             speech_invalid_utf8},
        Case{"InvalidUtf8FromTheVoice",
             test::base_scenario(),
             {Q, A, "speech synthesis failed: the service sent a text message that is not UTF-8"},
             "ssu",
             k_shown,
             false,
             1,
             tts_invalid_utf8},
        Case{"OnlyEmoji",
             replying({QString::fromUtf8("\U0001F621\U0001F389")}),
             {Q, "Kalvex: ", "speech synthesis failed: nothing to say"},
             "ssu",
             "TovrinAI: \U0001F621\U0001F389",
             false,
             1,
             {},
             {},
             {},
             {},
             // Nothing to say: the voice is not even asked.
             [](test::ProgramRig&, Peers& p) { EXPECT_TRUE(p.services.log("tts").empty()); }},
        Case{"SsmlHostile",
             replying({q(k_hostile)}),
             {Q, "Kalvex: " + k_hostile},
             "ssu",
             "TovrinAI: " + k_hostile,
             false,
             1,
             {},
             {},
             {},
             {},
             // The voice reads the text as it is; nothing in it changed the document.
             [](test::ProgramRig&, Peers& p) {
                 const auto said = syntheses(p.services.log("tts"));
                 ASSERT_EQ(said.size(), 1u);
                 // Equality with the original shows both that the markup was escaped and that the
                 // service read it back as plain text; a single synthesis shows that no second
                 // document was opened.
                 EXPECT_EQ(said[0].value("text").toString(), q(k_hostile));
                 EXPECT_TRUE(said[0].value("answer").toString().startsWith("audio"));
             }},
        Case{"LongTranscript",
             with(test::base_scenario(), "speech", "transcripts", QJsonArray{q(k_long_transcript)}),
             {"YOU: " + k_long_transcript, A},
             "ssu",
             k_shown,
             false,
             1,
             {},
             {},
             {},
             {},
             [](test::ProgramRig&, Peers& p) {
                 const auto asked = p.services.log("chat");
                 // The size is asserted before the element is used, as a missing request would
                 // make the index below run past the end of the list.
                 ASSERT_EQ(asked.size(), 1u);
                 // Index 2 is the question, after the two system messages. The 10000 characters
                 // must arrive uncut, since the cap of 20000 in the cases above is on the reply.
                 EXPECT_EQ(asked[0]["body"]["messages"][2]["content"].toString(),
                           q(k_long_transcript));
             }}),
    case_name);

}  // namespace
}  // namespace tovrin
