// The status line (setting `status`): what it says for each thing the program does or meets,
// through the whole program's real ports against the fake services, and that without the
// setting no such line exists. Every state it shows is also saved as a screenshot.
#include "robustness/rig.h"
#include "support/wait_until.h"
#include "ui/main_window.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::Attempt;

// Every text the line can show, by a name for its screenshot.
const std::map<std::string, std::string> k_texts = {
    {"home-no-key",
     "No chat key: set GROQ_API_KEY to a key from the chat service\u2019s console, then start "
     "TovrinAI again."},
    {"calibrating", "Getting ready: measuring the room\u2019s noise\u2026"},
    {"listening", "Listening: speak now."},
    {"hearing", "Hearing you\u2026"},
    {"recognising", "Working out what you said\u2026"},
    {"thinking", "Thinking\u2026"},
    {"speaking", "Speaking\u2026"},
    {"stopped", "Stopped. Press >>BACK to go home, then START to talk again."},
    {"no-microphone",
     "Can\u2019t use the microphone: check that one is plugged in and allowed. Trying "
     "again\u2026"},
    {"speech-unreachable",
     "Can\u2019t reach the speech-recognition service: check the internet connection."},
    {"not-understood", "Sorry, I didn\u2019t catch that. Please say it again."},
    {"chat-key",
     "The chat service has no key or refused it: set GROQ_API_KEY to a valid key, then start "
     "TovrinAI again."},
    {"rate-limited-7s", "The chat service is busy (rate limit): speak again in 7 s."},
    {"rate-limited-3s", "The chat service is busy (rate limit): speak again in 3 s."},
    {"rate-limited", "The chat service is busy (rate limit): wait a moment, then speak again."},
    {"too-long",
     "This conversation is too long for the chat service: press STOP, >>BACK and START to "
     "begin a new one."},
    {"chat-failing",
     "The chat service isn\u2019t answering: check the internet connection. TovrinAI keeps "
     "listening."},
    {"voice-failing",
     "The voice service failed, so this reply was not spoken. TovrinAI keeps listening."},
};

// Looks the text up with at(), so a name missing from k_texts throws instead of quietly comparing
// against an empty string. The reference points into the constant map and stays valid for the
// whole run.
const std::string& text(const std::string& name) {
    return k_texts.at(name);
}

// Turns short names into the full texts, keeping order and repeats, because the tests compare
// whole sequences: "calibrating" stands at both ends of an answered exchange.
std::vector<std::string> texts(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* n : names) {
        out.push_back(text(n));
    }
    return out;
}

// The failures are JSON text for one service, keyed by request number from 1: [{"request": 1,
// "status": 401}] makes the first request to that service fail with 401. Extra headers can go in
// the same object; a retry-after of 2.25 is expected to show as 3 s, rounded up so that the user
// is not told to speak too early.
QJsonObject failing(const char* service, const char* failures) {
    return test::with_failures(test::base_scenario(), service, failures);
}

// Finds the label by its object name and gives null when the window has none. The switched-off
// test relies on that null; the others need the setting on before they use the pointer.
QLabel* status_line(test::ProgramRig& rig) {
    return rig.window().widget().findChild<QLabel*>(QStringLiteral("status"));
}

// Records every text the line shows and saves the window once per text.
class Watcher {
public:
    // Holds a reference to the rig, so it must be declared after it and be destroyed first. Texts
    // set before this connection are not recorded, which is why a watcher made before START
    // collects just what follows.
    explicit Watcher(test::ProgramRig& rig) : m_rig(rig) {
        QObject::connect(&rig.window(), &MainWindow::status_changed, &m_context,
                         [this](const QString& t) { seen(t.toStdString()); });
    }
    const std::vector<std::string>& said() const { return m_said; }

private:
    // Runs once for each status_changed signal. The text is recorded before any early return, so
    // repeats and unknown texts still count in the sequence a test compares.
    void seen(const std::string& t) {
        m_said.push_back(t);
        // Works back from the text to its screenshot name. An empty line is called "empty", a text
        // from k_texts takes its key, and anything else leaves the name empty.
        std::string name = t.empty() ? "empty" : "";
        for (const auto& [n, known] : k_texts) {
            name = known == t ? n : name;
        }
        // The order matters: an unknown text stops at the first test and puts nothing in the set.
        // For a known one, insert() reports false the second time, so "calibrating" shown twice
        // gives two entries in m_said but one picture.
        if (name.empty() || !m_saved.insert(name).second) {
            return;
        }
        const QString dir = qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR", "screenshots");
        // Creates the missing parent directories too and succeeds when the directory is already
        // there, so it can run before each picture.
        QDir().mkpath(dir);
        // Grabs the window as it looks while the signal is being handled, giving for example
        // status-thinking.png. A later test that shows the same text writes to the same file name.
        m_rig.window().widget().grab().toImage().save(dir + "/status-" +
                                                      QString::fromStdString(name) + ".png");
    }

    test::ProgramRig& m_rig;
    QObject m_context;  // the connection ends with the watcher
    std::vector<std::string> m_said;
    // Names already pictured by this watcher; each test has its own watcher and starts with an
    // empty set.
    std::set<std::string> m_saved;
};

// One row of the table: what the services and the microphone do, and the exact texts that must
// result.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    QJsonObject scenario;
    std::vector<Attempt> attempts;  // later attempts hold
    // Must not be empty: the test also compares its last entry with the label.
    std::vector<std::string> said;  // every text the line showed after START, in order
    // Applied after the fake services' addresses and the status setting are in place, so a row can
    // override them, for example by clearing the key or turning on fast mode. Empty means no
    // change.
    std::function<void(Settings&)> settings = {};
};

// Lets GoogleTest print a failing row by its name instead of dumping the bytes of the structure.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

class StatusTable : public ::testing::TestWithParam<Case> {};

TEST_P(StatusTable, SaysWhatTheProgramDoesAndWhyItIsNotAnswering) {
    const Case& c = GetParam();
    // Declared before the rig so that it is destroyed after it; the program may still be talking
    // to the services while it shuts down.
    test::FakeServices services(c.scenario);
    Settings settings = test::settings_for(services);
    settings.status = true;
    if (c.settings) {
        c.settings(settings);
    }
    // The microphone script captures its own copy of the list, so it does not depend on the
    // lifetime of a local reference.
    const std::vector<Attempt> attempts = c.attempts;
    test::ProgramRig rig(settings, [attempts](int attempt) {
        // Attempts count from 1 and the vector from 0. With two scripted attempts, attempt 2 reads
        // index 1 and attempt 3 is past the end and holds.
        return attempt <= static_cast<int>(attempts.size())
                   ? attempts[static_cast<std::size_t>(attempt - 1)]
                   : Attempt::hold;
    });
    // Connected after the rig is built and before START, so the home screen's text stays out of
    // the recorded sequence.
    Watcher watcher(rig);
    rig.click("btn");
    // The first attempt beyond the script. Once the microphone holds there, every scripted attempt
    // is over and no further pass can add texts.
    const int holding = static_cast<int>(attempts.size()) + 1;
    ASSERT_TRUE(rig.microphone().wait_holding(holding, test::k_sanitized ? 60s : 20s));
    // What the holding attempt reported is on its way to the window.
    test::wait_until([&] { return watcher.said() == c.said; }, 2s);
    // The wait above may run out without failing the test; this comparison decides, and prints
    // both sequences when they differ.
    EXPECT_EQ(watcher.said(), c.said);
    // The signal and the label are separate outputs, so the label is checked against the last
    // expected text as well.
    EXPECT_EQ(status_line(rig)->text().toStdString(), c.said.back());
    EXPECT_TRUE(status_line(rig)->isVisible());
    // Reporting leaves the request as it was: fast mode still streams the reply.
    for (const QJsonObject& e : services.log("chat")) {
        // A missing "stream" field reads as false, so ordinary mode passes whether the field is
        // absent or false. Rows that send no chat request skip the loop.
        EXPECT_EQ(e["body"]["stream"].toBool(), settings.fast);
    }
}

// Each list includes what the final holding attempt shows. After an answer or silence that is
// "calibrating"; after a failure it adds nothing, because the failure text stays. In
// FailureStaysUntilAPhraseIsHeard, attempt 1 gives "no-microphone", the silent attempt 2 adds
// nothing, attempt 3 runs from "hearing" to "speaking", and attempt 4 holds at "calibrating".
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"Answered",
         test::base_scenario(),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking", "speaking",
                "calibrating"})},
        {"NothingSaid",
         test::base_scenario(),
         {Attempt::silence},
         texts({"calibrating", "listening", "calibrating"})},
        {"Switched",
         test::with_failures(
             [] {
                 QJsonObject s = test::base_scenario();
                 QJsonObject speech = s.value("speech").toObject();
                 // The recognised phrase is a command to switch persona, so the expected texts go
                 // from "recognising" straight to the next pass, with neither "thinking" nor
                 // "speaking".
                 speech.insert("transcripts", QJsonArray{"change personality to mean"});
                 // value().toObject() gave a copy, so the changed part must be put back or the
                 // scenario would keep its old transcripts.
                 s.insert("speech", speech);
                 return s;
             }(),
             "chat", "[]"),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "calibrating"})},
        // A failure stays while passes start again, until a phrase is heard.
        {"NoMicrophone",
         test::base_scenario(),
         {Attempt::no_device, Attempt::silence},
         texts({"no-microphone"})},
        // The device fails while it waits for speech.
        {"MicrophoneFails",
         test::base_scenario(),
         {Attempt::fails},
         texts({"calibrating", "listening", "no-microphone"})},
        {"FailureStaysUntilAPhraseIsHeard",
         test::base_scenario(),
         {Attempt::no_device, Attempt::silence, Attempt::phrase},
         texts({"no-microphone", "hearing", "recognising", "thinking", "speaking", "calibrating"})},
        {"NotUnderstood",
         [] {
             QJsonObject s = test::base_scenario();
             QJsonObject speech = s.value("speech").toObject();
             // An empty transcript stands for speech the service could not make out. The pass ends
             // before the chat service, so "thinking" is not expected.
             speech.insert("transcripts", QJsonArray{""});
             s.insert("speech", speech);
             return s;
         }(),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "not-understood"})},
        {"SpeechUnreachable",
         test::base_scenario(),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "speech-unreachable"}),
         [](Settings& s) { s.speech_url = test::refused_url("https"); }},
        {"NoChatKey",
         test::base_scenario(),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking", "chat-key"}),
         [](Settings& s) { s.groq_api_key.clear(); }},
        {"KeyRejected",
         failing("chat", R"([{"request": 1, "status": 401}])"),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking", "chat-key"})},
        {"RateLimitedWithAWait",
         failing("chat", R"([{"request": 1, "status": 429, "body": "{}",
                              "headers": {"retry-after": "7"}}])"),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking",
                "rate-limited-7s"})},
        {"RateLimitedWithAFractionOfASecondMore",
         failing("chat", R"([{"request": 1, "status": 429, "body": "{}",
                              "headers": {"retry-after": "2.25"}}])"),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking",
                "rate-limited-3s"})},
        {"RateLimitedWithAWaitThatIsNoNumber",
         failing("chat", R"([{"request": 1, "status": 429, "body": "{}",
                              "headers": {"retry-after": "gsk_0123456789abcdef"}}])"),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking", "rate-limited"})},
        {"ConversationTooLong",
         failing("chat", R"([{"request": 1, "status": 413}])"),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking", "too-long"})},
        {"ChatFailing",
         failing("chat", R"([{"request": 1, "status": 500}])"),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking", "chat-failing"})},
        {"VoiceFailing",
         failing("tts", R"([{"request": [1, 2, 3], "status": 500}])"),
         {Attempt::phrase},
         texts(
             {"calibrating", "listening", "hearing", "recognising", "thinking", "voice-failing"})},
        // Fast mode: thinking until the first sound, however the reply arrives.
        {"FastAnswered",
         test::base_scenario(),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking", "speaking",
                "calibrating"}),
         [](Settings& s) { s.fast = true; }},
        {"FastChatFailing",
         failing("chat", R"([{"request": 1, "status": 500}])"),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking", "chat-failing"}),
         [](Settings& s) { s.fast = true; }},
        {"FastVoiceFailing",
         failing("tts", R"([{"request": [1, 2, 3], "status": 500}])"),
         {Attempt::phrase},
         texts({"calibrating", "listening", "hearing", "recognising", "thinking", "voice-failing"}),
         [](Settings& s) { s.fast = true; }},
    };
    return all;
}

// The row's name replaces GoogleTest's default index, so a single row can be picked with a filter
// and adding a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Status, StatusTable, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// After STOP the line says so until >>BACK, whatever the pass still reports; home says nothing
// while a key is set; the settings and about screens have no status line.
TEST(StatusLine, StopHoldsUntilHomeAndOnlyHomeAndRunningShowIt) {
    // The stalled chat request keeps the pass in "thinking" long enough for STOP to land in the
    // middle of it, and later gives a failure that arrives after STOP.
    test::FakeServices services(failing("chat", R"([{"request": 1, "action": "stall"}])"));
    Settings settings = test::settings_for(services);
    settings.status = true;
    test::ProgramRig rig(
        settings, [](int attempt) { return attempt == 1 ? Attempt::phrase : Attempt::hold; });
    Watcher watcher(rig);
    // The same label serves all the screens and is only shown or hidden, so this one pointer is
    // used to the end of the test.
    QLabel* line = status_line(rig);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "");
    EXPECT_TRUE(line->isVisible());
    // SwitchedOffThereIsNone looks for labels with this same top edge, 540; if the line moves,
    // both places must change.
    EXPECT_EQ(line->geometry(), QRect(0, 540, 1000, 24));
    EXPECT_EQ(line->alignment(), Qt::AlignCenter);

    rig.click("btn");
    // Seeing "thinking" proves that the phrase has been recognised and the pass has reached the
    // chat step before STOP is pressed.
    ASSERT_TRUE(test::wait_until([&] { return line->text().toStdString() == text("thinking"); }));
    rig.click("btn5");
    // Read without waiting: the click itself must set the text, not a later report from the
    // worker.
    EXPECT_EQ(line->text().toStdString(), text("stopped"));
    // The stalled request times out and the pass fails: the line does not change.
    ASSERT_TRUE(rig.app().runner().wait_idle(test::k_sanitized ? 30s : 10s));
    // The worker being idle does not mean its last reports have been delivered. This runs the
    // event loop so that a late one would reach the window before the checks.
    QTest::qWait(100);
    EXPECT_EQ(watcher.said().back(), text("stopped"));
    EXPECT_TRUE(line->isVisible());

    // Leaving for home ends the hold on "stopped": the text is cleared while the label itself
    // stays visible.
    rig.click("btn4");
    EXPECT_EQ(line->text(), "");
    EXPECT_TRUE(line->isVisible());
    // btn6 and btn2 each open a screen without the line, and btn4 and btn3 lead back home from
    // them; both round trips are checked because each screen could forget to hide or restore it.
    rig.click("btn6");
    EXPECT_FALSE(line->isVisible());
    rig.click("btn4");
    EXPECT_TRUE(line->isVisible());
    rig.click("btn2");
    EXPECT_FALSE(line->isVisible());
    rig.click("btn3");
    EXPECT_TRUE(line->isVisible());
}

// Without a chat key, home says how to set one, unless the chat service is on this machine (a
// local model server needs none).
TEST(StatusLine, HomeNamesTheKeyWhenNoneIsSet) {
    test::FakeServices services(test::base_scenario());
    struct Home {
        std::string key;
        QUrl chat_url;
        std::string said;
    };
    // The hint needs both conditions, no key and a chat service elsewhere. The second row drops
    // the remote address and the third the missing key, and either change must silence it. Names
    // under .invalid are reserved and do not resolve.
    const Home homes[] = {
        {"", QUrl("https://chat.example.invalid/openai/v1/chat/completions"), text("home-no-key")},
        {"", services.url("chat"), ""},
        {test::k_chat_key, QUrl("https://chat.example.invalid/openai/v1/chat/completions"), ""},
    };
    for (const Home& h : homes) {
        Settings settings = test::settings_for(services);
        settings.status = true;
        settings.groq_api_key = h.key;
        settings.chat_url = h.chat_url;
        // START is not pressed in this test, so the microphone script is just a placeholder.
        test::ProgramRig rig(settings, [](int) { return Attempt::hold; });
        Watcher watcher(rig);
        // Home's text is already set once the rig is built, so it is read from the label rather
        // than from recorded signals.
        EXPECT_EQ(status_line(rig)->text().toStdString(), h.said)
            << h.chat_url.toString().toStdString();
        // The watcher connected after this text was set and cannot picture it, so the screenshot
        // is taken here.
        if (!h.said.empty()) {
            rig.window().widget().grab().toImage().save(
                qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR", "screenshots") +
                "/status-home-no-key.png");
        }
    }
}

// Switched off (the default), no status line is ever made, whatever happens.
TEST(StatusLine, SwitchedOffThereIsNone) {
    test::FakeServices services(test::base_scenario());
    Settings settings = test::settings_for(services);
    settings.groq_api_key.clear();
    // The test depends on the default being off; if that changes, it stops here instead of failing
    // further down for an unclear reason.
    ASSERT_FALSE(settings.status);
    test::ProgramRig rig(settings, [](int attempt) {
        // A missing device and then a phrase sent without a key give the program several things it
        // would report if the line existed.
        return attempt == 1 ? Attempt::no_device : attempt == 2 ? Attempt::phrase : Attempt::hold;
    });
    rig.click("btn");
    // Attempt 3 holding means that both the device failure and the spoken phrase have been dealt
    // with.
    ASSERT_TRUE(rig.microphone().wait_holding(3, 20s));
    // Stops, goes home and visits another screen and back, so a label made only on a change of
    // screen would also be found.
    rig.click("btn5");
    rig.click("btn4");
    rig.click("btn6");
    rig.click("btn4");
    EXPECT_EQ(status_line(rig), nullptr);
    // Also looks by position, which catches a status line made under another object name or none.
    for (QLabel* l : rig.window().widget().findChildren<QLabel*>()) {
        EXPECT_NE(l->geometry().top(), 540) << l->objectName().toStdString();
    }
}

}  // namespace
}  // namespace tovrin
