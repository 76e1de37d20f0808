// The conversation worker driven by hand-written fakes: what it sends, prints, posts and
// speaks, pass by pass.
#include "conversation/worker.h"
#include "conversation/personalities.h"
#include "support/recording_console.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>

namespace tovrin {
namespace {

// Hears the scripted utterances one per pass; sets stop_flag once they run out, as STOP would.
// An utterance may also be an action run during listening.
struct ScriptedListener final : Listener {
    ConversationFlags& flags;
    std::deque<std::function<std::string()>> script;
    explicit ScriptedListener(ConversationFlags& f) : flags(f) {}
    std::string listen() override {
        if (script.empty()) {
            flags.stop_flag.set();
            return "";
        }
        auto next = std::move(script.front());
        script.pop_front();
        return next();
    }
};

struct FakeChat final : ChatClient {
    std::vector<History> requests;
    std::deque<std::function<std::string()>> answers;
    std::string complete(const History& h) override {
        requests.push_back(h);
        auto next = std::move(answers.front());
        answers.pop_front();
        return next();
    }
};

struct FakeSpeaker final : Speaker {
    std::vector<std::string> spoken;
    void speak(const std::string& reply) override { spoken.push_back(reply); }
};

struct FakeUi final : UiSink {
    std::vector<std::string> shown;  // show_text, with any append_text after it joined on
    std::vector<std::pair<std::string, std::string>> labels;
    void show_text(std::string text) override { shown.push_back(std::move(text)); }
    void append_text(std::string more) override { shown.back() += more; }
    void set_state_label(std::string text, std::string colour) override {
        labels.emplace_back(std::move(text), std::move(colour));
    }
};

class WorkerTest : public ::testing::Test {
protected:
    ConversationFlags flags;
    Chosen chosen{Persona::normal};
    test::RecordingConsole console;
    ScriptedListener* listener = nullptr;
    FakeChat* chat = nullptr;
    FakeSpeaker* speaker = nullptr;
    FakeUi* ui = nullptr;
    ConversationPorts ports;
    std::stop_source stop;

    WorkerTest() {
        auto l = std::make_unique<ScriptedListener>(flags);
        auto c = std::make_unique<FakeChat>();
        auto s = std::make_unique<FakeSpeaker>();
        auto u = std::make_unique<FakeUi>();
        listener = l.get();
        chat = c.get();
        speaker = s.get();
        ui = u.get();
        ports = {std::move(c), std::move(l), std::move(s), std::move(u)};
    }

    void hears(std::string text) {
        listener->script.emplace_back([text] { return text; });
    }
    void answers(std::string reply) {
        chat->answers.emplace_back([reply] { return reply; });
    }
    void fails(std::string message) {
        chat->answers.emplace_back(
            [message]() -> std::string { throw std::runtime_error(message); });
    }
    void run() { run_worker(flags, chosen, console, ports, stop.get_token()); }
};

const Message k_rule{"system", std::string(k_formatting_rule)};
Message system(Persona p) {
    return {"system", std::string(prompt_for(p))};
}

TEST_F(WorkerTest, AReplyIsPrintedShownAndSpoken) {
    hears("what is the capital of france");
    answers("Paris \U0001F60E! caf\u00e9");
    run();

    ASSERT_EQ(chat->requests.size(), 1u);
    EXPECT_EQ(
        chat->requests[0],
        (History{system(Persona::normal), k_rule, {"user", "what is the capital of france"}}));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Kalvex: Paris ! caf"});
    EXPECT_EQ(ui->shown, std::vector<std::string>{"TovrinAI: Paris \U0001F60E! caf\u00e9"});
    EXPECT_EQ(speaker->spoken, std::vector<std::string>{"Paris \U0001F60E! caf\u00e9"});
}

TEST_F(WorkerTest, TheHistoryGrowsWithEveryAnsweredUtterance) {
    hears("one");
    hears("");  // nothing heard: no request, nothing printed
    hears("two");
    answers("first");
    answers("second");
    run();

    ASSERT_EQ(chat->requests.size(), 2u);
    EXPECT_EQ(chat->requests[1], (History{system(Persona::normal),
                                          k_rule,
                                          {"user", "one"},
                                          {"assistant", "first"},
                                          {"user", "two"}}));
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Kalvex: first", "Kalvex: second"}));
}

TEST_F(WorkerTest, ASwitchReplacesTheHistoryAndGivesNoReply) {
    hears("hello");
    hears("Change Personality To Fast Talker now");
    hears("how are you");
    answers("hi");
    answers("GREAT");
    run();

    EXPECT_EQ(chosen, Persona::fasttalker);
    EXPECT_EQ(ui->labels,
              (std::vector<std::pair<std::string, std::string>>{{"FAST TALKER", "#ffff00"}}));
    ASSERT_EQ(chat->requests.size(), 2u);
    // The earlier conversation and the formatting rule are gone after a switch.
    EXPECT_EQ(chat->requests[1], (History{system(Persona::fasttalker), {"user", "how are you"}}));
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Kalvex: hi", "Kalvex: GREAT"}));
    EXPECT_EQ(speaker->spoken.size(), 2u);
}

TEST_F(WorkerTest, GoingBackToNormalWhileNormalStillResets) {
    hears("one");
    hears("go back to normal");
    hears("two");
    answers("a");
    answers("b");
    run();

    EXPECT_EQ(ui->labels,
              (std::vector<std::pair<std::string, std::string>>{{"NORMAL", "#ffffff"}}));
    EXPECT_EQ(chat->requests[1], (History{system(Persona::normal), {"user", "two"}}));
}

TEST_F(WorkerTest, ANewConversationStartsWithTheCurrentPersonaAndTheRule) {
    hears("change your personality to zesty");
    run();
    flags.stop_flag.clear();
    hears("hey");
    answers("slay");
    run();

    EXPECT_EQ(chat->requests.back(), (History{system(Persona::zesty), k_rule, {"user", "hey"}}));
}

TEST_F(WorkerTest, AFailedRequestIsPrintedAndLeavesItsUserMessage) {
    hears("one");
    hears("two");
    fails("chat request failed: HTTP 401: Invalid API Key");
    answers("ok");
    run();

    EXPECT_EQ(
        console.lines(),
        (std::vector<std::string>{"chat request failed: HTTP 401: Invalid API Key", "Kalvex: ok"}));
    EXPECT_EQ(chat->requests[1],
              (History{system(Persona::normal), k_rule, {"user", "one"}, {"user", "two"}}));
    EXPECT_EQ(ui->shown, std::vector<std::string>{"TovrinAI: ok"});
}

TEST_F(WorkerTest, AListeningFailureIsPrintedAndTheNextPassRuns) {
    listener->script.emplace_back(
        []() -> std::string { throw std::runtime_error("cannot open the microphone: none"); });
    hears("still here");
    answers("yes");
    run();

    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"cannot open the microphone: none", "Kalvex: yes"}));
}

TEST_F(WorkerTest, StopIsSeenOnlyAtTheTopOfAPass) {
    // STOP pressed while the utterance is being heard: the pass still runs to its end.
    listener->script.emplace_back([this] {
        flags.stop_flag.set();
        return std::string("last words");
    });
    hears("never heard");
    answers("goodbye");
    run();

    EXPECT_EQ(console.lines(), std::vector<std::string>{"Kalvex: goodbye"});
    EXPECT_EQ(ui->shown, std::vector<std::string>{"TovrinAI: goodbye"});
    EXPECT_EQ(speaker->spoken.size(), 1u);  // speaking itself returns at once once stopped
    EXPECT_EQ(listener->script.size(), 1u);
}

TEST_F(WorkerTest, ASupersededConversationLeavesQuietly) {
    hears("question");
    chat->answers.emplace_back([this]() -> std::string {
        stop.request_stop();  // a newer START while the request is in flight
        throw std::runtime_error("chat request failed: abandoned");
    });
    hears("never heard");
    run();

    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(ui->shown.empty());
    EXPECT_EQ(listener->script.size(), 1u);
}

}  // namespace
}  // namespace tovrin
